// Schedules in the real application, acted on its screens, with the
// application's time zone fixed: a weekly schedule saved for a minute ago
// today is due at once, so its native alarm fires and the session is created
// once, its run "Created" in the history and the session opened; started
// again within the quarter hour, the application creates nothing more.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, type AppSession } from '../harness/app';
import { cloudJourney, pointControlAtCloud, waitForCloudBoot } from '../harness/cloudApp';
import {
  button,
  click,
  element,
  keepEndScreen,
  keepFailedScreen,
  signInOnScreen,
  textOf,
  typeInto,
} from '../harness/screen';

const binary = configuredBinary();
const HOST = 'schedule-host@example.org';
const VENUE = 'chapel';
// Four and a half hours off UTC all year, so a time taken in the wrong zone is never right.
const ZONE = 'Asia/Kabul';
const SCHEDULES_KEY = 'vezoror.schedules';
const ALARMS = /schedule alarm: schedule-start\//g;
// Logged by the native side as each alarm list of the runner arrives. The
// runner checks what is due before it sends a list, and the native side fires
// an alarm the list says is due the moment the list arrives.
const ALARM_LISTS = /set_schedule_alarms: schedule-start: /g;
// What proves that nothing more is created: a firing that should not happen
// starts within moments of the check or the alarm that makes it, and asks the
// stand-in after one listing of the microphones. A second covers that on a
// busy machine; it cannot fail a sound run, only miss a fault slower than that.
const QUIET_MS = 1000;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const countIn = async (app: AppSession, pattern: RegExp) => (await app.readLog()).match(pattern)?.length ?? 0;

/** Weekday code and wall-clock time of an instant in `zone`. */
function wallClock(at: number, zone: string) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      weekday: 'short',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    })
      .formatToParts(at)
      .map((part) => [part.type, part.value]),
  );
  return {
    weekday: String(parts.weekday).toUpperCase(),
    hour: Number(parts.hour),
    minute: Number(parts.minute),
  };
}

interface StoredSchedule {
  name: string;
  timeZone: string;
  weekday: string;
  hour: number;
  minute: number;
  lastFiredLocalDate?: string;
  runHistory?: Array<{ outcome: string; sessionId?: string }>;
}

