// The benchmark's peer: a minimal fan-out server on Node's `ws` package doing
// the overlay server's job for translation frames (topic and composite
// topic, history of 30, one send per client), driven by the same JSON lines
// on stdin as the C++ harness.
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { WebSocketServer } from 'ws';

const HISTORY = 30;
const topics = new Map(); // key -> { history: string[], clients: Set<WebSocket> }
const keyOf = (tab, vezoror) => (vezoror ? `${tab}\u0000${vezoror}` : tab);
const topic = (key) => {
  let t = topics.get(key);
  if (!t) topics.set(key, (t = { history: [], clients: new Set() }));
  return t;
};

const http = createServer((req, res) => res.writeHead(404).end());
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
http.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname !== '/ws' || !url.searchParams.get('tab')) return socket.destroy();
  wss.handleUpgrade(req, socket, head, (ws) => {
    const t = topic(keyOf(url.searchParams.get('tab').trim(), url.searchParams.get('vezoror')?.trim()));
    for (const text of t.history) ws.send(text);
    t.clients.add(ws);
    ws.on('close', () => t.clients.delete(ws));
  });
});

function publish(frame) {
  const targets = frame.vezororId
    ? [keyOf(frame.tabId, frame.vezororId), keyOf(frame.tabId)]
    : [keyOf(frame.tabId)];
  const text = JSON.stringify(frame);
  for (const key of targets) {
    const t = topic(key);
    t.history.push(text);
    if (t.history.length > HISTORY) t.history.shift();
    for (const ws of t.clients) ws.send(text);
  }
}

const reply = (value) => process.stdout.write(JSON.stringify(value) + '\n');
http.listen(0, '127.0.0.1', () => {
  reply({ ok: true, result: { port: http.address().port } });
  createInterface({ input: process.stdin }).on('line', (line) => {
    const c = JSON.parse(line);
    if (c.cmd === 'register') {
      topic(keyOf(c.topic.tabId, c.topic.vezororId));
      reply({ ok: true });
    } else if (c.cmd === 'publish_many') {
      const first = c.start ?? 0;
      let i = first;
      const step = () => {
        for (; i < first + c.count; i++) {
          publish({
            ...c.frame,
            [c.key ?? 'seq']: i,
            sentUs: Math.round((performance.timeOrigin + performance.now()) * 1000),
          });
          // Paced frames yield to the event loop so sends go out between them.
          if (c.pauseUs) return void (i++, setTimeout(step, c.pauseUs / 1000));
        }
        reply({ ok: true });
      };
      step();
    } else {
      reply({ ok: false, error: `unknown command '${c.cmd}'` });
    }
  });
  process.stdin.on('end', () => process.exit(0));
});
