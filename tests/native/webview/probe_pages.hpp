/*
 * Keeps the sources of the probe's page, main script and audio worklet as compile-time strings,
 * which the host's asset callback copies out by request path. A loaded page looks its scenario up
 * in a table in the script, calls the host through the injected bridge and sends results back as
 * reports; the host counts those by kind to pick its next step or to exit. Windows the host opens
 * reuse the control window's URL and so run the same scenario, which is why some scenarios branch
 * on the window label. Windows opened from script name their own scenario in the URL instead.
 */
#pragma once

// The fixture pages of the probe: one HTML page whose script runs the
// scenario named in its query and reports back through `probe_report`.

#include <string_view>

namespace vezoror::webview::probe {

inline constexpr std::string_view page_html = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" crossorigin src="/platform.js"></script>
<script type="module" crossorigin src="/probe.js"></script>
</head><body><a id="blank" href="https://blocked.example/" target="_blank">out</a></body></html>
)HTML";

// The registered name must equal the one secure() passes to AudioWorkletNode; with a different
// name the constructor throws and the report carries an error text in place of true. Returning
// true from process() keeps the processor alive without input, and as it writes nothing, its
// output buffers stay at zero, which is silence. It has a path of its own because addModule()
// loads from a URL, and one on the page's own origin satisfies script-src 'self'.
inline constexpr std::string_view worklet_js = R"JS(
class Silence extends AudioWorkletProcessor { process() { return true; } }
registerProcessor('probe-silence', Silence);
)JS";

// Scenarios add their listeners before reporting ready, because the host may emit as soon as that
// report arrives. In threads the 300 must match the host's loop: the report goes out only at
// exactly 300 ticks. attempt() turns a refusal into a value, so later calls still run. geometry()
// empties notices before a resize or move, or waitFor() would accept an older one; its 100 by 100
// request tests the host's 560 by 350 minimum. waitFor() has no limit, so the host's 90-second
// timer ends a stuck run. wmDrag() divides by scale: physical x 300 at scale 2 becomes 150.
inline constexpr std::string_view probe_js = R"JS(
const V = window.__VEZOROR__;
const scenario = new URLSearchParams(location.search).get('scenario');
const report = (kind, data) => V.invoke('probe_report', { kind, data });
const attempt = async (name, args) => {
  try { return { name, ok: await V.invoke(name, args) }; }
  catch (e) { return { name, err: e, type: typeof e }; }
};
const seen = [];
window.addEventListener('vezoror:event', (e) => {
  seen.push({ event: e.detail.event, payload: e.detail.payload, sender: e.detail.sender });
  if (e.detail.event === 'start-events') {
    V.invoke('event.emit_to', { target: 'ov-s1-o1', event: 'only-you', payload: { n: 1 } })
      .then(() => V.invoke('event.emit', { event: 'everyone', payload: null }));
  }
  if (e.detail.event === 'everyone' && scenario === 'acl') {
    report('events', seen.filter((s) => !s.event.startsWith('vezoror://')).map((s) => s.event));
  }
});

async function acl() {
  const me = V.label;
  const results = [
    await attempt('set_click_through', { enabled: false }),
    await attempt('log.write', { level: 'info', message: 'hello from ' + me }),
    await attempt('window.start_resize_dragging', { label: me, direction: 'East' }),
    await attempt('window.start_dragging', { label: me }),
    await attempt('webview.create', { label: 'made-by-' + me, url: 'probe.html?scenario=idle', options: { visible: false } }),
    await attempt('keychain_clear', {}),
    await attempt('window.title', { label: 'control' }),
    await attempt('no_such_thing', {}),
    await attempt('window.set_position', { label: me, x: 'left', y: 1 }),
  ];
  const raw = await window.webkit.messageHandlers.vezoror.postMessage('not json');
  results.push({ name: 'raw', ok: raw });
  report('acl', { frozen: Object.isFrozen(V), label: V.label, results });
}

