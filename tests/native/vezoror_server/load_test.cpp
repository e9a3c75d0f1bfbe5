// The server under load, as its own process: a full house of WebSocket
// clients on one overlay and its composite feed, one client that stops
// reading, slow-header and connection-flood clients. Bounded in clients,
// frames and time.

#include "harness_process.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vezoror::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string harness_binary() {
  const char* path = std::getenv("VEZOROR_OBS_HARNESS");
  return path ? path : "";
}

// Frames carry "seq" from 0; a client must see every one, in order.
struct Receiver {
  std::atomic<int> received = 0;
  bool in_order = true;
  std::atomic<bool> ended_early = false;
};

void receive_stream(WsClient& client, int frames, Receiver& out) {
  for (int i = 0; i < frames; ++i) {
    const auto text = client.read_text(20s);
    if (!text) {
      out.ended_early = true;
      return;
    }
    // Reading the number in place: parsing every large frame as JSON would
    // make the test's own clients the slow ones on a loaded machine.
    const auto at = text->find("\"seq\":");
    if (at == std::string::npos || std::atoi(text->c_str() + at + 6) != i) out.in_order = false;
    ++out.received;
  }
}

struct StreamRun {
  int readers;
  int frames;
  std::size_t text_size;
  bool with_stalled;  // one more client that never reads
  // Between publications (captions come at a few frames a second in real use).
  int pause_us;
};

// A client more than 32 frames behind is dropped by design, and on a loaded
// machine a reader thread may sit unscheduled for longer than any fixed pace
// allows; so frames go out in batches of half that, each once every reader
// has the one before.
constexpr int kBatch = 16;

void wait_for_readers(const std::vector<Receiver>& results, int frames) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    bool all = true;
    for (const auto& r : results) all = all && (r.ended_early || r.received >= frames);
    if (all || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(1ms);
  }
}

