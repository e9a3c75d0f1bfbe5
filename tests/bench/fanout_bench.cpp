// Fan-out benchmark: frames per second, deliveries per second and publish ->
// receive latency with 1, 16 and 128 clients, for the overlay server
// (through its stdin harness) and for a minimal Node `ws` peer doing the same
// job, measured in one run with the same load client.
//
//   fanout_bench --harness <obs_harness> --peer <ws-peer-server.mjs>
//                [--node node] [--threads N] [--clients 1,16,128]
//                [--frames 2000] [--batch 16] [--paced 300] [--pace-ms 5]
//                [--only vezoror|peer]
//
// The clients are plain sockets on a few epoll threads: they read frame
// headers, skip payloads (a server's frames are never masked) and look into
// a payload only for its send stamp in the latency run, so the load client
// costs little beside the server it measures. Not part of the test pass;
// `make bench` builds and runs it.

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kText = "Guten Abend und herzlich willkommen zur heutigen Veranstaltung.";
// A batch that every client must see before the next one is published. The
// server drops a client that falls 32 frames behind, so unpaced bursts would
// measure how fast the clients read, not how fast the server sends.
constexpr auto kBatchDeadline = std::chrono::seconds(20);

std::int64_t now_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "fanout_bench: " << what << "\n";
  std::exit(1);
}

// A server under test: a child process driven by one JSON line per command.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    const json ready = read_line();
    if (!ready.value("ok", false)) fail("server did not start: " + ready.dump());
    port_ = ready["result"]["port"].get<std::uint16_t>();
  }
  ~ServerProcess() {
    if (to_) std::fclose(to_);  // end of input stops the server
    if (from_) std::fclose(from_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }

  json send(const json& command) {
    const std::string line = command.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fflush(to_);
    json reply = read_line();
    if (!reply.value("ok", false)) fail("command failed: " + reply.dump());
    return reply;
  }

 private:
  json read_line() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (line.empty()) fail("server ended its output");
    return json::parse(line);
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::uint16_t port_ = 0;
};

// One WebSocket client, owned by one event thread once it is open.
struct Client {
  int fd = -1;
  std::vector<char> buffer;  // unparsed bytes [0, filled)
  std::size_t filled = 0;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> closed{false};
  std::vector<std::int64_t> latencies_us;  // in the latency run only
};

// Completion of the current step, shared by the event threads and the
// driver: a client is done with a step once it has seen `target` frames or
// has closed.
struct Progress {
  std::atomic<std::uint64_t> target{0};
  std::atomic<bool> stamp{false};
  std::mutex mutex;
  std::condition_variable changed;

  void note() {
    std::lock_guard lock(mutex);
    changed.notify_one();
  }
};

