// The benchmarks' peer: one GTK window with one WebKit view whose page runs
// one script. It prints "first paint" once the page has drawn a frame with
// content, then exits (stays open with BARE_STAY set), so launch -> that line
// is the least any WebKitGTK program pays.
//
// With --meter it is the floor of a live control window instead: a window of
// the screen's size whose page shows only a 240x60 waveform and a level bar,
// both redrawn every 85 ms (one PCM block of 4096 samples at 48 kHz), drawn
// without compositing like the application's windows (--composited draws it
// the engine's default way). It stays open until it is ended.
//
// With --captures as well, the meter is fed the way the live control window
// feeds it: two microphone captures side by side (WebKit's mock microphone,
// opened once, on one audio context and one source for both, each capture
// with a worklet of its own sending 4096-sample blocks of 16-bit PCM and their
// level), the first drawn onto the meter and the waveform, the second only
// received, as the session's own capture is.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title></head>
<body><div id="root"></div><script>
document.getElementById('root').textContent = 'Ready';
requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.bench.postMessage('painted'), 0));
</script></body></html>)HTML";

constexpr const char* meter_page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare meter</title><style>
html, body { margin: 0; height: 100%; background: #050a1c; }
.meter { margin: 40px; inline-size: 457px; block-size: 10px; border-radius: 999px; overflow: hidden;
  background: rgb(244 63 94 / 0.22); }
.fill { block-size: 100%; inline-size: 0; background: linear-gradient(to right, #f43f5e, #22c55e); }
canvas { margin-inline: 40px; inline-size: 537px; block-size: 60px; border-radius: 10px; background: #0206178c; }
</style></head>
<body><div class="meter"><div class="fill" id="fill"></div></div><canvas id="wave" width="240" height="60"></canvas><script>
const fill = document.getElementById('fill');
const wave = document.getElementById('wave').getContext('2d');
let block = 0;
setInterval(() => {
  block += 1;
  const level = (Math.sin(block / 5) + 1) / 2;
  fill.style.setProperty('inline-size', `${level * 100}%`);
  wave.clearRect(0, 0, 240, 60);
  wave.strokeStyle = '#22d3ee';
  wave.lineWidth = 2;
  wave.beginPath();
  for (let x = 0; x < 240; x += 1) {
    const y = 30 - Math.sin(x / 6 + block) * 28 * level;
    if (x === 0) wave.moveTo(x, y); else wave.lineTo(x, y);
  }
  wave.stroke();
}, 85);
requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.bench.postMessage('painted'), 0));
</script></body></html>)HTML";

// The same captures as the application's (one audio context, created with no
// options, and one microphone and source for both; each worklet's output left
// unconnected), with the meter drawn from the first capture's blocks.
constexpr const char* captures_page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare captures</title><style>
html, body { margin: 0; height: 100%; background: #050a1c; }
.meter { margin: 40px; inline-size: 457px; block-size: 10px; border-radius: 999px; overflow: hidden;
  background: rgb(244 63 94 / 0.22); contain: strict; }
.fill { block-size: 100%; inline-size: 0; background: linear-gradient(to right, #f43f5e, #22c55e); }
canvas { margin-inline: 40px; inline-size: 537px; block-size: 60px; border-radius: 10px; background: #0206178c; }
</style></head>
<body><div class="meter"><div class="fill" id="fill"></div></div><canvas id="wave" width="240" height="60"></canvas><script>
const worklet = `
class Pcm extends AudioWorkletProcessor {
  constructor() { super(); this.buffer = new Float32Array(4096); this.index = 0; this.sum = 0;
    this.port.postMessage({ type: 'recording-started', sampleRate }); }
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    for (let i = 0; i < channel.length; i++) {
      const s = Math.max(-1, Math.min(1, channel[i] || 0));
      this.sum += Math.abs(s); this.buffer[this.index++] = s;
      if (this.index === 4096) {
        const pcm = new Int16Array(4096);
        for (let j = 0; j < 4096; j++) pcm[j] = this.buffer[j] < 0 ? this.buffer[j] * 0x8000 : this.buffer[j] * 0x7fff;
        this.port.postMessage({ type: 'audio-data', buffer: pcm.buffer, samples: 4096, level: this.sum / 4096 }, [pcm.buffer]);
        this.index = 0; this.sum = 0;
      }
    }
    return true;
  }
}
registerProcessor('bench-pcm', Pcm);`;
const moduleUrl = URL.createObjectURL(new Blob([worklet], { type: 'application/javascript' }));
const fill = document.getElementById('fill');
const wave = document.getElementById('wave').getContext('2d');
const draw = (data) => {
  fill.style.setProperty('inline-size', `${Math.min(1, data.level) * 100}%`);
  const samples = new Int16Array(data.buffer);
  wave.clearRect(0, 0, 240, 60);
  wave.strokeStyle = '#22d3ee';
  wave.lineWidth = 2;
  wave.beginPath();
  const step = Math.max(1, Math.floor(samples.length / 240));
  for (let x = 0; x < 240; x += 1) {
    const y = 30 - ((samples[x * step] || 0) / 32768) * 30;
    if (x === 0) wave.moveTo(x, y); else wave.lineTo(x, y);
  }
  wave.stroke();
};
let received = 0;
const context = new AudioContext();
const loaded = context.audioWorklet.addModule(moduleUrl);
const microphone = navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => context.createMediaStreamSource(stream));
async function capture(onBlock) {
  const source = await microphone;
  await loaded;
  const node = new AudioWorkletNode(context, 'bench-pcm');
  node.port.onmessage = (event) => { if (event.data.type === 'audio-data') { received += 1; onBlock(event.data); } };
  source.connect(node);
}
Promise.all([capture(draw), capture(() => {})]).then(
  () => window.webkit.messageHandlers.bench.postMessage('painted'),
  (error) => window.webkit.messageHandlers.bench.postMessage('failed: ' + error));
</script></body></html>)HTML";

bool stay = false;

gboolean permission_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void painted_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    g_autofree char* said = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (std::strncmp(said, "failed", 6) == 0) {
        std::fprintf(stderr, "bare_webview: the captures did not start (%s)\n", said);
        gtk_main_quit();
        return;
    }
    std::puts("first paint");
    std::fflush(stdout);
    // Kept open for a reading of its memory when asked.
    if (!stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool meter = false;
    bool composited = false;
    bool captures = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--meter") == 0) meter = true;
        if (std::strcmp(argv[i], "--composited") == 0) composited = true;
        if (std::strcmp(argv[i], "--captures") == 0) captures = meter = true;
    }
    stay = meter || g_getenv("BARE_STAY") != nullptr;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(painted_cb), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (meter) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
        gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
        gtk_window_maximize(GTK_WINDOW(window));
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    }
    WebKitSettings* settings = webkit_settings_new();
    if (meter && !composited)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (captures) {
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webaudio(settings, TRUE);
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "permission-request", G_CALLBACK(permission_cb), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Microphone capture and audio worklets need a secure origin.
    if (captures)
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), captures_page, "https://bench.localhost/");
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), meter ? meter_page : page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