async function secure() {
  const out = {
    isSecureContext: window.isSecureContext,
    origin: location.protocol + '//' + location.host,
    getUserMedia: typeof (navigator.mediaDevices && navigator.mediaDevices.getUserMedia),
    audioWorkletNode: typeof AudioWorkletNode,
    randomUUID: typeof (crypto.randomUUID && crypto.randomUUID()),
    inlineRan: window.inlineRan === true,
  };
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    out.audioTracks = stream.getAudioTracks().length;
    stream.getTracks().forEach((t) => t.stop());
  } catch (e) { out.audioError = String(e && e.name); }
  try {
    await navigator.mediaDevices.getUserMedia({ video: true });
    out.video = 'granted';
  } catch (e) { out.video = String(e && e.name); }
  try {
    const ctx = new AudioContext();
    await ctx.audioWorklet.addModule('/worklet.js');
    const node = new AudioWorkletNode(ctx, 'probe-silence');
    out.worklet = node instanceof AudioWorkletNode;
    await ctx.close();
  } catch (e) { out.worklet = String(e && (e.message || e.name)); }
  report('secure', out);
}

async function navigate() {
  const before = location.href;
  location.href = 'https://foreign.example/';
  await new Promise((r) => setTimeout(r, 1500));
  report('navigate', { before, after: location.href });
}

async function storageWrite() {
  const value = 'kept-' + new URLSearchParams(location.search).get('value');
  localStorage.setItem('probe-key', value);
  report('storage', { wrote: value });
}

function storageRead() {
  report('storage', { read: localStorage.getItem('probe-key') });
}

function hidden() {
  let ticks = 0;
  const id = setInterval(() => { ticks += 1; }, 100);
  setTimeout(() => { clearInterval(id); report('hidden', { ticks, visibility: document.visibilityState }); }, 3000);
}

function threads() {
  const got = [];
  window.addEventListener('vezoror:event', (e) => {
    if (e.detail.event !== 'tick') return;
    got.push(e.detail.payload);
    if (got.length === 300) report('threads', { count: got.length, inOrder: got.every((v, i) => v === i) });
  });
  report('ready', {});
}

async function geometry() {
  const notices = [];
  const waitFor = (name, label) => new Promise((resolve) => {
    const check = () => {
      const hit = notices.find((n) => n.event === name && n.payload.label === label);
      if (hit) resolve(hit.payload); else setTimeout(check, 50);
    };
    check();
  });
  window.addEventListener('vezoror:event', (e) => {
    if (e.detail.event.startsWith('vezoror://')) notices.push(e.detail);
  });
  const me = V.label;
  const out = {};
  // Let the notices of the window's first showing pass.
  await new Promise((r) => setTimeout(r, 300));
  notices.length = 0;
  await V.invoke('window.set_size', { label: me, width: 640, height: 480, unit: 'logical' });
  out.resized = await waitFor('vezoror://window-resized', me);
  out.innerSize = await V.invoke('window.inner_size', { label: me });
  notices.length = 0;
  await V.invoke('window.set_size', { label: me, width: 100, height: 100 });
  out.clamped = await waitFor('vezoror://window-resized', me);
  notices.length = 0;
  await V.invoke('window.set_position', { label: me, x: 50, y: 60, unit: 'physical' });
  out.moved = await waitFor('vezoror://window-moved', me);
  out.outerPosition = await V.invoke('window.outer_position', { label: me });
  await V.invoke('window.set_always_on_top', { label: me, value: true });
  out.onTop = await V.invoke('window.is_always_on_top', { label: me });
  await V.invoke('webview.create', { label: 'ov-tmp', url: 'probe.html?scenario=idle', options: { width: 200, height: 100 } });
  out.listed = await V.invoke('window.list', {});
  await V.invoke('window.close', { label: 'ov-tmp' });
  out.closeRequested = await waitFor('vezoror://window-close-requested', 'ov-tmp');
  out.destroyed = await waitFor('vezoror://window-destroyed', 'ov-tmp');
  out.listedAfter = await V.invoke('window.list', {});
  // A window that was never shown has no window-manager side to ask: it
  // is destroyed at once, after the close notice.
  await V.invoke('webview.create', { label: 'ov-unseen', url: 'probe.html?scenario=idle', options: { visible: false } });
  out.closeUnseen = await attempt('window.close', { label: 'ov-unseen' });
  out.unseenCloseRequested = await waitFor('vezoror://window-close-requested', 'ov-unseen');
  out.unseenDestroyed = await waitFor('vezoror://window-destroyed', 'ov-unseen');
  out.listedAfterUnseen = await V.invoke('window.list', {});
  await V.invoke('window.hide', { label: me });
  out.hiddenVisible = await V.invoke('window.is_visible', { label: me });
  await V.invoke('window.show', { label: me });
  out.shownVisible = await V.invoke('window.is_visible', { label: me });
  report('geometry', out);
}

