// A service evening in short: the host signs in, creates a session and goes
// live on the screens, adds two caption overlays, a QR and a viewer count,
// and their browser sources run in Chromium while the stand-in plays
// captions in two languages and every fault of a real evening comes once:
// the realtime sockets dropped, the audio transport closed, the audio
// server disconnecting, the tokens expiring (issued for 40 s), the overlays' web process
// killed, the sources reloaded, LAN mode switched. No final may be lost
// while its road is up, each road is back within 10 s of its fault, the
// overlay windows on screen always match the records, and the session ends
// and the application quits from the tray with nothing left running. The
// memory growth is printed only: a minute says nothing about a slope.
import { describe, expect, it } from 'vitest';
import { configuredBinary } from '../harness/app';
import { failuresOf, formatReport, runService } from '../harness/service';

const binary = configuredBinary();

describe.skipIf(binary === null)('a service evening, in short', () => {
  it('keeps every caption coming through one of each fault, and ends clean', async () => {
    const report = await runService({
      binary: binary!,
      serviceMs: Number(process.env.SOAK_SHORT_MS ?? 55_000),
      finalEveryMs: 500,
      repeats: 1,
      seed: 82,
      tokenLifetimeS: 40,
      sampleEveryMs: 10_000,
      slopeFromMs: 0,
    });
    console.log(formatReport(report));
    expect(failuresOf(report, { memorySlope: false })).toEqual([]);
  }, 240_000);
});
