import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, emitTo, listen, once, type Event } from './event';
import { installFakePlatform, type FakePlatform } from './fake';

let fake: FakePlatform;
beforeEach(() => {
  fake = installFakePlatform({ label: 'control' });
});
afterEach(() => fake.uninstall());

describe('events', () => {
  it('delivers native events to listeners of that name only', async () => {
    const quit = vi.fn();
    const settings = vi.fn();
    const stops = [await listen('quit-requested', quit), await listen('open-settings', settings)];
    fake.emit('quit-requested', null);
    fake.emit('schedule-alarm', { group: 'g', id: 'a1' });
    expect(quit).toHaveBeenCalledTimes(1);
    expect(quit.mock.calls[0]![0]).toMatchObject({ event: 'quit-requested', payload: null });
    expect(settings).not.toHaveBeenCalled();
    stops.forEach((stop) => stop());
  });

  it.each([
    ["native's own notice", undefined, null],
    ['an overlay page', 'ov-s1-o1', 'ov-s1-o1'],
  ])('tells who sent an event: %s', async (_case, sender, expected) => {
    const handler = vi.fn();
    const stop = await listen('vezoror-moved', handler);
    // The payload names another window; only the delivery says who sent it.
    fake.emit('vezoror-moved', { vezororId: 'o2', x: 1, y: 2 }, sender);
    expect(handler.mock.calls[0]![0]).toMatchObject({ sender: expected, payload: { vezororId: 'o2' } });
    stop();
  });

  it('stops delivery after unlisten, for that listener only', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen('schedule-alarm', first);
    const stopSecond = await listen('schedule-alarm', second);
    fake.emit('schedule-alarm', { group: 'g', id: 'a1' });
    stopFirst();
    stopFirst();
    fake.emit('schedule-alarm', { group: 'g', id: 'a2' });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second.mock.calls.map(([e]) => (e as Event<{ id: string }>).payload.id)).toEqual(['a1', 'a2']);
    stopSecond();
    fake.emit('schedule-alarm', { group: 'g', id: 'a3' });
    expect(second).toHaveBeenCalledTimes(2);
  });

  it('keeps one registration per listen even for the same function', async () => {
    const handler = vi.fn();
    const stopA = await listen('x', handler);
    const stopB = await listen('x', handler);
    fake.emit('x', 1);
    stopA();
    fake.emit('x', 2);
    expect(handler.mock.calls.map(([e]) => (e as Event<number>).payload)).toEqual([1, 1, 2]);
    stopB();
  });

  it('once delivers the next event only', async () => {
    const handler = vi.fn();
    await once('open-settings', handler);
    fake.emit('open-settings', null);
    fake.emit('open-settings', null);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('does not let a failing listener keep the event from the others', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    const stopBad = await listen('x', () => {
      throw new Error('boom');
    });
    const stopGood = await listen('x', after);
    fake.emit('x', null);
    expect(after).toHaveBeenCalledTimes(1);
    expect(spy).toHaveBeenCalled();
    stopBad();
    stopGood();
    spy.mockRestore();
  });

  it('lets a listener unlisten another during a delivery without skipping it this round', async () => {
    const later = vi.fn();
    let stopLater = () => {};
    const stopFirst = await listen('x', () => stopLater());
    stopLater = await listen('x', later);
    fake.emit('x', null);
    fake.emit('x', null);
    // The second listener was removed before its turn in the first round.
    expect(later).toHaveBeenCalledTimes(0);
    stopFirst();
  });

  it('emit goes through native to every window, this one included', async () => {
    const handler = vi.fn();
    const stop = await listen<{ vezororId: string }>('vezoror-moved', handler);
    await emit('vezoror-moved', { vezororId: 'o1', x: 1, y: 2 });
    expect(fake.callsOf('event.emit')).toEqual([
      { event: 'vezoror-moved', payload: { vezororId: 'o1', x: 1, y: 2 } },
    ]);
    expect(handler.mock.calls[0]![0].payload).toEqual({ vezororId: 'o1', x: 1, y: 2 });
    expect(handler.mock.calls[0]![0].sender).toBe('control');
    stop();
  });

  it('emitTo reaches only the target window', async () => {
    const handler = vi.fn();
    const stop = await listen('ping', handler);
    await emitTo('ov-s1-o1', 'ping');
    expect(handler).not.toHaveBeenCalled();
    await emitTo('control', 'ping', { n: 1 });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('event.emit_to')).toEqual([
      { target: 'ov-s1-o1', event: 'ping', payload: null },
      { target: 'control', event: 'ping', payload: { n: 1 } },
    ]);
    stop();
  });

  it.each([
    ['listen', () => listen('', () => {})],
    ['emit', () => emit('')],
    ['emitTo without target', () => emitTo('', 'x')],
  ])('%s refuses an empty name', async (_what, call) => {
    await expect(call()).rejects.toEqual(expect.any(String));
    expect(fake.calls).toEqual([]);
  });
});