// One overlay page (ov-s1-o1) tries every event it must not send; the
// control page and the other overlay (ov-s1-o2) tell what reached them.
async function forge() {
  const forged = { forged: true, label: 'ov-s1-o2' };
  window.addEventListener('vezoror:event', async (e) => {
    if (e.detail.event === 'start-forgery') {
      const results = [
        await attempt('event.emit_to', { target: 'control', event: 'vezoror://window-destroyed', payload: forged }),
        await attempt('event.emit', { event: 'vezoror://window-destroyed', payload: forged }),
        await attempt('event.emit_to', { target: 'control', event: 'quit-requested', payload: forged }),
        await attempt('event.emit', { event: 'quit-requested', payload: forged }),
        await attempt('event.emit_to', { target: 'control', event: 'open-settings', payload: forged }),
        await attempt('event.emit_to', { target: 'control', event: 'schedule-alarm', payload: forged }),
        await attempt('event.emit_to', { target: 'ov-s1-o2', event: 'vezoror-config:o2', payload: forged }),
        await attempt('event.emit', { event: 'vezoror-config:o2', payload: forged }),
        await attempt('event.emit', { event: 'vezoror-moved', payload: forged }),
        await attempt('event.emit_to', { target: 'ov-s1-o2', event: 'vezoror-moved', payload: forged }),
        await attempt('event.emit_to', { target: 'control', event: 'vezoror-moved',
          payload: { vezororId: 'o1', x: 10, y: 20 } }),
        // Passes the rules, naming the other overlay: the sender shows who sent it.
        await attempt('event.emit_to', { target: 'control', event: 'vezoror-moved',
          payload: { vezororId: 'o2', x: 777, y: 555 } }),
      ];
      report('forgery', results);
    }
    if (e.detail.event === 'finish') {
      report('seen', seen.filter((s) => s.event !== 'finish' && s.event !== 'start-forgery'));
    }
  });
  report('ready', {});
}

// Windows asked for beyond what the screen's scale lets them be.
async function createBounds() {
  const make = (label, options) =>
    attempt('webview.create', { label, url: 'probe.html?scenario=idle', options: { visible: false, ...options } });
  const out = {
    scale: await V.invoke('window.scale_factor', { label: V.label }),
    wide: await make('ov-wide', { width: 16384, height: 100 }),
    far: await make('ov-far', { x: 32767, y: 0, width: 100, height: 100 }),
    fits: await make('ov-fits', { x: 16383, y: -16383, width: 8192, height: 8192 }),
  };
  out.listed = await V.invoke('window.list', {});
  report('create-bounds', out);
}

function crashLoop() {
  window.addEventListener('vezoror:event', (e) => {
    if (e.detail.event === 'vezoror://window-reloads-stopped' && V.label === 'control') report('stopped', e.detail.payload);
  });
  report('ready', {});
}

