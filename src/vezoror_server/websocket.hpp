#pragma once

// The WebSocket feed at "/ws": handshake, attach with backlog, the reading
// side on the connection thread and one writer thread per client.

#include "obs_http/request.hpp"
#include "obs_http/url.hpp"
#include "vezoror_server/state.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vezoror::vezoror_server {

struct WsSessionConfig {
  std::chrono::milliseconds read_timeout{20'000};
  std::chrono::milliseconds write_timeout{5'000};
  unsigned max_missed_pings = 2;
};

struct Attached {
  std::uint64_t client_id = 0;
  std::vector<WireFrame> backlog;  // background, configs, history
};

// State lock held by the caller.
Attached attach_ws_client(ServerState& state, const TopicKey& key, ClientSender sender);
void detach_ws_client(ServerState& state, const TopicKey& key, std::uint64_t client_id);

const std::string* websocket_key_header(const obs_http::HttpRequest& request);

// After the router's access checks. Answers refusals itself; a successful
// handshake runs the whole session before it returns.
void handle_websocket_upgrade(const std::shared_ptr<ServerState>& state, obs_http::HttpRequest request,
                              const obs_http::QueryMap& query);

// Everything after the 101 answer: attach, session, detach. Returns when the
// session has ended and its writer thread is joined.
void run_ws_client(const std::shared_ptr<ServerState>& state, const TopicKey& key, obs_http::Socket socket);

}  // namespace vezoror::vezoror_server
