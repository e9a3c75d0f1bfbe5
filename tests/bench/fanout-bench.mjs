// Fan-out benchmark: frames per second and publish -> receive latency with
// 1, 16 and 128 clients, for the overlay server (through its harness) and
// for a minimal Node `ws` peer doing the same job, measured in one run.
//
//   node tests/bench/fanout-bench.mjs <obs_harness binary>
//
// Not part of the test pass; `make bench` builds an optimised harness and
// runs this.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

const harness = process.argv[2];
if (!harness) {
  console.error('usage: node fanout-bench.mjs <obs_harness>');
  process.exit(2);
}
const peer = path.join(path.dirname(new URL(import.meta.url).pathname), 'ws-peer-server.mjs');
const CLIENT_COUNTS = [1, 16, 128];
const FRAMES = 2000; // for the throughput figure
const BATCH = 16; // published back to back, then awaited: stays below the per-client queue of 32
const PACED = 300; // frames for the latency figures
const PACE_MS = 5;
const TEXT = 'Guten Abend und herzlich willkommen zur heutigen Veranstaltung.'.repeat(2);
const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

function startServer(kind) {
  const proc =
    kind === 'vezoror'
      ? spawn(harness, [], { stdio: ['pipe', 'pipe', 'inherit'] })
      : spawn(process.execPath, [peer], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  createInterface({ input: proc.stdout }).on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const ready = next();
  return {
    ready,
    async send(command) {
      const answer = next();
      proc.stdin.write(JSON.stringify(command) + '\n');
      const reply = await answer;
      if (!reply.ok) throw new Error(reply.error);
      return reply;
    },
    stop: () => new Promise((resolve) => (proc.once('exit', resolve), proc.stdin.end())),
  };
}

async function connectClients(port, count) {
  const clients = [];
  for (let i = 0; i < count; i++) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws?tab=bench&vezoror=o1`, { perMessageDeflate: false });
    await new Promise((resolve, reject) => (ws.once('open', resolve), ws.once('error', reject)));
    clients.push(ws);
  }
  return clients;
}

// Resolves once every open client has seen `expected` frames (or closed).
function collect(clients, expected, onFrame) {
  return new Promise((resolve) => {
    let pending = clients.length;
    if (pending === 0) resolve({ dropped: 0 });
    let dropped = 0;
    for (const ws of clients) {
      let seen = 0;
      const onClose = () => {
        if (seen < expected) {
          dropped++;
          done();
        }
      };
      const done = () => {
        ws.removeAllListeners('message');
        ws.off('close', onClose);
        if (--pending === 0) resolve({ dropped });
      };
      ws.on('message', (data) => {
        onFrame?.(data);
        if (++seen === expected) done();
      });
      ws.once('close', onClose);
    }
  });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(kind, clientCount) {
  const server = startServer(kind);
  const { result } = await server.ready;
  await server.send({ cmd: 'register', topic: { tabId: 'bench', vezororId: 'o1' } });
  const clients = await connectClients(result.port, clientCount);
  const frame = { tabId: 'bench', vezororId: 'o1', type: 'translation', resultId: 'r', translatedText: TEXT };

  // Throughput: batches published back to back, each awaited at every
  // client before the next. Each frame has its own resultId so none
  // replaces another.
  let dropped = 0;
  const start = performance.now();
  for (let sent = 0; sent < FRAMES; sent += BATCH) {
    const open = clients.filter((ws) => ws.readyState === WebSocket.OPEN);
    const batchDone = collect(open, BATCH);
    await server.send({ cmd: 'publish_many', frame, count: BATCH, key: 'resultId', start: sent });
    dropped += (await batchDone).dropped;
  }
  const seconds = (performance.now() - start) / 1000;

  // Latency: paced frames, each stamped by the server when published.
  const latencies = [];
  const pacedDone = collect(
    clients.filter((ws) => ws.readyState === WebSocket.OPEN),
    PACED,
    (data) => {
      const text = String(data);
      const at = text.indexOf('"sentUs":');
      latencies.push(nowUs() - Number.parseInt(text.slice(at + 9), 10));
    },
  );
  await server.send({
    cmd: 'publish_many',
    frame,
    count: PACED,
    key: 'resultId',
    start: FRAMES,
    pauseUs: PACE_MS * 1000,
  });
  await pacedDone;
  latencies.sort((a, b) => a - b);
  for (const ws of clients) ws.terminate();
  await server.stop();
  return {
    fps: FRAMES / seconds,
    deliveries: (FRAMES * clientCount) / seconds,
    p50: percentile(latencies, 50) / 1000,
    p99: percentile(latencies, 99) / 1000,
    dropped,
  };
}

const rows = [];
// A figure from a busy machine says little; the load goes out with the figures.
const loadBefore = os.loadavg();
for (const count of CLIENT_COUNTS) {
  const ours = await measure('vezoror', count);
  const theirs = await measure('peer', count);
  rows.push({ count, ours, theirs });
}

const fmt = (n, d = 0) => n.toFixed(d).padStart(9);
const loads = (l) => l.map((v) => v.toFixed(2)).join(' ');
console.log(`load average before ${loads(loadBefore)}, after ${loads(os.loadavg())} (${os.cpus().length} CPUs)`);
console.log(
  `throughput: ${FRAMES} frames in awaited batches of ${BATCH}; latency over ${PACED} frames every ${PACE_MS} ms; frame ~${TEXT.length + 110} bytes`,
);
console.log('clients | server        | frames/s | deliveries/s | p50 ms | p99 ms | dropped');
for (const { count, ours, theirs } of rows) {
  for (const [name, r] of [
    ['vezoror_server', ours],
    ['node ws peer', theirs],
  ]) {
    console.log(
      `${String(count).padStart(7)} | ${name.padEnd(13)} |${fmt(r.fps)} |${fmt(r.deliveries).padStart(13)} |${fmt(r.p50, 2).slice(2)} |${fmt(r.p99, 2).slice(2)} | ${r.dropped}`,
    );
  }
  console.log(
    `${String(count).padStart(7)} | ratio ours/peer: frames/s ${(ours.fps / theirs.fps).toFixed(2)}x, p50 ${(ours.p50 / theirs.p50).toFixed(2)}x, p99 ${(ours.p99 / theirs.p99).toFixed(2)}x`,
  );
}
