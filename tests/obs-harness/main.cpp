// Test-only driver of the real overlay server: starts it on a chosen port
// and applies one JSON command per line of standard input, answering one
// JSON line each on standard output. Lets scripts, browsers and benchmarks
// drive the server without the desktop application.
//
//   obs_harness [--port N] [--lan-ip A.B.C.D] [--assets DIR | --embedded]
//               [--ws-read-timeout-ms N] [--ws-write-timeout-ms N]
//               [--request-deadline-ms N]
//
// Without --assets or --embedded the pages are a built-in test page that logs
// every frame; --assets serves the files of a directory; --embedded serves
// the web UI built into the application, looked up as the application does.
//
// First line out: {"ok":true,"result":<server info>} once listening.
// Commands: {"cmd":"register","topic":<registration>}
//           {"cmd":"unregister","tabId":"t","vezororId":"o"|null}
//           {"cmd":"publish","frame":<frame>}
//           {"cmd":"publish_many","frame":<frame>,"count":N,"key":"seq",
//            "start":0,"pauseUs":0}
//           {"cmd":"lan","enabled":true|false}
//           {"cmd":"info"}
// End of input stops the server and exits 0.

#include "vezoror_server/embedded_assets.hpp"
#include "vezoror_server/server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
namespace vs = vezoror::vezoror_server;

// A page that shows every frame it receives over the feed, standing in for
// the web UI's browser-source page.
constexpr const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>harness page</title></head>
<body><pre id="log"></pre><script>
window.frames_received = [];
window.feed_state = 'connecting';
const parts = location.pathname.split('/').filter(Boolean);
const params = new URLSearchParams(location.search);
const query = new URLSearchParams({ tab: decodeURIComponent(parts[1] || '') });
if (parts[2] === 'vezoror' && parts[3]) query.set('vezoror', decodeURIComponent(parts[3]));
if (params.get('t')) query.set('t', params.get('t'));
const socket = new WebSocket('ws://' + location.host + '/ws?' + query.toString());
socket.onopen = () => { window.feed_state = 'open'; };
socket.onclose = (e) => { window.feed_state = 'closed:' + e.code; };
socket.onmessage = (e) => {
  const frame = JSON.parse(e.data);
  window.frames_received.push(frame);
  document.getElementById('log').textContent += e.data + '\n';
};
</script></body></html>
)";

class HarnessAssets final : public vs::VezororAssets {
 public:
  explicit HarnessAssets(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  std::optional<vs::Asset> get(std::string_view path) override {
    if (!root_) {
      if (path == "index.html") return vs::Asset{kTestPage, "text/html"};
      return std::nullopt;
    }
    // The router has already refused ".." and every unusual character.
    std::ifstream in(*root_ / std::string(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream body;
    body << in.rdbuf();
    return vs::Asset{body.str(), "application/octet-stream"};
  }

 private:
  std::optional<std::filesystem::path> root_;
};

json answer(const std::expected<void, std::string>& r) {
  return r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error()}};
}

json answer(const std::expected<vs::ServerInfo, std::string>& r) {
  return r ? json{{"ok", true}, {"result", vs::to_json(*r)}} : json{{"ok", false}, {"error", r.error()}};
}

json run(const json& command) {
  const std::string cmd = command.value("cmd", "");
  if (cmd == "register") return answer(vs::obs_register_topic(command.value("topic", json())));
  if (cmd == "unregister") {
    std::optional<std::string> vezoror;
    if (command.contains("vezororId") && command["vezororId"].is_string()) vezoror = command["vezororId"];
    return answer(vs::obs_unregister_topic(command.value("tabId", ""), vezoror));
  }
  if (cmd == "publish") return answer(vs::obs_publish_frame(command.value("frame", json())));
  if (cmd == "publish_many") {
    // For load tests: many frames without one stdin round trip each; each
    // frame gets its sequence number and its send time in microseconds.
    json frame = command.value("frame", json::object());
    const int count = command.value("count", 0);
    const std::string key = command.value("key", "seq");
    const int pause_us = command.value("pauseUs", 0);
    const int first = command.value("start", 0);
    for (int i = first; i < first + count; ++i) {
      frame[key] = i;
      frame["sentUs"] = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
      if (auto r = vs::obs_publish_frame(frame); !r) return answer(r);
      if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
    return json{{"ok", true}};
  }
  if (cmd == "lan") return answer(vs::obs_set_lan_mode(command.value("enabled", false)));
  if (cmd == "info") return answer(vs::obs_get_server_info());
  return json{{"ok", false}, {"error", "unknown command '" + cmd + "'"}};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> assets_root;
  bool embedded = false;
  vs::ServerOptions options;
  std::optional<std::string> lan_ip;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--embedded") {
      embedded = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "flag " << flag << " needs a value\n";
      return 2;
    }
    const std::string value = argv[i + 1];
    if (flag == "--port") port = static_cast<std::uint16_t>(std::stoi(value));
    else if (flag == "--lan-ip") lan_ip = value;
    else if (flag == "--assets") assets_root = value;
    else if (flag == "--ws-read-timeout-ms") options.ws_read_timeout = std::chrono::milliseconds(std::stoi(value));
    else if (flag == "--ws-write-timeout-ms") options.ws_write_timeout = std::chrono::milliseconds(std::stoi(value));
    else if (flag == "--request-deadline-ms") options.request_deadline = std::chrono::milliseconds(std::stoi(value));
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (lan_ip) options.lan_probe = [lan_ip] { return lan_ip; };
  if (embedded && assets_root) {
    std::cerr << "--assets and --embedded exclude each other\n";
    return 2;
  }

  std::shared_ptr<vs::VezororAssets> assets;
  if (embedded) assets = std::make_shared<vs::EmbeddedAssets>();
  else assets = std::make_shared<HarnessAssets>(assets_root);
  const auto started = vs::start_obs_server(port, std::move(assets), std::move(options));
  std::cout << answer(started).dump() << std::endl;
  if (!started) return 1;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json reply;
    try {
      reply = run(json::parse(line));
    } catch (const std::exception& e) {
      reply = json{{"ok", false}, {"error", e.what()}};
    }
    std::cout << reply.dump() << std::endl;
  }
  vs::stop_obs_server();
  return 0;
}
