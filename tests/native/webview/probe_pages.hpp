#pragma once

// The fixture pages of the probe: one HTML page whose script runs the
// scenario named in its query and reports back through `probe_report`.

#include <string_view>

namespace vezoror::webview::probe {

inline constexpr std::string_view page_html = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" crossorigin src="/probe.js"></script>
</head><body><a id="blank" href="https://blocked.example/" target="_blank">out</a></body></html>
)HTML";

inline constexpr std::string_view worklet_js = R"JS(
class Silence extends AudioWorkletProcessor { process() { return true; } }
registerProcessor('probe-silence', Silence);
)JS";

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
  seen.push({ event: e.detail.event, payload: e.detail.payload });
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
  await V.invoke('window.hide', { label: me });
  out.hiddenVisible = await V.invoke('window.is_visible', { label: me });
  await V.invoke('window.show', { label: me });
  out.shownVisible = await V.invoke('window.is_visible', { label: me });
  report('geometry', out);
}

const scenarios = { threads, geometry, acl, secure, navigate, 'storage-write': storageWrite, 'storage-read': storageRead, hidden,
  second: () => report('ready', {}), drive: () => {} };
if (V && scenarios[scenario]) scenarios[scenario]();
)JS";

}  // namespace vezoror::webview::probe
