/*
 * Runs the caption server behind two entrances: ObsServer objects, and free functions that share
 * one process-wide slot. Each ObsServer keeps an Impl, which binds the port, starts the listener
 * and fills in the shared state that connection threads read. Frames are decoded first and then go
 * through fan_out to the clients. Locks are taken in the order slot, runtime, state; a call that
 * reverses it can deadlock.
 */
#include "vezoror_server/server.hpp"

#include "vezoror_server/listener.hpp"
#include "vezoror_server/state.hpp"
#include "vezoror_server/topics.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vezoror::vezoror_server {

namespace {

constexpr const char* kNotStarted = "OBS server is not started yet";
// How long a stop waits for connection threads once their sockets are shut.
constexpr std::chrono::milliseconds kStopWait{5'000};

// Port 65535 has no successor: adding 1 and casting back to 16 bits would give 0, which asks the
// kernel for any free port. 8080 gives 8080 and 8081.
std::vector<std::uint16_t> ports_to_try(std::uint16_t requested) {
  if (requested == 65535) return {requested};
  return {requested, static_cast<std::uint16_t>(requested + 1)};
}

}  // namespace

std::string display_host(const ServerState& state) {
  if (state.lan_enabled && state.lan_ip) return *state.lan_ip;
  return "127.0.0.1";
}

ServerInfo server_info_locked(const ServerState& state) {
  // Filled by position, and the first two are both strings: reordering those fields in ServerInfo
  // would swap them without a compile error.
  return ServerInfo{state.bind_host, display_host(state), state.port, state.lan_enabled, state.lan_token};
}

nlohmann::ordered_json to_ordered_json(const ServerInfo& info) {
  nlohmann::ordered_json out;
  out["bindHost"] = info.bind_host;
  out["displayHost"] = info.display_host;
  out["port"] = info.port;
  out["lanEnabled"] = info.lan_enabled;
  out["lanToken"] = info.lan_token ? nlohmann::ordered_json(*info.lan_token) : nlohmann::ordered_json(nullptr);
  return out;
}

// This json type sorts its keys, so lanEnabled and lanToken come before port whatever the order
// written here.
nlohmann::json to_json(const ServerInfo& info) {
  return nlohmann::json{{"bindHost", info.bind_host},
                        {"displayHost", info.display_host},
                        {"port", info.port},
                        {"lanEnabled", info.lan_enabled},
                        {"lanToken", info.lan_token ? nlohmann::json(*info.lan_token) : nlohmann::json(nullptr)}};
}

std::optional<std::string> probe_lan_address(std::string_view public_address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  const std::string address(public_address);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a UDP socket only picks the route; no datagram is sent.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, address.c_str(), &target.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const auto host = ntohl(local.sin_addr.s_addr);
    if ((host >> 24) != 127 && host != 0) {
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) answer = text;
    }
  }
  ::close(fd);
  return answer;
}

// The runtime: the listener and the requested port under the runtime lock;
// the shared state under its own lock, taken second.
struct ObsServer::Impl {
  std::mutex runtime_mutex;
  std::optional<ListenerHandle> listener;
  std::shared_ptr<ServerState> state;
  // What the caller asked for, while state->port is what was bound. If 8080 was taken and 8081
  // serves, the next bind tries 8080 first again.
  std::uint16_t requested_port = 0;
  ServerOptions options;
  Fanout fanout;  // under the runtime lock; reused so its lists keep their room

  // Runtime lock held. The state lock only around taking the clients and
  // around removing the ones that could not take their frame, not while
  // every writer is woken.
  template <class Body>
  std::expected<void, std::string> fan_out(Body&& body) {
    // An error from the body does not return early: whatever it gathered is still offered, and the
    // fanout is cleared either way so the next call starts empty.
    std::expected<void, std::string> outcome;
    {
      std::lock_guard state_lock(state->mutex);
      outcome = body(*state, fanout);
    }
    fanout.offer();
    if (fanout.has_refused()) {
      std::lock_guard state_lock(state->mutex);
      fanout.remove_refused_locked(*state);
    }
    fanout.clear();
    return outcome;
  }

  // The listener goes first, then the clients lose their senders, then the sockets are shut and
  // their threads awaited. No runtime lock is taken, so no other call may still be running on this
  // object.
  ~Impl() {
    if (listener) stop_listener(std::move(*listener));
    detach_all_clients();
    state->live.shutdown_all_and_wait(kStopWait);
  }

