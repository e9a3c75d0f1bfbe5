// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SelectionStore, type SessionSelection } from './selectionStore';

const A: SessionSelection = { sessionId: 'A', sessionName: 'Morning', venueId: 'v1' };
const B: SessionSelection = { sessionId: 'B', sessionName: 'Evening', mode: 'host-viewer' };

describe('selectionStore', () => {
  it.each([
    ['clear of A while B is selected keeps B', B, (s: SelectionStore) => s.clear('A'), B],
    ['clear of B while B is selected empties it', B, (s: SelectionStore) => s.clear('B'), null],
    ['clear without an id empties it', A, (s: SelectionStore) => s.clear(), null],
    ['clear of A with nothing selected stays empty', null, (s: SelectionStore) => s.clear('A'), null],
    ['reset empties it', B, (s: SelectionStore) => s.reset(), null],
    ['select replaces the record whole', A, (s: SelectionStore) => s.select(B), B],
  ])('%s', (_name, initial, act, expected) => {
    const store = new SelectionStore();
    expect(store.selectedSession).toBeNull();
    if (initial) store.select(initial);
    act(store);
    expect(store.selectedSession).toEqual(expected);
  });
});
