// A page that posts a message nested 100,000 levels deep, or one of 20 MiB,
// straight to the bridge's message handler: the process lives, the page gets
// an error answer, nothing of either message runs, and the bridge goes on
// answering.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configuredBinary, startApp, type AppSession } from '../harness/app';

const binary = configuredBinary();
const OVERLAY = 'ov-limits-o1';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// In the current window: posts each text to the handler as a page could,
// and answers the parsed replies.
const POST_RAW = `
const [texts, done] = [arguments[0], arguments[arguments.length - 1]];
const channel = window.webkit.messageHandlers.vezoror;
(async () => {
  const out = [];
  for (const part of texts) {
    const text = part.head + part.unit.repeat(part.count) + part.tail.repeat(part.tailCount) + part.end;
    const reply = await channel.postMessage(text).then(String, (e) => 'rejected: ' + String(e));
    out.push({ bytes: text.length, reply: JSON.parse(reply) });
  }
  return out;
})().then(done, (e) => done({ failed: String(e) }));`;

describe.skipIf(binary === null)('bridge message limits', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await startApp();
    await app.switchTo('control', 30_000);
    // The control window's boot closes overlay windows it does not know once
    // it has switched the overlay server's mode; open ours after that.
    await app.waitFor(
      `return window.__VEZOROR__.invoke('obs_get_server_info').then((i) => i.lanEnabled);`,
      15_000,
    );
    await sleep(1000);
    await app.execute(`
      window.__limitEvents = [];
      window.addEventListener('vezoror:event', (e) => {
        if (e.detail.event === 'vezoror-moved') window.__limitEvents.push(e.detail.payload);
      });
      return true;`);
    await expect(
      app.invoke('webview.create', {
        label: OVERLAY,
        url: 'index.html?window=vezoror&id=o1',
        options: { width: 320, height: 180, visible: true },
      }),
    ).resolves.toEqual({ ok: null });
    await app.switchTo(OVERLAY, 20_000);
  }, 90_000);

  afterAll(async () => {
    await app?.stop();
  });

  it('answers a deeply nested and a 20 MiB message with an error and runs neither', async () => {
    // The one event an overlay page may send, to the control window alone.
    const emit = '{"name":"event.emit_to","args":{"target":"control","event":"vezoror-moved","payload":';
    const results = await app.executeAsync<
      Array<{
        bytes: number;
        reply: { ok?: unknown; err?: string };
      }>
    >(POST_RAW, [
      [
        {
          head: emit,
          unit: '[',
          count: 100_000,
          tail: ']',
          tailCount: 100_000,
          end: '}}',
        },
        {
          head: emit + '"',
          unit: 'x',
          count: 20 * 1024 * 1024,
          tail: '',
          tailCount: 0,
          end: '"}}',
        },
        {
          head: emit + '"small"',
          unit: '',
          count: 0,
          tail: '',
          tailCount: 0,
          end: '}}',
        },
      ],
    ]);
    expect(results.map((r) => r.bytes)).toEqual([
      emit.length + 200_002,
      emit.length + 20 * 1024 * 1024 + 4,
      emit.length + 9,
    ]);
    const [deep, huge, small] = results;
    expect(deep.reply.err).toBe('malformed message: message nests deeper than 128 levels');
    expect(huge.reply.err).toBe('malformed message: message exceeds the 4194304-byte limit');
    expect(small.reply).toEqual({ ok: null });

    // Only the small message reached the control window.
    await app.switchTo('control');
    await app.waitFor('return window.__limitEvents.length > 0', 5000);
    await sleep(300);
    expect(await app.execute('return window.__limitEvents')).toEqual(['small']);
    await expect(app.invoke('app.version')).resolves.toEqual({ ok: '0.1.0' });
    const exited = await Promise.race([app.exited, sleep(100).then(() => null)]);
    expect(exited).toBeNull();
    expect(app.stderr()).not.toMatch(/AddressSanitizer|runtime error:/);
  });
});
