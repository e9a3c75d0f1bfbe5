import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { observable, runInAction } from 'mobx';
import { observer } from 'mobx-react-lite';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockFormatStore } from '../foundation/clock';
import { i18n, i18nSetup } from '../foundation/i18n';
import { logger } from '../foundation/logger';
import { AlertsStore } from '../foundation/stores/alertsStore';
import type { AlarmRunnerOptions } from './alarmRunner';
import type { DeadlineLifecycle } from './deadlineCheck';
import { DeadlineWarningDialog } from './DeadlineControls';
import { createDeadline, type DeadlineRecord } from './deadlines';
import { DeadlinesStore } from './deadlinesStore';
import { useSessionDeadlines, type SessionDeadlinesOptions } from './sessionDeadlines';

const MIN = 60000;
const originalTz = process.env.TZ;
const originalFormat = clockFormatStore.format;
// 10:30 on a Berlin clock.
const NOW = Date.UTC(2026, 2, 10, 9, 30);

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
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});
afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  await i18n.changeLanguage('en');
});

function record(id: string, endsAt: number, userId = 'host-1', region = 'us'): DeadlineRecord {
  return createDeadline(
    { sessionId: id, sessionName: `Session ${id}` },
    { environment: 'prod', region, userId },
    endsAt,
  );
}

/** The window's stores as fakes, and a runner that keeps what it was started with. */
function fixture(records: DeadlineRecord[] = []) {
  const deadlines = new DeadlinesStore(null);
  deadlines.save(records);
  const profileStore = observable({
    profile: { cognitoUsername: 'host-1' } as { cognitoUsername: string } | null,
  });
  const regionStore = observable({ currentRegionCode: 'us', environment: 'prod' });
  const hostStore = observable(
    {
      hostedSessions: [] as { sessionId: string; sessionStatus: string }[],
      error: '',
      endSession: vi.fn(async (_sessionId: string, _connectionId: string): Promise<unknown> => ({})),
    },
    { endSession: false },
  );
  const heartbeatStore = { connectionId: null as string | null, initConnectionId: vi.fn(() => 'conn-new') };
  const alertsStore = new AlertsStore({ randomUUID: () => Math.random().toString(36) });
  const runs: { group: string; options: AlarmRunnerOptions; stopped: boolean }[] = [];
  const startRunner = (group: string, options: AlarmRunnerOptions) => {
    const run = { group, options, stopped: false };
    runs.push(run);
    // The runner checks once at start.
    options.check(new Date());
    return () => {
      run.stopped = true;
    };
  };
  const options: SessionDeadlinesOptions = {
    deadlines,
    profileStore,
    regionStore,
    hostStore,
    heartbeatStore,
    alertsStore,
    startRunner,
  };
  const running = () => runs.filter((run) => !run.stopped);
  return {
    deadlines,
    profileStore,
    regionStore,
    hostStore,
    heartbeatStore,
    alerts: () => alertsStore.items.map((item) => item.message),
    runs,
    running,
    alarmIds: () =>
      running()[0]!
        .options.alarms(new Date())
        .map((alarm) => `${alarm.id} ${alarm.title}`),
    options,
  };
}

const Root = observer(function Root({ options }: { options: SessionDeadlinesOptions }) {
  const deadline = useSessionDeadlines(options);
  return (
    <main className="control-panel">
      {deadline.warning ? (
        <DeadlineWarningDialog
          deadline={deadline.warning}
          onExtend={deadline.extend}
          onDismiss={deadline.dismiss}
        />
      ) : null}
    </main>
  );
});

const settle = () => act(async () => undefined);

