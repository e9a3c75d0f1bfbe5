// Reports in the real application, acted on its screens: a session the host
// finished is listed with its report status, participants and duration, and
// "View report" hands its report page to the system's https handler (a
// stand-in browser registered in the sealed XDG directories, which writes down
// the address it was given); with a viewer-app address outside the service's
// domains only the warning is written and nothing is launched.
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCloud } from '../../fake-cloud/server';
import { configuredBinary, type AppDirs, type AppSession } from '../harness/app';
import {
  cloudJourney,
  localhostRegionConfig,
  regionEntries,
  reloadControlOnCloud,
} from '../harness/cloudApp';
import { click, element, keepEndScreen, keepFailedScreen, signInOnScreen } from '../harness/screen';

const binary = configuredBinary();
const HOST = 'reports-host@example.org';
const FINISHED = 'session-finished-1';
const ALLOWED_VIEWER = 'https://viewer.parlino.app';
// Ends with one of the service's domains, but is a domain of its own.
const REFUSED_VIEWER = 'https://viewer.evilparlino.app';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const ROW = `//*[@data-testid="reports-list"]/li[.//*[normalize-space(.)="Harvest Service"]]`;
const VIEW_REPORT = `${ROW}//button[normalize-space(.)="View report"]`;
const ROW_TEXTS = `
const row = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
return [...row.querySelectorAll('.ui-list-title > span, .ui-list-meta, .ui-badge, button')].map((e) => e.innerText.trim());`;
const REFUSED_LINE = /openExternal: refused a URL outside the allowed domains/g;

/** A browser for https in the application's own XDG directories: it writes each address it gets to `opened`. */
async function registerStandInBrowser(dirs: AppDirs): Promise<string> {
  const opened = path.join(dirs.root, 'opened-urls.txt');
  const script = path.join(dirs.root, 'stand-in-browser.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(script, 0o755);
  const applications = path.join(dirs.dataHome, 'applications');
  await mkdir(applications, { recursive: true });
  await writeFile(
    path.join(applications, 'vezoror-stand-in-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Stand-in browser',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/http;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  await writeFile(
    path.join(dirs.configHome, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=vezoror-stand-in-browser.desktop\nx-scheme-handler/http=vezoror-stand-in-browser.desktop\n',
  );
  return opened;
}

const readOpened = (file: string) =>
  readFile(file, 'utf8').then(
    (text) => text.split('\n').filter(Boolean),
    () => [],
  );

describe.skipIf(binary === null)('reports in the application', () => {
  const journey = cloudJourney();
  let cloud: FakeCloud;
  let app: AppSession;
  let opened = '';

  /** The fake's region configuration with the given viewer-app address. */
  const withViewer = (frontendUrl: string) => {
    const config = localhostRegionConfig(cloud);
    for (const region of Object.values(config.regions)) region.frontendUrl = frontendUrl;
    return regionEntries(config, true);
  };

  beforeAll(async () => {
    cloud = await journey.open();
    cloud.seedUser({ username: HOST, email: HOST, name: 'Reports Host' });
    cloud.seedVenue({ venueId: 'reports-hall', venueName: 'Harvest Hall', hosts: [HOST] });
    cloud.seedSession({
      sessionId: FINISHED,
      venueId: 'reports-hall',
      hostUsername: HOST,
      sessionName: 'Harvest Service',
      sessionStatus: 'TERMINATED',
      reportStatus: 'SENT',
      startedAt: '2026-03-01T10:00:00.000Z',
      endedAt: '2026-03-01T11:05:09.000Z',
    });
    // Never started: no report to list.
    cloud.seedSession({ venueId: 'reports-hall', hostUsername: HOST, sessionName: 'Planned Service' });
    opened = await registerStandInBrowser(journey.dirs);
    app = await journey.start();
    await reloadControlOnCloud(app, cloud, withViewer(ALLOWED_VIEWER));
    await signInOnScreen(app, cloud, HOST);
  }, 120_000);

  afterEach((context) => keepFailedScreen(context.task.result?.state === 'fail', app, 'reports'));

  afterAll(async () => {
    await journey.close();
    if (app) expect(await journey.leftovers()).toEqual([]);
  });

  it('lists the finished session and opens its report page with the system browser', async () => {
    await click(app, '[data-testid="app-shell-nav-reports"]');
    await element(app, ROW, 15_000);
    // What the host reads on the row, as drawn.
    expect(await app.execute(ROW_TEXTS, [ROW])).toEqual([
      'Harvest Service',
      'Harvest Hall',
      '0 participants · 1:05:09',
      'Sent',
      'View report',
    ]);
    // The session that never started has no report to list.
    expect(
      await app.execute('return document.querySelectorAll(\'[data-testid="reports-list"] > li\').length;'),
    ).toBe(1);
    await click(app, VIEW_REPORT);
    await expect
      .poll(() => readOpened(opened), { timeout: 15_000 })
      .toEqual([`${ALLOWED_VIEWER}/session-report/${FINISHED}`]);
    expect((await app.readLog()).match(REFUSED_LINE)).toBeNull();
  }, 60_000);

  it('only warns, and launches nothing, for a viewer-app address outside the service’s domains', async () => {
    await reloadControlOnCloud(app, cloud, withViewer(REFUSED_VIEWER));
    await click(app, '[data-testid="app-shell-nav-reports"]');
    await click(app, VIEW_REPORT);
    await app.waitForLog(REFUSED_LINE, 10_000);
    expect(await app.readLog()).toContain(`url=${REFUSED_VIEWER}/session-report/${FINISHED}`);
    // Time for a launch to have written, had there been one.
    await sleep(2000);
    expect(await readOpened(opened)).toEqual([`${ALLOWED_VIEWER}/session-report/${FINISHED}`]);
    await keepEndScreen(app, 'reports');
  }, 60_000);
});
