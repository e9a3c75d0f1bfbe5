import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockFormatStore } from '../foundation/clock';
import { i18nSetup } from '../foundation/i18n';
import { DeadlinePanel, DeadlineSetter, DeadlineWarningDialog, MinutesPicker } from './DeadlineControls';
import { createDeadline, type DeadlineRecord } from './deadlines';

const MIN = 60000;
const originalTz = process.env.TZ;
const originalFormat = clockFormatStore.format;
// Tuesday 10 March 2026, 10:30:20 on a Berlin clock (UTC+1).
const NOW = Date.UTC(2026, 2, 10, 9, 30, 20);

beforeAll(async () => {
  await i18nSetup;
  process.env.TZ = 'Europe/Berlin';
  clockFormatStore.set({ locale: 'en-GB', hour12: false });
});
afterAll(() => {
  process.env.TZ = originalTz;
  clockFormatStore.set(originalFormat);
});
beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function record(endsAt: number, extra: Partial<DeadlineRecord> = {}): DeadlineRecord {
  return {
    ...createDeadline(
      { sessionId: 's1', sessionName: 'Sunday Service' },
      { environment: 'prod', region: 'us', userId: 'host-1' },
      endsAt,
    ),
    ...extra,
  };
}

describe('MinutesPicker', () => {
  function renderPicker() {
    const onPick = vi.fn();
    render(<MinutesPicker onPick={onPick} presetLabel={(m) => `+${m}`} submitLabel="Add" />);
    const input = screen.getByLabelText('Other (minutes)') as HTMLInputElement;
    const submit = screen.getByRole('button', { name: 'Add' });
    return { onPick, input, submit };
  }

  it('offers 15, 30 and 60 minutes as plain buttons', () => {
    const { onPick } = renderPicker();
    for (const minutes of [15, 30, 60]) fireEvent.click(screen.getByRole('button', { name: `+${minutes}` }));
    expect(onPick.mock.calls).toEqual([[15], [30], [60]]);
    expect(screen.getByRole('button', { name: '+15' }).getAttribute('type')).toBe('button');
  });

  it.each([
    ['1', true],
    ['240', true],
    ['0', false],
    ['241', false],
    ['2.5', false],
    ['', false],
    ['   ', false],
  ])('takes %j as custom minutes: %s', (text, valid) => {
    const { onPick, input, submit } = renderPicker();
    fireEvent.change(input, { target: { value: text } });
    expect((submit as HTMLButtonElement).disabled).toBe(!valid);
    fireEvent.submit(input.closest('form') as HTMLFormElement);
    if (valid) {
      expect(onPick).toHaveBeenCalledWith(Number(text));
      expect(input.value).toBe('');
    } else {
      expect(onPick).not.toHaveBeenCalled();
    }
  });

  it('asks for whole numbers from 1 to 240', () => {
    const { input } = renderPicker();
    expect([input.type, input.inputMode, input.min, input.max, input.step]).toEqual([
      'number',
      'numeric',
      '1',
      '240',
      '1',
    ]);
  });
});

describe('DeadlineSetter', () => {
  it('sets a deadline the picked minutes from now', () => {
    const onSet = vi.fn();
    render(<DeadlineSetter onSet={onSet} />);
    fireEvent.click(screen.getByRole('button', { name: 'In 30 min' }));
    expect(onSet).toHaveBeenCalledWith(NOW + 30 * MIN);
  });

  it.each([
    ['later today', '11:15', Date.UTC(2026, 2, 10, 10, 15)],
    ['the current minute: tomorrow', '10:30', Date.UTC(2026, 2, 11, 9, 30)],
    ['earlier: tomorrow', '09:00', Date.UTC(2026, 2, 11, 8, 0)],
  ])('turns off at a time of day, %s', (_label, time, expected) => {
    const onSet = vi.fn();
    render(<DeadlineSetter onSet={onSet} />);
    const input = screen.getByLabelText('At a time') as HTMLInputElement;
    const submit = screen.getByRole('button', { name: 'Turn off at' }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.change(input, { target: { value: time } });
    fireEvent.click(submit);
    expect(onSet).toHaveBeenCalledWith(expected);
    expect(input.value).toBe('');
  });
});

describe('DeadlinePanel', () => {
  const handlers = () => ({ onSet: vi.fn(), onExtend: vi.fn(), onCancel: vi.fn() });

  it('offers to set a deadline when there is none', () => {
    render(<DeadlinePanel deadline={null} {...handlers()} />);
    expect(screen.getByRole('group', { name: 'Auto turn off' })).toBeTruthy();
    expect(
      screen.getByText('Close this session automatically, with a warning 15 minutes before.'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Turn off in' })).toBeTruthy();
  });

  it('shows a scheduled deadline counting down, and extends or cancels it', () => {
    const h = handlers();
    const deadline = record(Date.UTC(2026, 2, 10, 9, 45), {
      scheduleId: 'w1',
      startsAt: Date.UTC(2026, 2, 10, 8),
    });
    render(<DeadlinePanel deadline={deadline} {...h} />);
    const panel = screen.getByRole('group', { name: 'Scheduled session' });
    expect(within(panel).getByText('Started 9:00')).toBeTruthy();
    expect(within(panel).getByText('Closes automatically at 10:45 · 15 min left')).toBeTruthy();
    act(() => vi.advanceTimersByTime(41_000));
    expect(within(panel).getByText('Closes automatically at 10:45 · 14 min left')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '+30 min' }));
    fireEvent.click(screen.getByRole('button', { name: "Don't turn off automatically" }));
    expect(h.onExtend).toHaveBeenCalledWith(30);
    expect(h.onCancel).toHaveBeenCalledTimes(1);
  });

  it('titles a deadline the host set "Auto turn off" and shows no start', () => {
    render(<DeadlinePanel deadline={record(NOW + 60 * MIN)} {...handlers()} />);
    expect(screen.getByRole('group', { name: 'Auto turn off' })).toBeTruthy();
    expect(screen.queryByText(/^Started/)).toBeNull();
  });
});

describe('DeadlineWarningDialog', () => {
  function renderDialog() {
    const onExtend = vi.fn();
    const onDismiss = vi.fn();
    // 61 s before 10:31:21: two minutes left, one a second later.
    render(
      <DeadlineWarningDialog deadline={record(NOW + 61_000)} onExtend={onExtend} onDismiss={onDismiss} />,
    );
    return { onExtend, onDismiss, dialog: screen.getByRole('dialog', { name: 'Session ending soon' }) };
  }

  it('tells the session and time, and redraws the minutes left every second', () => {
    const { dialog } = renderDialog();
    expect(within(dialog).getByText('Sunday Service will close automatically at 10:31.')).toBeTruthy();
    expect(within(dialog).getByText('2 min left').tagName).toBe('STRONG');
    act(() => vi.advanceTimersByTime(1000));
    expect(within(dialog).getByText('1 min left')).toBeTruthy();
  });

  it.each([
    ['the Escape key', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['keeping the end time', () => fireEvent.click(screen.getByRole('button', { name: 'Close at 10:31' }))],
  ])('dismisses through %s', (_label, act) => {
    const { onDismiss, onExtend } = renderDialog();
    act();
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(onExtend).not.toHaveBeenCalled();
  });

  it('extends by a preset or by typed minutes', () => {
    const { onExtend, dialog } = renderDialog();
    fireEvent.click(within(dialog).getByRole('button', { name: '+15 min' }));
    fireEvent.change(within(dialog).getByLabelText('Other (minutes)'), { target: { value: '45' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add time' }));
    expect(onExtend.mock.calls).toEqual([[15], [45]]);
  });
});
