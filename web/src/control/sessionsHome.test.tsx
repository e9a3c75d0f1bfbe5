// The root's wiring of the sessions home: the displaced notice names the
// session as the host knows it.
import { act, cleanup, render, screen } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { flush } from '../foundation/stores/testing';
import ControlPanel from './ControlPanel';
import { controlPanelFixture, signIn } from './testing';

beforeAll(() => i18nSetup);
afterEach(cleanup);

describe('sessions home in the root', () => {
  it.each([
    ['a listed session by its name', 's1', 'Sunday service'],
    ['a session the list lacks by its id', 'elsewhere-9', 'elsewhere-9'],
  ])('names %s in the displaced notice', async (_name, displacedId, shown) => {
    const fixture = controlPanelFixture({
      hostedSessions: [{ sessionId: 's1', sessionName: 'Sunday service', sessionStatus: 'ACTIVE' }],
    });
    signIn(fixture);
    const { calls: _c, pipeline: _p, ...stores } = fixture;
    render(<ControlPanel {...stores} />);
    await act(() => flush());
    expect(screen.queryByTestId('displaced-notice')).toBeNull();
    act(() =>
      runInAction(() => {
        fixture.session.isDisplaced = true;
        fixture.session.displacedSessionId = displacedId;
      }),
    );
    expect(screen.getByTestId('displaced-notice').textContent).toContain(
      `${shown} was taken over elsewhere — take back?`,
    );
  });
});