  // Takes the state lock itself, so it must not be called with that lock held. Topics stay
  // registered with their history; only the senders go.
  void detach_all_clients() {
    std::lock_guard lock(state->mutex);
    for (auto& [key, topic] : state->topics) topic.clients.clear();
  }

  // Runtime lock held by the caller.
  std::expected<std::uint16_t, std::string> bind(bool lan_mode) {
    detach_all_clients();
    // A first bind gets no retry time. After stopping its own listener, the rebind window covers a
    // port that is not free yet.
    std::chrono::milliseconds window{0};
    if (listener) {
      stop_listener(std::move(*listener));
      // A moved-from optional still holds a value. Without the reset, a failed bind below would
      // leave a stopped listener that set_lan_mode and the destructor take for a running one.
      listener.reset();
      window = options.rebind_window;
    }
    const std::string host = lan_mode ? "0.0.0.0" : "127.0.0.1";
    const auto ports = ports_to_try(requested_port);
    auto bound = bind_first_free(host, ports, window);
    if (!bound) {
      return std::unexpected(
          fmt::format("failed to bind OBS server at {}:{} or {}: {}", host, ports.front(), ports.back(), bound.error()));
    }
    std::optional<std::string> lan_ip;
    if (lan_mode) lan_ip = options.lan_probe ? options.lan_probe() : probe_lan_address();
    const std::uint16_t port = bound->port;
    {
      // Before the thread starts, so the first request already sees the
      // new port and mode.
      std::lock_guard lock(state->mutex);
      state->port = port;
      state->bind_host = host;
      state->lan_enabled = lan_mode;
      // Every LAN bind makes a new token, so links that carry an earlier one stop matching and
      // must be handed out again.
      state->lan_token = lan_mode ? std::optional(new_lan_token()) : std::nullopt;
      state->lan_ip = lan_mode ? lan_ip : std::nullopt;
    }
    listener = start_listener(std::move(*bound), state);
    return port;
  }

  ServerInfo info() {
    std::lock_guard lock(state->mutex);
    return server_info_locked(*state);
  }
};

ObsServer::ObsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it; the shutdown itself is
// in ~Impl.
ObsServer::~ObsServer() = default;

std::expected<std::unique_ptr<ObsServer>, std::string> ObsServer::start(std::uint16_t port,
                                                                        std::shared_ptr<VezororAssets> assets,
                                                                        ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::make_shared<ServerState>();
  impl->state->assets = std::move(assets);
  impl->state->read_timeout = options.ws_read_timeout;
  impl->state->write_timeout = options.ws_write_timeout;
  impl->state->max_missed_pings = options.max_missed_pings;
  impl->state->request_deadline = options.request_deadline;
  impl->requested_port = port;
  impl->options = std::move(options);
  // Declared after impl, so on a failed start the lock is released before the Impl and its mutex
  // are destroyed.
  std::lock_guard lock(impl->runtime_mutex);
  if (auto bound = impl->bind(false); !bound) return std::unexpected(bound.error());
  return std::unique_ptr<ObsServer>(new ObsServer(std::move(impl)));
}

// A running listener is not moved: with 8080 bound, restart(9000) still reports 8080, and 9000 is
// tried at the next rebind. Requests in progress keep the assets pointer they copied.
std::expected<ServerInfo, std::string> ObsServer::restart(std::uint16_t port, std::shared_ptr<VezororAssets> assets) {
  std::lock_guard lock(impl_->runtime_mutex);
  impl_->requested_port = port;
  {
    std::lock_guard state_lock(impl_->state->mutex);
    impl_->state->assets = std::move(assets);
  }
  return impl_->info();
}

std::expected<ServerInfo, std::string> ObsServer::server_info() {
  std::lock_guard lock(impl_->runtime_mutex);
  return impl_->info();
}

std::expected<ServerInfo, std::string> ObsServer::set_lan_mode(bool enabled) {
  std::lock_guard lock(impl_->runtime_mutex);
  bool same = false;
  {
    std::lock_guard state_lock(impl_->state->mutex);
    // LAN mode with no known address does not count as the same, so asking for it again rebinds
    // and repeats the probe. Otherwise a rebind is avoided, since it cuts every client.
    same = impl_->state->lan_enabled == enabled && (!enabled || impl_->state->lan_ip.has_value());
  }
  // After a failed rebind nothing listens although the state still shows
  // the old mode: bind again rather than report a dead server as running.
  if (same && impl_->listener) return impl_->info();
  if (auto bound = impl_->bind(enabled); !bound) return std::unexpected(bound.error());
  return impl_->info();
}