// ---- window-manager scenarios: the test works the pointer with xdotool ----
// Our platform modules (WebviewWindow, drag regions) as the web UI has them.
const P = window.probePlatform;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const noticesOf = (name, label) => seen.filter((s) => s.event === name && s.payload && s.payload.label === label).length;
const overlay = (extra) => Object.assign({ transparent: true, decorations: false, alwaysOnTop: true, skipTaskbar: true,
  shadow: false, focus: false }, extra);
const outcome = (w) => new Promise((resolve) => {
  w.once(P.WindowEvent.CREATED, (e) => resolve({ created: e.payload }));
  w.once(P.WindowEvent.CREATION_ERROR, (e) => resolve({ error: e.payload }));
});
const place = async (label) => ({
  outer: await V.invoke('window.outer_position', { label }),
  scale: await V.invoke('window.scale_factor', { label }),
});
function bare(css) {
  const link = document.getElementById('blank');
  if (link) link.remove();
  document.documentElement.style.background = 'transparent';
  document.body.style.cssText = 'margin:0;background:transparent;' + (css || '');
}
function box(css, id) {
  const el = document.createElement('div');
  el.style.cssText = 'position:fixed;' + css;
  if (id) el.id = id;
  document.body.appendChild(el);
  return el;
}
const painted = (kind, data) => requestAnimationFrame(() => requestAnimationFrame(() => report(kind, data || {})));

async function wmLook() {
  const first = await outcome(new P.WebviewWindow('ov-look', overlay({
    url: 'probe.html?scenario=wm-look-overlay', title: 'ov-look', x: 200, y: 150, width: 300, height: 200 })));
  const second = await outcome(new P.WebviewWindow('ov-look', overlay({ url: 'probe.html?scenario=idle' })));
  await sleep(300);
  report('created', { first, second, notices: noticesOf('vezoror://window-created', 'ov-look') });
  document.addEventListener('mousedown', async () => {
    const look = new P.WebviewWindow('ov-look');
    let destroyed = 0;
    await look.once(P.WindowEvent.DESTROYED, () => { destroyed += 1; });
    await look.close();
    await sleep(1000);
    report('closed', { destroyed, notices: noticesOf('vezoror://window-destroyed', 'ov-look'),
      listed: await V.invoke('window.list', {}) });
  }, { once: true });
}

function wmLookOverlay() {
  bare();
  box('left:0;top:0;width:100px;height:100px;background:#ff0000');
  painted('painted');
}

async function wmClick() {
  document.body.style.cssText = 'margin:0;background:#203040;width:100vw;height:100vh';
  let presses = 0;
  document.addEventListener('mousedown', () => {
    presses += 1;
    report('press-' + presses, {});
    if (presses === 1) V.invoke('event.emit_to', { target: 'ov-click', event: 'solid', payload: null });
  });
  await outcome(new P.WebviewWindow('ov-click', overlay({
    url: 'probe.html?scenario=wm-click-overlay', title: 'ov-click', x: 100, y: 100, width: 200, height: 150 })));
}

async function wmClickOverlay() {
  bare('background:#00ff00;width:100vw;height:100vh');
  document.addEventListener('mousedown', () => report('press', {}));
  window.addEventListener('vezoror:event', async (e) => {
    if (e.detail.event !== 'solid') return;
    await V.invoke('set_click_through', { enabled: false });
    painted('through-off');
  });
  await V.invoke('set_click_through', { enabled: true });
  painted('through-on');
}

async function wmDrag() {
  window.addEventListener('vezoror:event', async (e) => {
    if (e.detail.event !== 'probe-moved') return;
    const { outer, scale } = e.detail.payload;
    const made = await outcome(new P.WebviewWindow('ov-again', overlay({ url: 'probe.html?scenario=idle',
      title: 'ov-again', x: outer.x / scale, y: outer.y / scale, width: 120, height: 80 })));
    await sleep(1500);
    report('again', Object.assign({ made }, await place('ov-again')));
  });
  await outcome(new P.WebviewWindow('ov-drag', overlay({
    url: 'probe.html?scenario=wm-drag-overlay', title: 'ov-drag', x: 100, y: 80, width: 300, height: 200 })));
}

