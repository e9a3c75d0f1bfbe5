// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { notifyOpenSettingsRequested, onOpenSettingsRequested } from './openSettings';

describe('onOpenSettingsRequested', () => {
  it('notifies in subscription order, holds a callback once and forgets a removed one', () => {
    const calls: string[] = [];
    const first = () => calls.push('first');
    const second = () => calls.push('second');
    const stopFirst = onOpenSettingsRequested(first);
    onOpenSettingsRequested(first);
    const stopSecond = onOpenSettingsRequested(second);
    notifyOpenSettingsRequested();
    stopFirst();
    notifyOpenSettingsRequested();
    stopSecond();
    notifyOpenSettingsRequested();
    expect(calls).toEqual(['first', 'second', 'second']);
  });
});