describe.skipIf(binary === null)('schedules in the application', () => {
  const journey = cloudJourney();
  let cloud: FakeCloud;
  const creates = () => cloud.operations.filter((o) => o.operation === 'CreateHostSession');
  const stored = async (app: AppSession) =>
    JSON.parse(
      (await app.execute<string | null>('return localStorage.getItem(arguments[0]);', [SCHEDULES_KEY])) ??
        '[]',
    ) as StoredSchedule[];

  const start = () => journey.start({ env: { TZ: ZONE } });

  beforeAll(async () => {
    cloud = await journey.open();
    cloud.seedUser({ username: HOST, email: HOST, name: 'Schedule Host' });
    cloud.seedVenue({ venueId: VENUE, venueName: 'Chapel', email: HOST, hosts: [HOST] });
  }, 30_000);

  afterEach((context) =>
    keepFailedScreen(context.task.result?.state === 'fail', journey.started.at(-1), 'schedules'),
  );

  afterAll(async () => {
    await journey.close();
    expect(await journey.leftovers()).toEqual([]);
  });

  it('fires a schedule saved for a minute ago once: one session created, its run recorded, the session opened', async () => {
    const app = await start();
    await pointControlAtCloud(app, cloud, { loopback: true });
    expect(await app.execute('return Intl.DateTimeFormat().resolvedOptions().timeZone;')).toBe(ZONE);
    await signInOnScreen(app, cloud, HOST);
    await click(app, '[data-testid="app-shell-nav-schedules"]');
    const view = '//*[@data-testid="schedules-view"]';
    await element(app, view);

    const due = wallClock(Date.now() - 60_000, ZONE);
    const time = `${String(due.hour).padStart(2, '0')}:${String(due.minute).padStart(2, '0')}`;
    await typeInto(app, '[data-testid="schedule-name"]', 'Vespers');
    await click(app, `${view}//select/option[@value="${due.weekday}"]`);
    // The time field takes its keys segment by segment, and now and then a
    // driven burst of them leaves it as it was; typing looks and types again,
    // as a person would.
    const shownTime = () =>
      app.execute<string>(
        `return document.querySelector('[data-testid="schedules-view"] input[type="time"]').value;`,
      );
    await typeInto(app, `${view}//input[@type="time"]`, time);
    await click(app, `${view}//select[option[@value="en"]]/option[@value="en"]`);
    expect(await shownTime()).toBe(time);
    await click(app, button('Save schedule', view));

    await app.waitForLog(ALARMS, 15_000);
    await expect.poll(() => creates().length, { timeout: 15_000 }).toBe(1);
    const input = (creates()[0]!.variables as { input: Record<string, unknown> }).input;
    expect(input).toMatchObject({ venueId: VENUE, sessionName: 'Vespers', inputLanguage: 'en' });
    // No start or end time goes to the service.
    expect(Object.keys(input).filter((key) => /^expected|(start|end)(at|time)$/i.test(key))).toEqual([]);
    const session = [...cloud.state.sessions.values()].find((s) => s.sessionName === 'Vespers')!;

    const row = `${view}//li[contains(@class, "ui-list-row")][.//button[contains(normalize-space(.), "Vespers")]]`;
    await expect
      .poll(() => textOf(app, `${row}//*[contains(@class, "ui-list-meta")]`), { timeout: 10_000 })
      .toBe('Created');
    await click(app, `${row}//button[contains(@class, "ui-list-toggle")]`);
    expect(await textOf(app, `${row}//ul[contains(@class, "schedules-view-history")]/li`)).toContain(
      session.sessionId,
    );
    // Opened: the session is the selected one, shown on the shell's chip.
    await expect.poll(() => textOf(app, '.app-shell-session-chip'), { timeout: 10_000 }).toContain('Vespers');

    const [record] = await stored(app);
    expect(record).toMatchObject({
      name: 'Vespers',
      timeZone: ZONE,
      weekday: due.weekday,
      hour: due.hour,
      minute: due.minute,
    });
    expect(record!.runHistory).toEqual([
      expect.objectContaining({ outcome: 'started', sessionId: session.sessionId }),
    ]);
    // The list the runner sends after the alarm's check has reached the
    // native side: an alarm still due in it would have fired, and its check
    // (as any other of the group) finds the schedule fired already.
    await expect
      .poll(async () => {
        const log = await app.readLog();
        return log.lastIndexOf('set_schedule_alarms: schedule-start: ') > log.search(ALARMS);
      })
      .toBe(true);
    await sleep(QUIET_MS);
    expect(creates()).toHaveLength(1);
    await app.quit();
  }, 120_000);

  it('creates nothing more when started again within the quarter hour', async () => {
    const app = await start();
    await waitForCloudBoot(app, cloud);
    const alarmsBefore = await countIn(app, ALARMS);
    const listsBefore = await countIn(app, ALARM_LISTS);
    await signInOnScreen(app, cloud, HOST);
    await click(app, '[data-testid="app-shell-nav-schedules"]');
    const row = '//*[@data-testid="schedules-view"]//li[contains(@class, "ui-list-row")]';
    await expect
      .poll(() => textOf(app, `${row}//*[contains(@class, "ui-list-meta")]`), { timeout: 10_000 })
      .toBe('Created');
    // The runner checks as soon as the host is known, then sends its list.
    await expect.poll(() => countIn(app, ALARM_LISTS), { timeout: 30_000 }).toBeGreaterThan(listsBefore);
    await sleep(QUIET_MS);
    expect(creates()).toHaveLength(1);
    expect(await countIn(app, ALARMS)).toBe(alarmsBefore);
    expect((await stored(app))[0]!.runHistory).toHaveLength(1);
    await app.execute(
      `document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.scrollIntoView({ block: 'center' });`,
      [row],
    );
    await keepEndScreen(app, 'schedules');
  }, 120_000);
});