std::string handshake_request(std::uint16_t port) {
  return "GET /ws?tab=bench&vezoror=o1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

// Blocking connect and handshake; afterwards the socket is non-blocking.
std::unique_ptr<Client> open_client(std::uint16_t port) {
  auto client = std::make_unique<Client>();
  client->buffer.resize(1 << 18);
  client->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(client->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect failed");
  const std::string request = handshake_request(port);
  if (::send(client->fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    fail("handshake send failed");
  }
  std::string head;
  char chunk[4096];
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(client->fd, chunk, sizeof chunk, 0);
    if (n <= 0) fail("handshake answer missing");
    head.append(chunk, static_cast<std::size_t>(n));
  }
  if (head.rfind("HTTP/1.1 101", 0) != 0) fail("handshake refused: " + head.substr(0, head.find('\r')));
  // Frames may follow the head in the same read.
  const std::size_t rest = head.size() - (end + 4);
  std::memcpy(client->buffer.data(), head.data() + end + 4, rest);
  client->filled = rest;
  ::fcntl(client->fd, F_SETFL, ::fcntl(client->fd, F_GETFL) | O_NONBLOCK);
  return client;
}

// Parses the complete frames in the buffer. False when the stream ended
// (a close frame or a protocol fault).
bool parse_frames(Client& c, Progress& progress) {
  std::size_t at = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.buffer.data());
  bool open = true;
  while (open && c.filled - at >= 2) {
    const unsigned opcode = bytes[at] & 0x0F;
    std::uint64_t length = bytes[at + 1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (c.filled - at < 4) break;
      length = (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
      header = 4;
    } else if (length == 127) {
      if (c.filled - at < 10) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[at + 2 + i];
      header = 10;
    }
    if (length > c.buffer.size() - header) return false;  // more than the bench ever sends
    if (c.filled - at < header + length) break;
    const char* payload = c.buffer.data() + at + header;
    if (opcode == 0x1) {
      if (progress.stamp.load(std::memory_order_relaxed)) {
        static constexpr std::string_view key = "\"sentUs\":";
        const void* found = ::memmem(payload, length, key.data(), key.size());
        if (found) {
          const std::int64_t sent = std::strtoll(static_cast<const char*>(found) + key.size(), nullptr, 10);
          c.latencies_us.push_back(now_us() - sent);
        }
      }
      const auto seen = c.frames.fetch_add(1, std::memory_order_release) + 1;
      if (seen == progress.target.load(std::memory_order_acquire)) progress.note();
    } else if (opcode == 0x9) {
      // A pong with a zero mask key, so the payload goes out as it came.
      std::string pong{static_cast<char>(0x8A), static_cast<char>(0x80 | length), 0, 0, 0, 0};
      pong.append(payload, length);
      (void)::send(c.fd, pong.data(), pong.size(), MSG_NOSIGNAL);
    } else if (opcode == 0x8) {
      open = false;
    }
    at += header + length;
  }
  std::memmove(c.buffer.data(), c.buffer.data() + at, c.filled - at);
  c.filled -= at;
  return open;
}

class EventThreads {
 public:
  EventThreads(std::vector<std::unique_ptr<Client>>& clients, Progress& progress, int threads)
      : progress_(progress) {
    threads = std::max(1, std::min<int>(threads, static_cast<int>(clients.size())));
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) fail("pipe failed");
    for (int t = 0; t < threads; ++t) {
      const int ep = ::epoll_create1(EPOLL_CLOEXEC);
      epoll_event stop{EPOLLIN, {.ptr = nullptr}};
      ::epoll_ctl(ep, EPOLL_CTL_ADD, stop_pipe_[0], &stop);
      for (std::size_t i = t; i < clients.size(); i += threads) {
        epoll_event e{EPOLLIN | EPOLLRDHUP, {.ptr = clients[i].get()}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i]->fd, &e);
      }
      epolls_.push_back(ep);
      threads_.emplace_back([this, ep] { run(ep); });
    }
    // Bytes that came with the handshake answers.
    for (auto& c : clients) {
      if (c->filled > 0 && !parse_frames(*c, progress_)) end(*c, -1);
    }
  }
  ~EventThreads() {
    (void)::write(stop_pipe_[1], "x", 1);
    for (auto& t : threads_) t.join();
    for (const int ep : epolls_) ::close(ep);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

 private:
  void end(Client& c, int ep) {
    if (ep >= 0) ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    c.closed.store(true, std::memory_order_release);
    progress_.note();
  }

  void run(int ep) {
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(ep, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Client*>(events[i].data.ptr);
        if (c == nullptr) return;
        for (;;) {
          const std::size_t space = c->buffer.size() - c->filled;
          const ssize_t got = ::recv(c->fd, c->buffer.data() + c->filled, space, 0);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (got <= 0) {
            end(*c, ep);
            break;
          }
          c->filled += static_cast<std::size_t>(got);
          if (!parse_frames(*c, progress_)) {
            end(*c, ep);
            break;
          }
          // A short read drained the socket; a full one may have left more.
          if (static_cast<std::size_t>(got) < space) break;
        }
      }
    }
  }

  Progress& progress_;
  int stop_pipe_[2]{-1, -1};
  std::vector<int> epolls_;
  std::vector<std::thread> threads_;
};

struct Figures {
  double frames_per_s = 0;
  double deliveries_per_s = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int dropped_throughput = 0;
  int dropped_paced = 0;
};

struct Settings {
  std::string harness;
  std::string peer;
  std::string node = "node";
  int threads = 2;
  std::vector<int> client_counts{1, 16, 128};
  int frames = 2000;
  int batch = 16;
  int paced = 300;
  int pace_ms = 5;
  std::string only;
};

int count_closed(const std::vector<std::unique_ptr<Client>>& clients) {
  int n = 0;
  for (const auto& c : clients) n += c->closed.load(std::memory_order_acquire) ? 1 : 0;
  return n;
}

// Waits until every client has seen `target` frames or has closed.
void wait_for(std::vector<std::unique_ptr<Client>>& clients, Progress& progress, std::uint64_t target) {
  const auto deadline = Clock::now() + kBatchDeadline;
  std::unique_lock lock(progress.mutex);
  for (;;) {
    bool all = true;
    for (const auto& c : clients) {
      if (!c->closed.load(std::memory_order_acquire) && c->frames.load(std::memory_order_acquire) < target) {
        all = false;
        break;
      }
    }
    if (all) return;
    if (progress.changed.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      fail("clients did not receive frame " + std::to_string(target) + " within the deadline");
    }
  }
}

double percentile(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[i]);
}