std::expected<void, std::string> ObsServer::register_topic(const nlohmann::json& topic) {
  auto registration = decode_registration(topic);
  if (!registration) return std::unexpected(registration.error());
  std::lock_guard lock(impl_->runtime_mutex);
  std::lock_guard state_lock(impl_->state->mutex);
  return register_topic_locked(*impl_->state, *registration);
}

std::expected<void, std::string> ObsServer::unregister_topic(const std::string& tab_id,
                                                             std::optional<std::string> vezoror_id) {
  std::lock_guard lock(impl_->runtime_mutex);
  return impl_->fan_out([&](ServerState& state, Fanout& fanout) {
    return unregister_topic_locked(state, tab_id, vezoror_id, fanout);
  });
}

std::expected<void, std::string> ObsServer::publish_frame(const nlohmann::json& frame) {
  auto decoded = decode_frame(frame);
  if (!decoded) return std::unexpected(decoded.error());
  return publish_decoded_frame(std::move(*decoded));
}

std::expected<void, std::string> ObsServer::publish_decoded_frame(ObsFrame frame) {
  std::lock_guard lock(impl_->runtime_mutex);
  return impl_->fan_out([&](ServerState& state, Fanout& fanout) {
    // fan_out calls the body exactly once, which is what allows the frame to be moved out here.
    return publish_frame_locked(state, std::move(frame), fanout);
  });
}

// ---- the process-wide slot ----

namespace {

std::mutex slot_mutex;
// Never destroyed: a stop from a static destructor at exit could run after
// the logger is gone; the kernel frees the port when the process ends, and
// stop_obs_server() stops it earlier when asked.
std::unique_ptr<ObsServer>& slot = *new std::unique_ptr<ObsServer>();

// The slot lock is held for the whole call, so the server cannot be stopped under f, and f must
// not call these free functions or it would deadlock. f has to return an expected with a string
// error, to match the answer for an empty slot.
template <class F>
auto with_server(F&& f) -> decltype(f(std::declval<ObsServer&>())) {
  std::lock_guard lock(slot_mutex);
  if (!slot) return std::unexpected(std::string(kNotStarted));
  return f(*slot);
}

}  // namespace

std::expected<ServerInfo, std::string> start_obs_server(std::uint16_t port, std::shared_ptr<VezororAssets> assets,
                                                        ServerOptions options) {
  std::lock_guard lock(slot_mutex);
  // With a server running the options are ignored; they count only for a start that fills the
  // slot. A failed start leaves it empty, so the next call tries afresh.
  if (slot) return slot->restart(port, std::move(assets));
  auto started = ObsServer::start(port, std::move(assets), std::move(options));
  if (!started) return std::unexpected(started.error());
  slot = std::move(*started);
  return slot->server_info();
}

std::expected<ServerInfo, std::string> start_obs_server(std::uint16_t port, std::shared_ptr<VezororAssets> assets) {
  return start_obs_server(port, std::move(assets), ServerOptions{});
}

std::expected<void, std::string> obs_register_topic(const nlohmann::json& topic) {
  // The registration's shape is checked before the server is looked at.
  if (auto decoded = decode_registration(topic); !decoded) return std::unexpected(decoded.error());
  return with_server([&](ObsServer& s) { return s.register_topic(topic); });
}

std::expected<void, std::string> obs_unregister_topic(const std::string& tab_id, std::optional<std::string> vezoror_id) {
  return with_server([&](ObsServer& s) { return s.unregister_topic(tab_id, std::move(vezoror_id)); });
}

std::expected<void, std::string> obs_publish_frame(const nlohmann::json& frame) {
  // A malformed frame answers its decoding error even with no server.
  auto decoded = decode_frame(frame);
  if (!decoded) return std::unexpected(decoded.error());
  return with_server([&](ObsServer& s) { return s.publish_decoded_frame(std::move(*decoded)); });
}

std::expected<ServerInfo, std::string> obs_set_lan_mode(bool enabled) {
  return with_server([&](ObsServer& s) { return s.set_lan_mode(enabled); });
}

std::expected<ServerInfo, std::string> obs_get_server_info() {
  return with_server([](ObsServer& s) { return s.server_info(); });
}

void stop_obs_server() {
  // Destroyed after the inner block has released the slot lock, so the wait for connection threads
  // does not block other commands. Moving leaves the slot null, and a new start may begin
  // meanwhile.
  std::unique_ptr<ObsServer> stopping;
  {
    std::lock_guard lock(slot_mutex);
    stopping = std::move(slot);
  }
}

}  // namespace vezoror::vezoror_server