describe('the root deadline effect', () => {
  it('runs the scope’s deadlines while a profile is loaded, and restarts on a change of scope', async () => {
    const f = fixture([record('a', NOW + 30 * MIN), record('b', NOW + 30 * MIN, 'host-2')]);
    const { unmount } = render(<Root options={f.options} />);
    expect(f.runs.map((run) => run.group)).toEqual(['session-deadline']);
    expect(f.alarmIds()).toEqual(['a:warning Session closing in 15 minutes', 'a:end Session closing now']);

    act(() => runInAction(() => (f.profileStore.profile = { cognitoUsername: 'host-2' })));
    expect(f.running()).toHaveLength(1);
    expect(f.alarmIds()).toEqual(['b:warning Session closing in 15 minutes', 'b:end Session closing now']);

    act(() => runInAction(() => (f.regionStore.currentRegionCode = 'eu')));
    expect(f.runs).toHaveLength(3);
    expect(f.alarmIds()).toEqual([]);

    act(() => runInAction(() => (f.profileStore.profile = null)));
    expect(f.running()).toEqual([]);
    act(() => runInAction(() => (f.profileStore.profile = { cognitoUsername: 'host-1' })));
    expect(f.runs).toHaveLength(4);
    unmount();
    expect(f.running()).toEqual([]);
  });

  it('restarts with the new language, whose texts the alarms then carry', async () => {
    const f = fixture([record('a', NOW + 10 * MIN)]);
    render(<Root options={f.options} />);
    await act(async () => {
      await i18n.changeLanguage('de');
    });
    expect(f.runs).toHaveLength(2);
    expect(f.runs[0]!.stopped).toBe(true);
    expect(f.alarmIds()).toEqual([`a:end ${i18n.t('deadline.endAlarmTitle')}`]);
    expect(i18n.t('deadline.endAlarmTitle')).not.toBe('Session closing now');
  });

  it('closes a past deadline on the service with the heartbeat’s connection id and tells the host', async () => {
    const f = fixture([record('a', NOW - MIN)]);
    render(<Root options={f.options} />);
    await settle();
    expect(f.hostStore.endSession).toHaveBeenCalledWith('a', 'conn-new');
    expect(f.deadlines.deadlines).toEqual([]);
    expect(f.alerts()).toEqual(['Session a was closed automatically.']);
  });

  it('reports a failed close with the host store’s error, once, and schedules the retry', async () => {
    const f = fixture([record('a', NOW - MIN)]);
    f.hostStore.endSession.mockImplementation(async () => {
      runInAction(() => (f.hostStore.error = 'Failed to end session'));
      return null;
    });
    render(<Root options={f.options} />);
    await settle();
    expect(f.alerts()).toEqual(['Session a could not be closed automatically: Failed to end session']);
    expect(f.deadlines.get('a')).toMatchObject({ closeAttempts: 1, nextCloseAttemptAt: NOW + 30000 });
    expect(f.alarmIds()).toEqual(['a:retry Session closing now']);
  });

  it('ends an owned session through its lifecycle and forgets a terminated one', async () => {
    const f = fixture([record('a', NOW - MIN), record('b', NOW - MIN)]);
    runInAction(() => f.hostStore.hostedSessions.push({ sessionId: 'b', sessionStatus: 'TERMINATED' }));
    const owner: DeadlineLifecycle = {
      status: { sessionId: 'a', phase: 'live' },
      hasHostOwnership: true,
      endSession: vi.fn(async () => ({ participantCount: 2 })),
    };
    const other: DeadlineLifecycle = {
      ...owner,
      status: { sessionId: 'z', phase: 'live' },
      endSession: vi.fn(),
    };
    render(<Root options={{ ...f.options, ownedLifecycles: () => [other, owner] }} />);
    await settle();
    expect(owner.endSession).toHaveBeenCalledTimes(1);
    expect(other.endSession).not.toHaveBeenCalled();
    expect(f.hostStore.endSession).not.toHaveBeenCalled();
    expect(f.alerts()).toEqual(['Session a was closed automatically.']);
    expect(f.deadlines.deadlines).toEqual([]);
  });
});

describe('the warning dialog of the root', () => {
  it('opens from the check, and extending tells the new closing time', async () => {
    const f = fixture([record('a', NOW + 10 * MIN)]);
    render(<Root options={f.options} />);
    expect(screen.getByRole('dialog', { name: 'Session ending soon' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '+15 min' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(f.deadlines.get('a')?.endsAt).toBe(NOW + 25 * MIN);
    expect(f.alerts()).toEqual(['Session a now closes at 10:55.']);
    expect(f.alarmIds()).toEqual(['a:warning Session closing in 15 minutes', 'a:end Session closing now']);
  });

  it('stays closed for this end once dismissed, and comes back after an extension', async () => {
    const f = fixture([record('a', NOW + 10 * MIN)]);
    render(<Root options={f.options} />);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(f.alerts()).toEqual([]);
    const check = f.running()[0]!.options.check;
    act(() => check(new Date()));
    expect(screen.queryByRole('dialog')).toBeNull();

    act(() => {
      f.deadlines.extend('a', 1);
      check(new Date());
    });
    expect(screen.getByRole('dialog', { name: 'Session ending soon' })).toBeTruthy();
  });
});