Figures measure(const Settings& s, bool ours, int client_count) {
  ServerProcess server(ours ? std::vector<std::string>{s.harness} : std::vector<std::string>{s.node, s.peer});
  server.send({{"cmd", "register"}, {"topic", {{"tabId", "bench"}, {"vezororId", "o1"}}}});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < client_count; ++i) {
    clients.push_back(open_client(server.port()));
    clients.back()->latencies_us.reserve(static_cast<std::size_t>(s.paced));
  }
  Progress progress;
  Figures out;
  {
    EventThreads events(clients, progress, s.threads);
    const json frame{{"tabId", "bench"},
                     {"vezororId", "o1"},
                     {"type", "translation"},
                     {"resultId", "r"},
                     {"translatedText", std::string(kText) + kText}};

    // Throughput: batches published back to back, each awaited at every
    // client before the next. Each frame gets its own numeric resultId, so
    // none replaces another.
    const auto started = Clock::now();
    for (int sent = 0; sent < s.frames; sent += s.batch) {
      const int count = std::min(s.batch, s.frames - sent);
      progress.target.store(static_cast<std::uint64_t>(sent + count), std::memory_order_release);
      server.send({{"cmd", "publish_many"}, {"frame", frame}, {"count", count}, {"key", "resultId"}, {"start", sent}});
      wait_for(clients, progress, static_cast<std::uint64_t>(sent + count));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    out.frames_per_s = s.frames / seconds;
    out.deliveries_per_s = static_cast<double>(s.frames) * client_count / seconds;
    out.dropped_throughput = count_closed(clients);

    // Latency: paced frames, each stamped by the server when published.
    progress.stamp.store(true, std::memory_order_release);
    const auto target = static_cast<std::uint64_t>(s.frames + s.paced);
    progress.target.store(target, std::memory_order_release);
    server.send({{"cmd", "publish_many"},
                 {"frame", frame},
                 {"count", s.paced},
                 {"key", "resultId"},
                 {"start", s.frames},
                 {"pauseUs", s.pace_ms * 1000}});
    wait_for(clients, progress, target);
    out.dropped_paced = count_closed(clients) - out.dropped_throughput;
  }
  std::vector<std::int64_t> all;
  for (const auto& c : clients) all.insert(all.end(), c->latencies_us.begin(), c->latencies_us.end());
  std::sort(all.begin(), all.end());
  out.p50_ms = percentile(all, 50) / 1000.0;
  out.p99_ms = percentile(all, 99) / 1000.0;
  for (const auto& c : clients) ::close(c->fd);
  return out;
}

std::vector<int> parse_counts(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

Settings parse_args(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--harness") s.harness = value;
    else if (flag == "--peer") s.peer = value;
    else if (flag == "--node") s.node = value;
    else if (flag == "--threads") s.threads = std::stoi(value);
    else if (flag == "--clients") s.client_counts = parse_counts(value);
    else if (flag == "--frames") s.frames = std::stoi(value);
    else if (flag == "--batch") s.batch = std::stoi(value);
    else if (flag == "--paced") s.paced = std::stoi(value);
    else if (flag == "--pace-ms") s.pace_ms = std::stoi(value);
    else if (flag == "--only") s.only = value;
    else fail("unknown flag " + flag);
  }
  if ((s.harness.empty() && s.only != "peer") || (s.peer.empty() && s.only != "vezoror")) {
    fail("usage: fanout_bench --harness <obs_harness> --peer <ws-peer-server.mjs> [options]");
  }
  if (s.batch < 1 || s.batch > 32) fail("--batch must lie in 1..32 (the per-client queue)");
  return s;
}

void print_row(int clients, const char* name, const Figures& f) {
  std::printf("%7d | %-14s | %9.0f | %12.0f | %6.2f | %6.2f | %d / %d\n", clients, name, f.frames_per_s,
              f.deliveries_per_s, f.p50_ms, f.p99_ms, f.dropped_throughput, f.dropped_paced);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const Settings s = parse_args(argc, argv);
  std::printf("load average at start: %s (%u CPUs)\n", load_average().c_str(), std::thread::hardware_concurrency());
  std::printf("throughput: %d frames in awaited batches of %d; latency over %d frames every %d ms; "
              "load client: C++, %d epoll threads\n",
              s.frames, s.batch, s.paced, s.pace_ms, s.threads);
  std::printf("clients | server         |  frames/s | deliveries/s | p50 ms | p99 ms | dropped (throughput / paced)\n");
  std::fflush(stdout);
  for (const int count : s.client_counts) {
    std::optional<Figures> ours, theirs;
    if (s.only != "peer") {
      ours = measure(s, true, count);
      print_row(count, "vezoror_server", *ours);
    }
    if (s.only != "vezoror") {
      theirs = measure(s, false, count);
      print_row(count, "node ws peer", *theirs);
    }
    if (ours && theirs) {
      std::printf("%7d | ratio ours/peer: frames/s %.2fx, p50 %.2fx, p99 %.2fx\n", count,
                  ours->frames_per_s / theirs->frames_per_s, ours->p50_ms / theirs->p50_ms,
                  ours->p99_ms / theirs->p99_ms);
    }
    std::fflush(stdout);
  }
  std::printf("load average at end: %s\n", load_average().c_str());
  return 0;
}
