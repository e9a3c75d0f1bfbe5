#pragma once

// The overlay server: the local HTTP/1.1 and WebSocket server from which
// streaming software loads caption pages as browser sources and receives
// caption frames. Plain blocking sockets, one thread per connection.
//
// The process has one running server, reached through the free functions
// below (the commands of the web UI). `ObsServer` is the same server as an
// object of its own, so tests run several at once on free ports with short
// deadlines and a fake LAN probe.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vezoror::vezoror_server {

struct Asset {
  std::string body;
  std::string content_type;
};

// The embedded web files as the server reads them. `path` is relative to the
// web root without a leading slash ("index.html", "assets/app-1a2b.js"); an
// unknown path answers nullopt, never the index page in its place. Called
// from connection threads, so implementations must be thread-safe.
struct ObsFrame;

class VezororAssets {
 public:
  virtual ~VezororAssets() = default;
  virtual std::optional<Asset> get(std::string_view path) = 0;
};

// The answer of `obs_get_server_info` and `obs_set_lan_mode`.
struct ServerInfo {
  std::string bind_host;     // "127.0.0.1" or "0.0.0.0"
  std::string display_host;  // the LAN address in LAN mode when known, else "127.0.0.1"
  std::uint16_t port = 0;
  bool lan_enabled = false;
  std::optional<std::string> lan_token;  // 32 lower-case hex digits while in LAN mode
};

// {"bindHost","displayHost","port","lanEnabled","lanToken"}; lanToken is null
// when absent.
nlohmann::json to_json(const ServerInfo& info);
// The same object with its keys in the order above.
nlohmann::ordered_json to_ordered_json(const ServerInfo& info);

// Answers the machine's LAN address as text, or nullopt when it cannot be
// learned (loopback addresses count as unknown).
using LanProbe = std::function<std::optional<std::string>()>;

// The real probe: a UDP socket connected to `public_address`:80 (no datagram
// is sent) to read which local address the system would use.
inline constexpr std::string_view kLanProbeAddress = "1.1.1.1";
std::optional<std::string> probe_lan_address(std::string_view public_address = kLanProbeAddress);

struct ServerOptions {
  // Whole budget for reading one request head.
  std::chrono::milliseconds request_deadline{10'000};
  // WebSocket sessions: socket read and write time-outs, and how many
  // unanswered pings drop a silent client.
  std::chrono::milliseconds ws_read_timeout{20'000};
  std::chrono::milliseconds ws_write_timeout{5'000};
  unsigned max_missed_pings = 2;
  // How long a rebind retries a port that is still in use.
  std::chrono::milliseconds rebind_window{2'000};
  // Empty: the real probe.
  LanProbe lan_probe;
};

class ObsServer {
 public:
  // Binds 127.0.0.1 on `port`, else `port` + 1.
  static std::expected<std::unique_ptr<ObsServer>, std::string> start(
      std::uint16_t port, std::shared_ptr<VezororAssets> assets, ServerOptions options = {});
  ~ObsServer();  // stops the listener and detaches every WebSocket client
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  // A second start: keeps the listener, uses `port` at the next bind and
  // serves `assets` from now on.
  std::expected<ServerInfo, std::string> restart(std::uint16_t port,
                                                 std::shared_ptr<VezororAssets> assets);
  std::expected<ServerInfo, std::string> server_info();
  std::expected<ServerInfo, std::string> set_lan_mode(bool enabled);
  std::expected<void, std::string> register_topic(const nlohmann::json& topic);
  std::expected<void, std::string> unregister_topic(const std::string& tab_id,
                                                    std::optional<std::string> vezoror_id);
  std::expected<void, std::string> publish_frame(const nlohmann::json& frame);
  // A frame already decoded, so the command decodes it only once.
  std::expected<void, std::string> publish_decoded_frame(ObsFrame frame);

  struct Impl;

 private:
  explicit ObsServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- The process-wide server (the commands of the web UI) ----

// First call: starts the server (loopback mode). Later calls: see
// `ObsServer::restart`. Every other function below answers
// "OBS server is not started yet" until a start has succeeded.
std::expected<ServerInfo, std::string> start_obs_server(std::uint16_t port,
                                                        std::shared_ptr<VezororAssets> assets);
// Same, with deadlines and LAN probe of the caller's choice.
std::expected<ServerInfo, std::string> start_obs_server(std::uint16_t port,
                                                        std::shared_ptr<VezororAssets> assets,
                                                        ServerOptions options);
// `topic`: a TopicRegistration as an object or as an array of 1 to 7 values.
std::expected<void, std::string> obs_register_topic(const nlohmann::json& topic);
std::expected<void, std::string> obs_unregister_topic(const std::string& tab_id,
                                                      std::optional<std::string> vezoror_id);
std::expected<void, std::string> obs_publish_frame(const nlohmann::json& frame);
std::expected<ServerInfo, std::string> obs_set_lan_mode(bool enabled);
std::expected<ServerInfo, std::string> obs_get_server_info();

// Stops the process-wide server and empties its slot, so the port is free
// again; a no-op when none runs. Stops the listener, detaches every
// WebSocket client (close 1001) and waits up to 5 s for connection threads.
// Nothing stops the server by itself at exit: call this before leaving
// the main loop if the port must be free before the process ends.
void stop_obs_server();

}  // namespace vezoror::vezoror_server