void run_stream(const StreamRun& run) {
  const auto binary = harness_binary();
  if (binary.empty()) GTEST_SKIP() << "VEZOROR_OBS_HARNESS not set";
  ::setenv("ASAN_OPTIONS", "quarantine_size_mb=16:detect_leaks=0", 1);
  HarnessProcess server(binary, {"--ws-write-timeout-ms", "1000"});
  ASSERT_TRUE(server.ready()["ok"].get<bool>());
  const auto port = server.port();
  ASSERT_TRUE(server.send({{"cmd", "register"}, {"topic", {{"tabId", "load"}, {"vezororId", "o1"}}}})["ok"]);

  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < run.readers; ++i) {
    clients.push_back(std::make_unique<WsClient>(port, i % 2 ? "tab=load" : "tab=load&vezoror=o1"));
    ASSERT_TRUE(clients.back()->upgraded()) << i << clients.back()->head();
  }
  std::unique_ptr<WsClient> stalled;
  if (run.with_stalled) {
    stalled = std::make_unique<WsClient>(port, "tab=load&vezoror=o1", "", 4096);
    ASSERT_TRUE(stalled->upgraded());
  }
  if (run.readers + (run.with_stalled ? 1 : 0) == 128) {
    EXPECT_EQ(get(port, "/").status, 503);  // the 129th is turned away by the listener
  }

  std::vector<Receiver> results(run.readers);
  std::vector<std::thread> readers;
  for (int i = 0; i < run.readers; ++i) {
    readers.emplace_back([&, i] { receive_stream(*clients[i], run.frames, results[i]); });
  }
  const long rss_before = server.rss_kib();
  const auto started = std::chrono::steady_clock::now();
  const json frame{
      {"tabId", "load"}, {"vezororId", "o1"}, {"type", "translation"}, {"text", std::string(run.text_size, 'w')}};
  for (int start = 0; start < run.frames; start += kBatch) {
    const int count = std::min(kBatch, run.frames - start);
    const auto published = server.send(
        {{"cmd", "publish_many"}, {"frame", frame}, {"start", start}, {"count", count}, {"pauseUs", run.pause_us}});
    ASSERT_TRUE(published["ok"].get<bool>()) << published.dump();
    wait_for_readers(results, start + count);
  }
  for (auto& t : readers) t.join();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const long rss_after = server.rss_kib();

  for (int i = 0; i < run.readers; ++i) {
    EXPECT_EQ(results[i].received, run.frames) << "client " << i;
    EXPECT_TRUE(results[i].in_order) << "client " << i;
    EXPECT_FALSE(results[i].ended_early) << "client " << i;
  }
  EXPECT_LT(elapsed, 60s);  // generous: this runs beside the whole test pass
  // Histories hold 30 frames and queues 32 per client whatever was sent, so
  // the stream must not pile up in the server.
  EXPECT_LT(rss_after - rss_before, 96 * 1024) << rss_before << " -> " << rss_after << " KiB";
  if (stalled) {
    // Open the window: what the server still had in flight drains, then EOF.
    int large = 4 << 20;
    ::setsockopt(stalled->conn().fd(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    EXPECT_TRUE(stalled->conn().closed_within(15s));
  }
  clients.clear();
  EXPECT_EQ(server.stop(), 0);
}

TEST(Load, FullHouseReceivesEveryFrameInOrder) {
  // 128 clients fill every slot of the listener.
  run_stream({.readers = 128, .frames = 400, .text_size = 1000, .with_stalled = false, .pause_us = 3000});
}

TEST(Load, StalledClientIsDroppedWhileTheOthersKeepUp) {
  // Enough bytes that the stalled client's socket buffers cannot hide it.
  run_stream({.readers = 16, .frames = 250, .text_size = 30000, .with_stalled = true, .pause_us = 10000});
}

TEST(Load, SlowHeadersAndConnectionFloodsDoNotStopService) {
  const auto binary = harness_binary();
  if (binary.empty()) GTEST_SKIP() << "VEZOROR_OBS_HARNESS not set";
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  HarnessProcess server(binary, {"--request-deadline-ms", "1500"});
  const auto port = server.port();
  WsClient feed(port, "tab=flood");
  ASSERT_TRUE(feed.upgraded());

  std::atomic<bool> stop{false};
  // 90 slow-header clients trickle one byte every 100 ms.
  std::vector<std::unique_ptr<Conn>> slow;
  for (int i = 0; i < 90; ++i) slow.push_back(std::make_unique<Conn>(port));
  std::thread trickle([&] {
    const std::string head = "GET / HTTP/1.1\r\nX-Slow: ";
    for (std::size_t at = 0; !stop && at < 200; ++at) {
      for (auto& c : slow) c->send(std::string(1, at < head.size() ? head[at] : 'a'));
      std::this_thread::sleep_for(100ms);
    }
  });
  // Four threads open and drop connections as fast as they can.
  std::atomic<int> flooded{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&] {
      while (!stop && flooded < 2000) {
        try {
          Conn c(port);
        } catch (const std::exception&) {
        }
        ++flooded;
      }
    });
  }
  int ok = 0, asked = 0;
  for (int i = 0; i < 40; ++i) {
    ++asked;
    if (get(port, "/").status == 200) ++ok;
    ASSERT_TRUE(server.send({{"cmd", "publish"}, {"frame", {{"tabId", "flood"}, {"type", "translation"}, {"seq", i}}}})["ok"]);
    std::this_thread::sleep_for(50ms);
  }
  Receiver fed;
  receive_stream(feed, 40, fed);
  EXPECT_EQ(fed.received, 40);
  EXPECT_TRUE(fed.in_order);
  EXPECT_GE(ok, asked * 9 / 10) << ok << " of " << asked;
  // The slow clients are cut off at the head deadline without an answer.
  int cut = 0;
  for (auto& c : slow) cut += c->closed_within(3s) ? 1 : 0;
  EXPECT_EQ(cut, 90);
  stop = true;
  trickle.join();
  for (auto& t : flood) t.join();
  EXPECT_GT(flooded.load(), 100);
  EXPECT_EQ(get(port, "/").status, 200);
  slow.clear();
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace vezoror::test
