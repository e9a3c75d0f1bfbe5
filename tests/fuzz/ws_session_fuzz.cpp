// A WebSocket session fed arbitrary client bytes over a socket pair: it must
// end (never hang), and everything it writes must be well-formed server
// frames with a close frame, if any, last.

#include "obs_http/socket.hpp"
#include "vezoror_server/topics.hpp"
#include "vezoror_server/websocket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

using namespace vezoror;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<vezoror_server::ServerState> make_state() {
  auto state = std::make_shared<vezoror_server::ServerState>();
  state->read_timeout = 5ms;
  state->write_timeout = 50ms;
  nlohmann::json frame{{"tabId", "t"}, {"type", "translation"}, {"resultId", "r"}};
  (void)vezoror_server::publish_frame_locked(*state, *vezoror_server::decode_frame(frame));
  return state;
}

void check_server_frames(const std::string& out) {
  std::size_t at = 0;
  bool closed = false;
  while (at < out.size()) {
    if (closed) std::abort();  // nothing may follow a close frame
    if (out.size() - at < 2) std::abort();
    const auto b0 = static_cast<unsigned char>(out[at]);
    const auto b1 = static_cast<unsigned char>(out[at + 1]);
    if ((b0 & 0xF0) != 0x80 || (b1 & 0x80) != 0) std::abort();  // FIN, no RSV, unmasked
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126) {
      header = 4;
      length = (static_cast<unsigned char>(out[at + 2]) << 8) | static_cast<unsigned char>(out[at + 3]);
    } else if (length == 127) {
      std::abort();  // nothing this large is sent in these runs
    }
    if (out.size() - at < header + length) std::abort();
    if ((b0 & 0x0F) == 0x8) {
      if (length != 0 && length != 2) std::abort();
      closed = true;
    }
    at += header + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto state = make_state();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int client = fds[0];
  std::thread session([&] {
    vezoror_server::run_ws_client(state, vezoror_server::TopicKey{"t", std::nullopt}, obs_http::Socket(fds[1]));
  });
  std::size_t sent = 0;
  std::string out;
  char buffer[4096];
  // Feed and read in turns so neither side's buffer fills up.
  for (;;) {
    if (sent < size) {
      const ssize_t n = ::send(client, data + sent, std::min<std::size_t>(size - sent, 4096), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN) sent = size;
      if (sent == size) ::shutdown(client, SHUT_WR);
    }
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  session.join();
  ::close(client);
  check_server_frames(out);
  return 0;
}
