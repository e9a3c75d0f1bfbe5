#pragma once

// Binding, the accept loop with its connection cap, connection threads and
// the stop of a listener.

#include "obs_http/socket.hpp"
#include "vezoror_server/state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vezoror::vezoror_server {

inline constexpr int kListenBacklog = 128;
inline constexpr unsigned kMaxConnections = 128;
inline constexpr std::chrono::milliseconds kBindRetryPause{25};
inline constexpr std::chrono::milliseconds kAcceptErrorPause{50};
inline constexpr std::chrono::milliseconds kWakeTimeout{1'000};
inline constexpr std::chrono::milliseconds kBusyWriteTimeout{200};

// The refusal the listener writes itself when kMaxConnections are served.
inline constexpr std::string_view kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 4\r\nConnection: close\r\n\r\nBusy";

using ActiveConnections = std::shared_ptr<std::atomic<unsigned>>;

struct ListenerHandle {
  sockaddr_storage address{};
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::thread thread;
};

struct BoundSocket {
  obs_http::Socket socket;
  sockaddr_storage address{};
  std::uint16_t port = 0;
};

// Tries each port in turn; "address in use" is retried every 25 ms until
// `retry_window` has passed for that port. The error is the last failure.
std::expected<BoundSocket, std::string> bind_first_free(const std::string& host,
                                                        const std::vector<std::uint16_t>& ports,
                                                        std::chrono::milliseconds retry_window);

ListenerHandle start_listener(BoundSocket bound, std::shared_ptr<ServerState> state);
void stop_listener(ListenerHandle handle);

void accept_loop(obs_http::Socket listener, std::shared_ptr<ServerState> state,
                 std::shared_ptr<std::atomic<bool>> stop_flag, ActiveConnections active);
// `guard` is a duplicate of the connection's descriptor registered in
// `state->live`; the thread closes it last.
void serve_connection(ActiveConnections active, obs_http::Socket connection, obs_http::Socket guard,
                      std::shared_ptr<ServerState> state);

// 16 random bytes with the version-4 and variant bits, as 32 hex digits.
std::string new_lan_token();

}  // namespace vezoror::vezoror_server
