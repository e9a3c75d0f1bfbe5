// A whole service, compressed, with faults: the real application driven on
// its screens the way a host runs an evening, the cloud stand-in as its own
// process playing captions in two languages, four overlays and four browser
// sources in Chromium, on a desktop of its own with a window manager and a
// tray. Faults come on a seeded schedule; what reached the screens, how fast
// the road came back, and what the process tree used is measured from
// outside. `make soak` runs it long (tests/soak/soak.ts), an acceptance test
// runs it short.
import { cpus, loadavg } from 'node:os';
import type { Page } from 'playwright-core';
import type { FakeCloud } from '../../fake-cloud/server';
import { startApp, type AppSession } from './app';
import { launchChromium, type ChromiumSession } from './chromium';
import { pointControlAtCloud } from './cloudApp';
import { startDesktop, type Desktop } from './desktop';
import { leftoverProcesses } from './processes';
import { button, click, element, keepEndScreen, switchLabel, textOf, typeInto } from './screen';
import { ELEMENT_KEY } from './webdriver';
import { startWmDesktop, type WmDesktop } from './windowManager';
import {
  type FaultKind,
  HEARTBEAT_EVERY_MS,
  CLOUD_CALL_LIMIT_MS,
  STALL_HOLD_MS,
  STALL_MIN_SERVICE_MS,
  LANGUAGES,
  type Language,
  WORDS,
  tokenOf,
  type Surface,
  SURFACES,
  HITS,
  faultSchedule,
} from './service/faults';
import {
  STAMPS,
  DRAIN,
  type ProcInfo,
  processTable,
  below,
  countOf,
  threadsOf,
  ticksByThreadKind,
  chromiumRenderers,
  isWebProcess,
} from './service/measure';
import { type CloudProcess, startCloudProcess } from './service/cloudProcess';
import {
  type FinalPush,
  type FaultRecord,
  type MemorySample,
  type ServiceReport,
  quantiles,
} from './service/report';
import {
  HOST,
  VENUE,
  GIVE_UP_MS,
  RECOVERY_BOUND_MS,
  onLoopback,
  windowTitles,
  closeAutomationWindows,
  drivenAgain,
  sessionEnded,
  x11Quit,
} from './service/host';

// The soak's parts live in service/; what its callers use is here.
export { faultSchedule, type FaultKind } from './service/faults';
export { failuresOf, formatReport, type FaultRecord, type ServiceReport } from './service/report';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface ServiceOptions {
  /** The application binary (one that accepts automation). */
  binary: string;
  /** How long captions are played, from the moment the four sources show. */
  serviceMs: number;
  /** A final every this many ms per language, a partial between. */
  finalEveryMs: number;
  /** Each fault this many times (at least one). */
  repeats: number;
  seed: number;
  /** How long the stand-in's tokens last, so the sign-in renews during the run. */
  tokenLifetimeS: number;
  /** Memory and window samples this far apart. */
  sampleEveryMs: number;
  /** Where the memory slope's samples begin, from the start of the service. */
  slopeFromMs: number;
  log?: (line: string) => void;
}