function wmDragOverlay() {
  bare();
  const me = V.label;
  const mover = box('left:0;top:0;right:0;bottom:0;background:#3050a0');
  const resizer = box('right:0;bottom:0;width:30px;height:30px;background:#a03050');
  mover.addEventListener('dblclick', () => report('dblclick', {}));
  mover.addEventListener('mousedown', async (e) => {
    report('pressed-' + e.button, {});
    const from = await V.invoke('window.outer_position', { label: me });
    await V.invoke('window.start_dragging', { label: me });
    const now = await place(me);
    // A press that did not move the window was a click.
    if (now.outer.x === from.x && now.outer.y === from.y) return;
    report('dragged', now);
    await V.invoke('event.emit_to', { target: 'control', event: 'probe-moved', payload: now });
  });
  resizer.addEventListener('mousedown', async (e) => {
    e.stopPropagation();
    await V.invoke('window.start_resize_dragging', { label: me, direction: 'SouthEast' });
    report('resized', { size: await V.invoke('window.outer_size', { label: me }) });
  });
  painted('painted');
}

async function wmRegion() {
  await outcome(new P.WebviewWindow('ov-region', overlay({
    url: 'probe.html?scenario=wm-region-overlay', title: 'ov-region', x: 100, y: 80, width: 300, height: 200 })));
}

function wmRegionOverlay() {
  bare('background:#3050a0;width:100vw;height:100vh');
  const bar = box('left:0;top:0;right:0;height:80px;background:#102030');
  bar.setAttribute(P.DRAG_REGION_ATTRIBUTE, '');
  const title = document.createElement('span');
  title.textContent = 'Parlino Vezoror';
  title.style.cssText = 'position:absolute;left:10px;top:10px;width:150px;height:60px;color:#fff';
  const button = document.createElement('button');
  button.textContent = 'B';
  button.style.cssText = 'position:absolute;right:10px;top:10px;width:60px;height:60px';
  bar.append(title, button);
  button.addEventListener('click', () => report('click', {}));
  bar.addEventListener('dblclick', (e) => report('dblclick', { on: e.target === button ? 'button' : 'bar' }));
  P.installDragRegions();
  painted('painted');
}

// A large page whose only change is a small box, as a live control window's
// level meter is.
function wmBehind() {
  document.body.style.cssText = 'margin:0;width:100vw;height:100vh;background:linear-gradient(135deg,#0b1226,#1d2b55)';
  const meter = box('left:40px;top:40px;width:20px;height:20px;contain:strict;background:#22c55e');
  let tick = 0;
  setInterval(() => { tick += 1; meter.style.background = tick % 2 ? '#f43f5e' : '#22c55e'; }, 100);
  window.addEventListener('blur', () => report('blurred', { hasFocus: document.hasFocus() }), { once: true });
  painted('painted');
}

const scenarios = { threads, geometry, 'create-bounds': createBounds, acl, forge, 'crash-loop': crashLoop, 'control-crash-loop': crashLoop, secure, navigate, 'storage-write': storageWrite, 'storage-read': storageRead, hidden,
  second: () => report('ready', {}), processes: () => report('ready', {}), drive: () => {}, idle: () => {},
  'wm-look': wmLook, 'wm-look-overlay': wmLookOverlay, 'wm-click': wmClick, 'wm-click-overlay': wmClickOverlay,
  'wm-drag': wmDrag, 'wm-drag-overlay': wmDragOverlay, 'wm-region': wmRegion, 'wm-region-overlay': wmRegionOverlay,
  'wm-behind': wmBehind };
if (V && scenarios[scenario]) scenarios[scenario]();
)JS";

}  // namespace vezoror::webview::probe
