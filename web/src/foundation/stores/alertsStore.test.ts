// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AlertsStore } from './alertsStore';

describe('alertsStore', () => {
  it('puts new items first, without limit, and dismisses by id', () => {
    let n = 0;
    const store = new AlertsStore({ randomUUID: () => `id-${++n}`, now: () => 1000 + n });
    for (let i = 0; i < 120; i += 1) store.push(`message ${i}`);
    expect(store.count).toBe(120);
    expect(store.items[0]).toEqual({ id: 'id-120', message: 'message 119', createdAt: 1120 });
    store.dismiss('nope');
    expect(store.count).toBe(120);
    store.dismiss('id-120');
    expect(store.items[0]!.id).toBe('id-119');
    expect(store.count).toBe(119);
  });

  it('gives each item a random UUID by default', () => {
    const store = new AlertsStore();
    store.push('a');
    store.push('b');
    expect(store.items[0]!.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(store.items[0]!.id).not.toBe(store.items[1]!.id);
  });
});