export async function runService(options: ServiceOptions): Promise<ServiceReport> {
  const log = options.log ?? ((line: string) => console.log(line));
  const notes: string[] = [];
  const outerDisplay = process.env.DISPLAY;
  let screen: WmDesktop | undefined;
  let desktop: Desktop | undefined;
  let cloud: CloudProcess | undefined;
  let app: AppSession | undefined;
  let chromium: ChromiumSession | undefined;
  // One driver session: every use of it goes through this queue.
  let queue: Promise<unknown> = Promise.resolve();
  let driven: AppSession | undefined;
  const withApp = <T>(fn: (a: AppSession) => Promise<T>): Promise<T> => {
    const next = queue.then(() => fn(driven ?? app!));
    queue = next.catch(() => undefined);
    return next;
  };

  try {
    screen = await startWmDesktop();
    process.env.DISPLAY = screen.display;
    desktop = await startDesktop();
    await desktop.becomeTray();
    cloud = await startCloudProcess(options.tokenLifetimeS);
    await cloud.control('seed-user', { username: HOST, email: HOST, name: 'Evening Host' });
    await cloud.control('seed-venue', {
      venueId: VENUE,
      venueName: 'Evening Hall',
      email: HOST,
      hosts: [HOST],
    });
    await cloud.control('script-workers', { answers: [{ runningCount: 1, desiredCount: 1 }] });
    const regionConfig = await cloud.control<ReturnType<FakeCloud['regionConfig']>>('region-config');

    app = await startApp({
      binary: options.binary,
      env: {
        VEZOROR_TEST_TLS_CERT: cloud.certFile,
        // A host's machine is online; a namespace with only loopback has no
        // default route, so GLib's monitor would call it offline and the
        // realtime client would wait for a network that never comes before
        // it reconnects. The base monitor calls the machine online.
        GIO_USE_NETWORK_MONITOR: 'base',
      },
    });
    await desktop.waitForDock();
    const graphqlUrl = Object.values(regionConfig.regions)[0]!.graphqlUrl;
    // A window that goes while the driver asks it its label fails the switch
    // with an unknown error now and then at start, and the driver may end its
    // session with it: once more, on a new session if need be, then fail.
    // What the application logged of its pages ending goes with the notice.
    for (let attempt = 1; ; attempt += 1) {
      try {
        await pointControlAtCloud(
          app,
          { regionConfig: () => regionConfig, graphqlUrl } as unknown as FakeCloud,
          {
            loopback: true,
          },
        );
        break;
      } catch (error) {
        if (attempt === 2) throw error;
        const ended = (await app.readLog().catch(() => ''))
          .split('\n')
          .filter((line) => line.includes('web process ended'));
        log(
          `pointing the control window at the stand-in failed once: ${String(error).slice(0, 200)}${ended.length > 0 ? `; ${ended.join('; ')}` : ''}`,
        );
        // A switch cut off by the end of the session answers only "unknown
        // error": the session's state is asked, not read from the message.
        const gone =
          sessionEnded(error) ||
          (await app.execute('return true;').then(
            () => false,
            (probe: unknown) => sessionEnded(probe),
          ));
        if (gone) {
          app = await drivenAgain(app);
          await app.switchTo('control');
          await closeAutomationWindows(screen!);
        }
      }
    }
    const a = app;
    const c = cloud;

    // --- the host signs in, creates the evening's session and goes live, on the screens
    await typeInto(a, '[data-testid="auth-email"]', HOST, 30_000);
    await click(a, '[data-testid="auth-submit"]');
    await element(a, '[data-testid="auth-otp"]', 30_000);
    await typeInto(
      a,
      '[data-testid="auth-otp"]',
      String(await c.control<string>('last-code', { username: HOST })),
    );
    await click(a, '[data-testid="auth-verify"]');
    await click(a, button('Create session', '//*[@data-testid="hosted-session-list"]'), 30_000);
    await element(a, '[data-testid="session-language"] option[value="en"]');
    await typeInto(a, '[data-testid="session-name"]', 'Evening Service');
    await click(a, '[data-testid="session-language"] option[value="en"]');
    await click(a, '[data-testid="session-submit"]');
    await element(a, '[data-testid="session-workspace"]', 20_000);
    const sessionId = await a.execute<string>(
      `return document.querySelector('[data-testid="session-workspace"]').dataset.sessionId;`,
    );
    await click(a, button('Start Session', '//*[@data-testid="session-workspace-live"]'));
    await element(a, button('Stop recording', '//*[@data-testid="session-workspace-live"]'), 30_000);

    // The control window's own web process, before any overlay has one.
    const baseline = new Set(
      below(await processTable(), a.pid)
        .filter(isWebProcess)
        .map((p) => p.pid),
    );
    const overlayProcesses = async () =>
      below(await processTable(), a.pid).filter((p) => isWebProcess(p) && !baseline.has(p.pid));

    // --- four overlays from the add controls
    const controls = '//*[@data-testid="vezoror-add-controls"]';
    const rows = async () =>
      (driven ?? a).execute<string[]>(
        `return [...document.querySelectorAll('[data-testid="obs-panel-vezorors"] [data-testid^="obs-panel-overlay-"]')].map((r) => r.dataset.testid.slice('obs-panel-overlay-'.length));`,
      );
    const addOverlay = async (type: string, language?: Language) => {
      const before = await rows();
      await click(a, `${controls}//select/option[@value="${type}"]`);
      if (language)
        await click(a, `${controls}//select[option[@value="${language}"]]/option[@value="${language}"]`);
      await click(a, button('Add overlay', controls));
      const end = Date.now() + 20_000;
      for (;;) {
        const added = (await rows()).filter((id) => !before.includes(id));
        if (added.length === 1) return added[0]!;
        if (Date.now() > end) throw new Error(`the ${type} overlay did not show in the streaming panel`);
        await sleep(200);
      }
    };
    const overlay = {
      es: await addOverlay('translation', 'es'),
      pt: await addOverlay('translation', 'pt'),
      qr: await addOverlay('qr'),
      viewers: await addOverlay('viewer-count'),
    };
    const labelOf = (id: string) => `ov-${sessionId}-${id}`;

    // --- the browser sources, from the addresses the streaming panel shows
    const addresses = async () => {
      const value = (selector: string) => textOf(driven ?? a, `${selector} .ui-copyable-value`, 20_000);
      return {
        es: onLoopback(await value(`[data-testid="obs-panel-overlay-${overlay.es}"]`)),
        pt: onLoopback(await value(`[data-testid="obs-panel-overlay-${overlay.pt}"]`)),
        qr: onLoopback(await value(`[data-testid="obs-panel-overlay-${overlay.qr}"]`)),
        composite: onLoopback(await value('[data-testid="obs-panel-composite"]')),
      };
    };
    chromium = await launchChromium();
    const browser = chromium.browser;
    let urls = await addresses();
    // The host copies an address with the panel's button; what lands on the
    // X clipboard is what the panel shows.
    const shownEs = await textOf(a, `[data-testid="obs-panel-overlay-${overlay.es}"] .ui-copyable-value`);
    await click(a, `//*[@data-testid="obs-panel-overlay-${overlay.es}"]//button[@aria-label="Copy URL"]`);
    const clipboardEnd = Date.now() + 10_000;
    while ((await desktop.readClipboard().catch(() => '')) !== shownEs) {
      if (Date.now() > clipboardEnd) throw new Error('the copied address is not on the clipboard');
      await sleep(200);
    }
    // Each browser source of a streaming program is a browser of its own. In
    // one context only the page in front gets animation frames at full rate,
    // which would time the browser's scheduling of pages behind, not the road.
    const sourcePage = async () => {
      const context = await browser.newContext();
      await context.addInitScript(STAMPS);
      return context.newPage();
    };
    const pages: Record<'es' | 'pt' | 'qr' | 'composite', Page> = {
      es: await sourcePage(),
      pt: await sourcePage(),
      qr: await sourcePage(),
      composite: await sourcePage(),
    };
    for (const key of Object.keys(pages) as Array<keyof typeof pages>) await pages[key].goto(urls[key]);
    for (const key of ['es', 'pt'] as const)
      await pages[key].locator('[data-testid="caption-viewport"]').waitFor({ timeout: 20_000 });

    // --- the stamps in the two overlay windows
    const stamps = new Map<Surface, Map<string, number>>(SURFACES.map((s) => [s, new Map()]));
    const keep = (surfaces: Surface[], drained: Record<string, number> | null) => {
      for (const [token, at] of Object.entries(drained ?? {})) {
        const language = token.slice(0, 2) as Language;
        const surface = surfaces.find((s) => s.endsWith(language));
        if (surface) stamps.get(surface)!.set(token, at);
      }
    };
    const drainWindow = async (language: Language) =>
      withApp(async (x) => {
        await x.switchTo(labelOf(overlay[language]), 5000);
        let drained = await x.execute<Record<string, number> | null>(DRAIN).catch(() => null);
        // A page loaded anew has lost the stamps script: put it back.
        if (drained === null) {
          await x.execute(`return ${STAMPS.trim()};`).catch(() => null);
          drained = {};
        }
        keep([`window:${language}`], drained);
      });
    const drainPages = async () => {
      for (const language of LANGUAGES)
        keep(
          [`source:${language}`],
          (await pages[language]
            .evaluate('window.__soakDrain ? window.__soakDrain() : null')
            .catch(() => null)) as Record<string, number> | null,
        );
      keep(
        ['composite:es', 'composite:pt'],
        (await pages.composite
          .evaluate('window.__soakDrain ? window.__soakDrain() : null')
          .catch(() => null)) as Record<string, number> | null,
      );
    };
    const drainAll = async () => {
      for (const language of LANGUAGES) await drainWindow(language).catch(() => undefined);
      await drainPages();
    };
    for (const language of LANGUAGES) await drainWindow(language);
    await withApp((x) => x.switchTo('control'));

    // --- measuring from outside
    const memory: MemorySample[] = [];
    const cpuSeen = new Map<number, { part: string; ticks: number }>();
    const partOf = (p: ProcInfo, overlayPids: Set<number>) =>
      p.pid === a.pid
        ? 'application'
        : baseline.has(p.pid)
          ? 'control web'
          : overlayPids.has(p.pid)
            ? 'overlays web'
            : 'other (network)';
    const sample = async () => {
      const table = await processTable();
      const tree = below(table, a.pid);
      const overlayPids = new Set(
        tree.filter((p) => isWebProcess(p) && !baseline.has(p.pid)).map((p) => p.pid),
      );
      for (const p of tree) cpuSeen.set(p.pid, { part: partOf(p, overlayPids), ticks: p.cpuTicks });
      const rss: Record<string, number> = {};
      for (const p of tree)
        rss[partOf(p, overlayPids)] = (rss[partOf(p, overlayPids)] ?? 0) + p.rssKiB / 1024;
      const cpu: Record<string, number> = {};
      for (const { part, ticks } of cpuSeen.values()) cpu[part] = (cpu[part] ?? 0) + ticks;
      const renderers = await chromiumRenderers(table);
      const controlThreads = await ticksByThreadKind(
        tree.filter((p) => baseline.has(p.pid)).map((p) => p.pid),
      );
      memory.push({
        at: Date.now(),
        appTreeMiB: tree.reduce((sum, p) => sum + p.rssKiB, 0) / 1024,
        chromiumMiB: renderers.reduce((sum, p) => sum + p.rssKiB, 0) / 1024,
        rss,
        cpu,
        controlThreads,
      });
    };
    const windowMismatches: ServiceReport['windowMismatches'] = [];
    const compareWindows = async () => {
      const look = async () => {
        const onScreen = (await windowTitles(screen!)).filter((title) => title.startsWith('ov-')).sort();
        const records = (
          await withApp(async (x) => {
            await x.switchTo('control');
            return rows();
          })
        )
          .map(labelOf)
          .sort();
        return { onScreen, records };
      };
      let seen = await look();
      // A window being made again may be between its two halves for a moment.
      if (JSON.stringify(seen.onScreen) !== JSON.stringify(seen.records)) {
        await sleep(5000);
        seen = await look();
        if (JSON.stringify(seen.onScreen) !== JSON.stringify(seen.records))
          windowMismatches.push({ at: Date.now(), ...seen });
      }
    };
    const fdsThreads = async () => ({
      fds: await countOf(`/proc/${a.pid}/fd`),
      threads: await threadsOf(a.pid),
    });
    const startFds = await fdsThreads();

    // --- the service: finals and partials in both languages
    const finals: FinalPush[] = [];
    let playing = true;
    const start = Date.now();
    const loadBefore = loadavg();
    const player = (async () => {
      let n = 0;
      while (playing) {
        const tick = start + n * options.finalEveryMs;
        await sleep(Math.max(0, tick - Date.now()));
        for (const language of LANGUAGES) {
          const token = tokenOf(language, n);
          const pushed = await c
            .control<{ delivered: number; at: number }>('push-translation', {
              sessionId,
              language,
              resultId: token,
              translatedText: `${WORDS[language]} ${token}`,
            })
            .catch(() => ({ delivered: 0, at: Date.now() }));
          finals.push({ token, language, at: pushed.at, delivered: pushed.delivered });
        }
        await sleep(Math.max(0, tick + options.finalEveryMs / 2 - Date.now()));
        for (const language of LANGUAGES)
          await c
            .control('push-translation', {
              sessionId,
              language,
              resultId: tokenOf(language, n + 1),
              translatedText: WORDS[language],
              isPartial: true,
            })
            .catch(() => undefined);
        n += 1;
      }
    })();
    let draining = true;
    const drainer = (async () => {
      while (draining) {
        await drainAll();
        await sleep(1000);
      }
    })();
    const sampler = (async () => {
      while (playing) {
        await sample();
        log(
          `at ${((Date.now() - start) / 1000).toFixed(0)} s: finals ${finals.length}, painted ${SURFACES.map((x) => `${x} ${stamps.get(x)!.size}`).join(', ')}`,
        );
        // The trend of each part, which the start and end figures alone do not show.
        const latest = memory[memory.length - 1]!;
        log(
          `  resident MiB: ${Object.entries(latest.rss)
            .map(([part, mib]) => `${part} ${mib.toFixed(0)}`)
            .join(', ')}; Chromium ${latest.chromiumMiB.toFixed(0)}`,
        );
        await compareWindows().catch((error: unknown) => log(`window check failed: ${String(error)}`));
        const next = start + memory.length * options.sampleEveryMs;
        while (playing && Date.now() < next) await sleep(250);
      }
    })();

    // --- the faults
    // The tokens expire on their own (the stand-in issues them short-lived);
    // the renewals are read from its log at the end.
    const kinds: FaultKind[] = (
      [
        'drop-sockets',
        'close-transport',
        'audio-disconnect',
        'kill-overlay-process',
        'reload-sources',
        'toggle-lan',
        ...(options.serviceMs >= STALL_MIN_SERVICE_MS ? (['stall'] as FaultKind[]) : []),
      ] as FaultKind[] satisfies FaultKind[]
    ).filter((kind) => !process.env.SOAK_FAULTS || process.env.SOAK_FAULTS.split(',').includes(kind));
    if (options.serviceMs < STALL_MIN_SERVICE_MS)
      notes.push('the stall fault (a heartbeat held past its time limit) needs a run of 5 minutes or more');
    const schedule = faultSchedule(kinds, options.repeats, options.seed, 4000, options.serviceMs - 8000);
    const faults: FaultRecord[] = [];
    const overlayProcessesAfterCrash: number[] = [];
    const audio = () =>
      c.control<
        Array<{
          id: string;
          openedAt: number;
          accepted: boolean;
          token?: { reason: string | null };
          metadataAt: number | null;
          readyAt: number | null;
          chunks: Array<{ at: number }>;
        }>
      >('audio-connections');
    /** Where the time went on the first connection taken after `from`: its steps after `since`. */
    const audioStepsAfter = async (from: number, since: number) => {
      const fresh = (await audio()).find((r) => r.openedAt >= from && r.accepted);
      if (!fresh) return '';
      const step = (at: number | null | undefined) => (at == null ? 'never' : `${((at - since) / 1000).toFixed(1)} s`);
      const calls = (await c.control<Array<{ at: number; operation: string }>>('operations'))
        .filter((o) => o.at >= since && o.at <= (fresh.chunks[0]?.at ?? Date.now()))
        .map((o) => `${o.operation} ${step(o.at)}`);
      return `opened ${step(fresh.openedAt)}, metadata ${step(fresh.metadataAt)}, ready ${step(fresh.readyAt)}, first chunk ${step(fresh.chunks[0]?.at)}${calls.length > 0 ? `; calls: ${calls.join(', ')}` : ''}`;
    };
    /** The first paint, on every surface the fault hit, of a final pushed after `from`. */
    const backOn = (surfaces: Surface[], from: number) => {
      let latest = 0;
      for (const surface of surfaces) {
        const firstAfter = finals.find(
          (f) => f.at >= from && surface.endsWith(f.language) && stamps.get(surface)!.has(f.token),
        );
        if (!firstAfter) return null;
        latest = Math.max(latest, stamps.get(surface)!.get(firstAfter.token)!);
      }
      return latest;
    };
    const waitUntil = async <T>(
      check: () => Promise<T | null> | T | null,
      giveUpMs = GIVE_UP_MS,
    ): Promise<T | null> => {
      const end = Date.now() + giveUpMs;
      for (;;) {
        const value = await check();
        if (value !== null) return value;
        if (Date.now() > end) return null;
        await sleep(250);
      }
    };
    const audioBackAfter = async (from: number) =>
      waitUntil(async () => {
        const fresh = (await audio()).find((r) => r.openedAt >= from && r.accepted && r.chunks.length > 0);
        return fresh ? fresh.chunks[0]!.at : null;
      });
    /** The audio server's refusals since `from`, with their reasons. */
    const refusalsAfter = async (from: number) => {
      const refused = (await audio()).filter((r) => r.openedAt >= from && !r.accepted);
      return refused.length === 0
        ? ''
        : `${refused.length} refused (${[...new Set(refused.map((r) => r.token?.reason ?? 'no reason'))].join(', ')})`;
    };

    for (const { kind, atMs } of schedule) {
      while (Date.now() < start + atMs) await sleep(100);
      const at = Date.now();
      // Where reading the pages comes first, the fault strikes after it: a
      // final painted in between is read by no one, so the outage runs from
      // `at`, but only a final pushed once it has struck tells the road is back.
      let struck = at;
      let endedAt = at;
      let back: number | null = null;
      let detail = '';
      log(`fault at ${((at - start) / 1000).toFixed(1)} s: ${kind}`);
      switch (kind) {
        case 'drop-sockets': {
          detail = `${await c.control<number>('drop-sockets')} sockets`;
          back = await waitUntil(() => backOn(HITS[kind], at));
          break;
        }
        case 'close-transport':
          await c.control('audio-close-transport');
          back = await audioBackAfter(at);
          detail = [await audioStepsAfter(at, endedAt), await refusalsAfter(at)].filter(Boolean).join('; ');
          break;
        case 'audio-disconnect': {
          await c.control('audio-disconnect');
          // The host sees the stream fail and asks for it again.
          await withApp(async (x) => {
            await x.switchTo('control');
            await click(x, button('Retry audio'), RECOVERY_BOUND_MS);
          }).catch((error: unknown) => {
            detail = `no Retry audio: ${String(error).slice(0, 200)}`;
          });
          endedAt = Date.now();
          back = await audioBackAfter(at);
          detail = [detail, await audioStepsAfter(at, endedAt), await refusalsAfter(at)].filter(Boolean).join('; ');
          break;
        }
        case 'kill-overlay-process': {
          // What the windows painted so far is read first: the pages go with the process.
          for (const language of LANGUAGES) await drainWindow(language).catch(() => undefined);
          const victims = await overlayProcesses();
          // The driver ends its session when the page it is on goes: it stays on the control window.
          await withApp(async (x) => {
            await x.switchTo('control');
            struck = endedAt = Date.now();
            for (const p of victims) process.kill(p.pid, 'SIGKILL');
            await sleep(1000);
            const alive = await x.execute('return true;').catch((error: unknown) => !sessionEnded(error));
            if (!alive) {
              driven = await drivenAgain(a);
              notes.push("the driver session ended with the overlays' web process; a new one drove on");
            }
          });
          // A new driver session is handed a window of its own, with a web
          // process of its own; left open, each would count as the overlays'
          // growth. The driver stays on the control window.
          await withApp(async (x) => {
            await x.switchTo('control');
            await closeAutomationWindows(screen!);
          });
          detail = `killed ${victims.map((p) => p.pid).join(' ')}`;
          back = await waitUntil(() => backOn(HITS[kind], struck));
          // Every overlay page has come back by then, in the one process they share.
          await sleep(2000);
          overlayProcessesAfterCrash.push((await overlayProcesses()).length);
          break;
        }
        case 'reload-sources':
          await drainPages();
          struck = Date.now();
          for (const page of Object.values(pages)) await page.reload();
          endedAt = Date.now();
          back = await waitUntil(() => backOn(HITS[kind], struck));
          break;
        case 'toggle-lan': {
          await drainPages();
          struck = Date.now();
          const before = urls;
          await withApp(async (x) => {
            await x.switchTo('control');
            await click(x, switchLabel('LAN mode', '//*[@data-testid="obs-panel-lan"]'));
            const end = Date.now() + RECOVERY_BOUND_MS;
            for (;;) {
              urls = await addresses();
              if (new URL(urls.es).searchParams.get('t') !== new URL(before.es).searchParams.get('t')) break;
              if (Date.now() > end) throw new Error('the streaming panel kept the old token');
              await sleep(250);
            }
          }).catch((error: unknown) => {
            detail = String(error).slice(0, 200);
          });
          // The sources are pointed at the new addresses, as the host pastes them.
          for (const key of Object.keys(pages) as Array<keyof typeof pages>) await pages[key].goto(urls[key]);
          endedAt = Date.now();
          back = await waitUntil(() => backOn(HITS[kind], struck));
          break;
        }
        case 'stall': {
          // The next heartbeat is held longer than the client waits for it;
          // the road must not notice, and the beat after it must be taken.
          await c.control('hold', { field: 'heartbeat', count: 1, ms: STALL_HOLD_MS });
          const held = await waitUntil(async () => {
            const calls = await c.control<Array<{ name: string; since: number }>>('held');
            return calls.find((call) => call.name === 'heartbeat')?.since ?? null;
          }, HEARTBEAT_EVERY_MS + 5_000);
          if (held === null) {
            detail = 'no heartbeat came to be held';
            break;
          }
          endedAt = held + STALL_HOLD_MS;
          while (Date.now() < endedAt) await sleep(250);
          back = await waitUntil(async () => {
            const ops = await c.control<Array<{ at: number; operation: string }>>('operations');
            return ops.find((o) => o.at > endedAt && /heartbeat/i.test(o.operation))?.at ?? null;
          }, HEARTBEAT_EVERY_MS);
          detail = `held ${STALL_HOLD_MS / 1000} s against a ${CLOUD_CALL_LIMIT_MS / 1000} s limit`;
          break;
        }
      }
      faults.push({
        kind,
        at,
        struckAt: struck,
        endedAt,
        recoveryMs: back === null ? null : Math.max(0, back - endedAt),
        detail,
      });
    }
    while (Date.now() < start + options.serviceMs) await sleep(100);
    playing = false;
    await player;
    await sampler;
    // Everything pushed has had time to be painted.
    await sleep(3000);
    draining = false;
    await drainer;
    await drainAll();
    const loadAfter = loadavg();
    const endFds = await fdsThreads();
    await sample();
    await compareWindows().catch((error: unknown) => notes.push(`window check failed: ${String(error)}`));

    // The sign-in: each token's own expiry is a fault; the first call after
    // it must be taken, on a renewed token.
    type Req = { at: number; kind: string; operation?: string };
    const requests = await c.control<Req[]>('requests');
    const requestsReadAt = Date.now();
    const operations = await c.control<Array<{ at: number; operation: string }>>('operations');
    const signedIn = requests.find((r) => r.kind === 'identity' && r.operation === 'RespondToAuthChallenge');
    const issues = requests.filter(
      (r) =>
        r.kind === 'identity' &&
        signedIn !== undefined &&
        r.at >= signedIn.at &&
        ['RespondToAuthChallenge', 'InitiateAuth', 'GetTokensFromRefreshToken'].includes(r.operation ?? ''),
    );
    for (const [i, issue] of issues.entries()) {
      const expiry = issue.at + options.tokenLifetimeS * 1000;
      if (expiry > start + options.serviceMs) continue;
      // The client renews ahead of the expiry when it can; a call made after
      // it must still be taken.
      const renewed = issues[i + 1];
      const firstCall = requests.find((r) => r.kind === 'graphql' && r.at >= expiry);
      // Calls come at least every heartbeat; an expiry less than a beat
      // before the calls are read may see none, and then nothing needed a
      // new token yet.
      if (!renewed && firstCall === undefined && requestsReadAt - expiry < HEARTBEAT_EVERY_MS) continue;
      const refused =
        firstCall !== undefined &&
        !operations.some(
          (o) => o.at >= firstCall.at && o.at - firstCall.at < 5000 && o.operation === firstCall.operation,
        );
      faults.push({
        kind: 'expire-tokens',
        at: expiry,
        struckAt: expiry,
        endedAt: expiry,
        // Nothing waits on a token until a call needs it: the renewal counts from that call.
        recoveryMs:
          renewed && !refused
            ? Math.max(0, renewed.at - Math.max(expiry, firstCall?.at ?? renewed.at))
            : null,
        detail: renewed
          ? `renewed by ${renewed.operation} ${((renewed.at - issue.at) / 1000).toFixed(0)} s after the last issue${refused ? `; ${firstCall!.operation} after the expiry refused` : ''}`
          : `never renewed${firstCall ? `; ${firstCall.operation} ${((firstCall.at - expiry) / 1000).toFixed(1)} s after the expiry` : ''}`,
      });
    }
    faults.sort((x, y) => x.at - y.at);
    // What the service saw of the road after each socket drop: new realtime
    // connections, and whether its pushes still reached a subscriber.
    for (const f of faults.filter((x) => x.kind === 'drop-sockets')) {
      const connections = requests.filter((r) => r.kind === 'realtime' && r.at >= f.at).length;
      const after = finals.filter((p) => p.at >= f.at);
      f.detail += `; ${connections} realtime connections after it, ${after.filter((p) => p.delivered > 0).length} of ${after.length} later finals reached a subscriber`;
    }

    // --- what reached the screens
    const outages = faults.flatMap((f) => {
      const hits = HITS[f.kind];
      return hits.map((surface) => {
        const recovered = finals.find(
          (p) => p.at >= f.struckAt && surface.endsWith(p.language) && stamps.get(surface)!.has(p.token),
        );
        return { surface, from: f.at, to: recovered?.at ?? Number.POSITIVE_INFINITY };
      });
    });
    const lost: ServiceReport['lost'] = [];
    let paintedEverywhere = 0;
    let duringOutage = 0;
    const delays: Record<'window' | 'source' | 'composite', number[]> = {
      window: [],
      source: [],
      composite: [],
    };
    for (const push of finals) {
      const surfaces = SURFACES.filter((s) => s.endsWith(push.language));
      let everywhere = true;
      let excused = false;
      for (const surface of surfaces) {
        const painted = stamps.get(surface)!.get(push.token);
        const outage = outages.some((o) => o.surface === surface && push.at >= o.from && push.at < o.to);
        if (painted !== undefined) {
          // A source that connects again is sent the last captions; those paints are no measure of the road.
          if (!outage) delays[surface.split(':')[0] as 'window'].push(painted - push.at);
          continue;
        }
        everywhere = false;
        if (outage) excused = true;
        else lost.push({ token: push.token, surface, pushedAt: push.at - start, delivered: push.delivered });
      }
      if (everywhere) paintedEverywhere += 1;
      else if (excused) duringOutage += 1;
    }

    // --- memory and CPU
    const slopeStart = memory.find((m) => m.at - start >= options.slopeFromMs) ?? memory[0]!;
    // A web process's resident size saws up and down by 10-20 MiB with its
    // collector; a line through every sample follows the trend, where two
    // end points follow wherever the saw happened to stand.
    const slopeSamples = memory.filter((m) => m.at >= slopeStart.at);
    const perHour = (value: (m: MemorySample) => number) => {
      if (slopeSamples.length < 2) return 0;
      const xs = slopeSamples.map((m) => (m.at - slopeStart.at) / 3_600_000);
      const ys = slopeSamples.map(value);
      const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
      const my = ys.reduce((a, b) => a + b, 0) / ys.length;
      let num = 0;
      let den = 0;
      for (let i = 0; i < xs.length; i += 1) {
        num += (xs[i]! - mx) * (ys[i]! - my);
        den += (xs[i]! - mx) ** 2;
      }
      return den === 0 ? 0 : num / den;
    };
    const cpuShare: ServiceReport['cpuShare'] = {};
    for (let i = 1; i < memory.length; i += 1) {
      const span = (memory[i]!.at - memory[i - 1]!.at) / 1000;
      for (const part of Object.keys(memory[i]!.cpu)) {
        const used = ((memory[i]!.cpu[part] ?? 0) - (memory[i - 1]!.cpu[part] ?? 0)) / 100;
        const share = used / span;
        const entry = (cpuShare[part] ??= { mean: 0, max: 0 });
        entry.mean += share / (memory.length - 1);
        entry.max = Math.max(entry.max, share);
      }
    }

    // A thread that ended takes its ticks with it: a span where a kind went down counts nothing for it.
    const controlThreadShare: Record<string, number> = {};
    for (let i = 1; i < memory.length; i += 1) {
      const span = (memory[i]!.at - memory[i - 1]!.at) / 1000;
      for (const [kind, ticks] of Object.entries(memory[i]!.controlThreads)) {
        const used = Math.max(0, ticks - (memory[i - 1]!.controlThreads[kind] ?? 0)) / 100;
        controlThreadShare[kind] = (controlThreadShare[kind] ?? 0) + used / span / (memory.length - 1);
      }
    }

    // --- the host ends the session and quits from the tray
    let endProblem = '';
    await withApp(async (x) => {
      await x.switchTo('control');
      await keepEndScreen(x, 'service-evening').catch(() => undefined);
      const endButton = button('End session', '//*[@data-testid="session-workspace-live"]');
      await click(x, endButton).catch(async (error: unknown) => {
        // A driver session made anew after a crash may find the button not
        // interactable; the button's own click is the same press.
        notes.push(`End session pressed through the page: ${String(error).slice(0, 160)}`);
        await x.execute('arguments[0].click();', [{ [ELEMENT_KEY]: await element(x, endButton) }]);
      });
      await x.waitForLog(/set_quit_protection: protected=false/, 30_000);
    }).catch((error: unknown) => {
      endProblem = `the session did not end from the screens: ${String(error).slice(0, 300)}`;
    });
    await x11Quit(desktop);
    const exit = await Promise.race([a.exited, sleep(30_000).then(() => null)]);
    await a.stop();
    if (endProblem) notes.push(endProblem);
    const leftovers = await leftoverProcesses(options.binary, [a]);

    return {
      cores: cpus().length,
      loadBefore,
      loadAfter,
      serviceMs: options.serviceMs,
      finals: finals.length,
      paintedEverywhere,
      duringOutage,
      lost,
      latency: {
        window: quantiles(delays.window),
        source: quantiles(delays.source),
        composite: quantiles(delays.composite),
      },
      faults,
      memory,
      slope: {
        appMiBPerHour: perHour((m) => m.appTreeMiB),
        chromiumMiBPerHour: perHour((m) => m.chromiumMiB),
        fromMs: slopeStart.at - start,
      },
      cpuShare,
      controlThreadShare,
      fdsThreads: { start: startFds, end: endFds },
      windowMismatches,
      overlayProcessesAfterCrash,
      exit,
      leftovers,
      endProblem,
      notes,
    };
  } catch (error) {
    if (app) {
      const tail = app.stderr().slice(-3000);
      if (tail) log(`--- application stderr ---\n${tail}`);
    }
    throw error;
  } finally {
    await chromium?.close();
    await app?.stop();
    await cloud?.close();
    await desktop?.close();
    await screen?.stop();
    if (outerDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = outerDisplay;
  }
}
