// The listener, access checks and routing against a real server on
// loopback.

#include "fixture.hpp"
#include "test_client.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace vezoror::test {
namespace {

// Names a loopback host with the given port. Loopback mode also accepts requests without a Host,
// but LAN mode answers those with 403.
std::string host_header(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

TEST(Listener, StartsInLoopbackModeAndAnswersServerInfo) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto info = server->server_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bind_host, "127.0.0.1");
  EXPECT_EQ(info->display_host, "127.0.0.1");
  EXPECT_NE(info->port, 0);
  EXPECT_FALSE(info->lan_enabled);
  EXPECT_FALSE(info->lan_token);
  // Compared as text, so the order of the keys and the null for a missing token are pinned along
  // with the values.
  EXPECT_EQ(vezoror_server::to_ordered_json(*info).dump(),
            "{\"bindHost\":\"127.0.0.1\",\"displayHost\":\"127.0.0.1\",\"port\":" + std::to_string(info->port) +
                ",\"lanEnabled\":false,\"lanToken\":null}");
}

TEST(Listener, FallsBackToNextPortAtOnceAndFailsWhenBothAreTaken) {
  const auto p = free_port_pair();
  {
    // The port is given back 2 s into the start unless the start is over by
    // then: a first bind that tried the port again within its window would
    // get it, where one that went on to the next port at once has that.
    auto taken = std::make_unique<PortBlocker>(p);
    ASSERT_TRUE(taken->ok());
    std::mutex mutex;
    std::condition_variable over;
    bool started = false;
    std::thread release([&] {
      std::unique_lock lock(mutex);
      over.wait_for(lock, 2s, [&] { return started; });
      taken.reset();
    });
    auto options = fast_options();
    options.rebind_window = 10s;
    auto server = start_server(std::make_shared<FakeAssets>(), options, p);
    {
      // Set under the mutex, so the change can't slip in between the other thread's check of
      // started and its going to sleep.
      std::lock_guard lock(mutex);
      started = true;
    }
    over.notify_one();
    // Joined before the ASSERT, which returns from the test when it fails; destroying a thread
    // that is still joinable would end the whole process.
    release.join();
    ASSERT_TRUE(server);
    EXPECT_EQ(port_of(*server), p + 1);
  }
  // The server and the first blocker went away with the block above, so both ports can be taken
  // again here.
  PortBlocker a(p), b(static_cast<std::uint16_t>(p + 1));
  ASSERT_TRUE(a.ok() && b.ok());
  auto failed = ObsServer::start(p, std::make_shared<FakeAssets>(), fast_options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to bind OBS server at 127.0.0.1:" + std::to_string(p) + " or " +
                                std::to_string(p + 1) + ": Address already in use (os error 98)");
}

// There is no port above 65535 to fall back to, so the message names the same port twice instead
// of wrapping round to 0.
TEST(Listener, Port65535IsTriedAloneAndNamedTwice) {
  PortBlocker top(65535);
  if (!top.ok()) GTEST_SKIP() << "port 65535 is in use here";
  auto failed = ObsServer::start(65535, std::make_shared<FakeAssets>(), fast_options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to bind OBS server at 127.0.0.1:65535 or 65535: Address already in use (os error 98)");
}

TEST(Listener, LoopbackAccessAndRoutes) {
  auto assets = std::make_shared<FakeAssets>();
  auto server = start_server(assets);
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  const std::string ps = std::to_string(port);
  struct Case {
    std::string method, target, headers;
    int status;
    std::string body_part;
  };
  // In loopback mode a missing or blank Host or Origin passes, but one that is present must name a
  // loopback host with this server's port; letter case in the host and a trailing slash on the
  // Origin don't matter. Asset paths with "..", an empty segment or a percent escape get 403,
  // while a well-formed path that isn't in the map gets 404.
  const std::vector<Case> cases = {
      {"GET", "/", "", 200, "<h1>OBS/vMix overlay</h1>"},
      {"POST", "/", host_header(port), 200, "<h1>OBS/vMix overlay</h1>"},
      {"GET", "/index.html", "Origin: http://LOCALHOST:" + ps + "\r\n", 200, "Loopback mode"},
      {"GET", "/", "Origin: http://localhost:" + ps + "/\r\n", 200, "OBS/vMix"},
      {"GET", "/", "Origin: \r\nHost: \r\n", 200, "OBS/vMix"},  // blank counts as missing
      {"GET", "/", "Origin: http://evil.example\r\n", 403, "Forbidden"},
      {"GET", "/", "Host: 127.0.0.1:" + std::to_string(port + 1) + "\r\n", 403, "Forbidden"},
      {"GET", "/", "Host: 192.168.77.5:" + ps + "\r\n", 403, "Forbidden"},
      {"GET", "/assets/app-1a2b.js", "", 200, "console.log(1)"},
      {"GET", "/assets/missing.js", "", 404, "Not found"},
      {"GET", "/assets/../index.html", "", 403, "Forbidden"},
      {"GET", "/assets/a//b.js", "", 403, "Forbidden"},
      {"GET", "/assets/a%20b.js", "", 403, "Forbidden"},
      {"GET", "/assets/%2e%2e/index.html", "", 403, "Forbidden"},
      {"GET", "/assets/", "", 403, "Forbidden"},
      {"GET", "/assets/app-1a2b.js/", "", 403, "Forbidden"},
      {"GET", "/tab/x/vezoror", "", 404, "Not found"},
      {"GET", "/nothing", "", 404, "Not found"},
      {"GET", "/tab/abc?bg=chroma%3D%23%2300FF00", "", 200, "language not enabled - add it in the app"},
  };
  // Errors are held to the same framing as pages: each answer announces that the connection closes
  // and gives a Content-Length equal to the body received.
  for (const auto& c : cases) {
    const auto a = http(port, c.method + " " + c.target + " HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.headers;
    EXPECT_NE(a.body.find(c.body_part), std::string::npos) << c.target << ": " << a.body.substr(0, 80);
    EXPECT_NE(a.head.find("\r\nConnection: close\r\n"), std::string::npos) << c.target;
    EXPECT_NE(a.head.find("\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n"), std::string::npos);
  }
  // The value decodes to chroma=##00FF00 and still yields #00FF00, so a doubled hash does no harm.
  EXPECT_NE(get(port, "/tab/abc?bg=chroma=%23%2300FF00").body.find("background:#00FF00;"), std::string::npos);
  // The word before the colour is case-sensitive: "Chroma" isn't recognised, and the page falls
  // back to a transparent background.
  EXPECT_NE(get(port, "/tab/abc?bg=Chroma=00ff00").body.find("background:transparent;"), std::string::npos);
  const auto js = get(port, "/assets/app-1a2b.js");
  EXPECT_NE(js.head.find("Content-Type: application/javascript\r\n"), std::string::npos);
  const auto forbidden = get(port, "/", "Origin: http://evil.example\r\n");
  EXPECT_NE(forbidden.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
}

TEST(Listener, OverlayPageNeedsARegisteredTopicAndTheBundle) {
  auto assets = std::make_shared<FakeAssets>();
  auto server = start_server(assets);
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  EXPECT_NE(get(port, "/tab/abc").body.find("language not enabled"), std::string::npos);
  // Opens /tab/abc as well as /tab/abc/vezoror/o1, but not o2, which was never registered.
  ASSERT_TRUE(server->register_topic({{"tabId", "abc"}, {"vezororId", "o1"}}));
  EXPECT_EQ(get(port, "/tab/abc").body, "<!doctype html><title>bundle</title>");
  EXPECT_EQ(get(port, "/tab/abc/vezoror/o1").body, "<!doctype html><title>bundle</title>");
  EXPECT_NE(get(port, "/tab/abc/vezoror/o2").body.find("language not enabled"), std::string::npos);
  // A topic may also come as an array, with the tab id in first place. The id holds a slash, which
  // the URL must write as %2F so that it isn't taken as a path separator.
  ASSERT_TRUE(server->register_topic(nlohmann::json::array({"a/b"})));
  EXPECT_EQ(get(port, "/tab/a%2Fb").body, "<!doctype html><title>bundle</title>");
  // Removed while the server runs, which shows that the page is fetched from the assets anew. The
  // answer stays 200, with a notice that still honours the requested background.
  assets->files.erase("index.html");
  const auto missing = get(port, "/tab/abc?bg=solid%3D112233");
  EXPECT_EQ(missing.status, 200);
  EXPECT_NE(missing.body.find("vezoror bundle not found - build source/vezoror first"), std::string::npos);
  EXPECT_NE(missing.body.find("background:#112233;"), std::string::npos);
}

TEST(Listener, LanModeChecksHostOriginAndToken) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto info = server->set_lan_mode(true);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->bind_host, "0.0.0.0");
  EXPECT_EQ(info->display_host, "192.168.77.5");
  ASSERT_TRUE(info->lan_token);
  EXPECT_TRUE(std::regex_match(*info->lan_token, std::regex("^[0-9a-f]{32}$")));
  EXPECT_EQ((*info->lan_token)[12], '4');  // UUID version 4
  // The token is a UUID without its dashes, so index 16 holds the variant digit, which can only be
  // 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find((*info->lan_token)[16]), std::string::npos);
  const auto port = info->port;
  const std::string ps = std::to_string(port);
  const std::string& token = *info->lan_token;
  struct Case {
    std::string target, headers;
    int status;
  };
  // Assets need a good Host but no token, whereas pages, /tab and /ws answer 403 without one.
  // Blanks around the token are trimmed, so "%20" on both sides passes, but one extra character
  // fails. A Host with a wrong port is refused, although an Origin with a wrong port is let
  // through.
  const std::vector<Case> cases = {
      {"/?t=" + token, "", 403},  // Host is required
      {"/?t=" + token, host_header(port), 200},
      {"/?t=" + token, "Host: 192.168.77.5\r\n", 200},  // no readable port passes
      {"/?t=" + token, "Host: 127.0.0.1:" + std::to_string(port + 1) + "\r\n", 403},
      {"/index.html?t=%20" + token + "%20", host_header(port), 200},
      {"/index.html?t=" + token + "x", host_header(port), 403},
      {"/", host_header(port), 403},
      {"/ws?tab=t1", host_header(port), 403},
      {"/tab/t1", host_header(port), 403},
      {"/tab/t1?t=" + token, host_header(port), 200},
      {"/assets/app-1a2b.js", host_header(port), 200},
      {"/assets/missing.js", host_header(port), 404},
      {"/?t=" + token, host_header(port) + "Origin: http://evil.example:" + ps + "\r\n", 403},
      {"/?t=" + token, host_header(port) + "Origin: http://127.0.0.1:1\r\n", 200},  // only the port differs
      {"/?t=" + token, host_header(port) + "Origin: http://127.0.0.1:" + ps + "\r\n", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(port, c.target, c.headers).status, c.status) << c.target << " " << c.headers;
  }
}

TEST(Listener, LanModeSwitchesAndTokens) {
  auto options = fast_options();
  // Shared with the probe's lambda, so flipping the flag later changes what the running server
  // learns about its address.
  auto known = std::make_shared<bool>(true);
  options.lan_probe = [known]() -> std::optional<std::string> {
    if (*known) return "10.1.2.3";
    return std::nullopt;
  };
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  const auto first = server->set_lan_mode(true);
  const auto again = server->set_lan_mode(true);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->lan_token, again->lan_token);  // address known: no rebind
  EXPECT_EQ(first->port, again->port);

  const auto off = server->set_lan_mode(false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->bind_host, "127.0.0.1");
  EXPECT_EQ(off->display_host, "127.0.0.1");
  EXPECT_FALSE(off->lan_token);
  const auto off_again = server->set_lan_mode(false);
  // Switching off when already off must leave the listener alone, just like switching on twice
  // with a known address.
  ASSERT_TRUE(off_again);
  EXPECT_EQ(off_again->port, off->port);  // requested port 0: a rebind would move

  *known = false;
  const auto unknown1 = server->set_lan_mode(true);
  const auto unknown2 = server->set_lan_mode(true);
  ASSERT_TRUE(unknown1 && unknown2);
  // Without a LAN address the mode still comes on, showing the loopback address instead.
  EXPECT_EQ(unknown1->display_host, "127.0.0.1");
  EXPECT_NE(unknown1->lan_token, unknown2->lan_token);  // unknown address: binds every time
  EXPECT_EQ(get(unknown2->port, "/?t=" + *unknown2->lan_token, host_header(unknown2->port)).status, 200);
  // Each new bind replaces the token, so links made with the previous one stop working.
  EXPECT_EQ(get(unknown2->port, "/?t=" + *unknown1->lan_token, host_header(unknown2->port)).status, 403);
}

TEST(Listener, FailedRebindIsNotReportedAsSuccess) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto p = free_port_pair();
  auto a = std::make_unique<PortBlocker>(p, "0.0.0.0");
  auto b = std::make_unique<PortBlocker>(static_cast<std::uint16_t>(p + 1), "0.0.0.0");
  ASSERT_TRUE(a->ok() && b->ok());
  ASSERT_TRUE(server->restart(p, std::make_shared<FakeAssets>()));
  // Read back rather than taken to be p. The requested port is a separate matter: the failing bind
  // below names p and p + 1.
  const auto old_port = port_of(*server);

  const auto lan = server->set_lan_mode(true);
  ASSERT_FALSE(lan);
  EXPECT_EQ(lan.error(), "failed to bind OBS server at 0.0.0.0:" + std::to_string(p) + " or " +
                             std::to_string(p + 1) + ": Address already in use (os error 98)");
  // The state keeps the previous bind's values while nothing listens.
  const auto info = server->server_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, old_port);
  EXPECT_FALSE(info->lan_enabled);
  // Conn throws when it can't connect, which shows that the old listener was closed before the new
  // bind was tried and wasn't brought back afterwards.
  EXPECT_THROW(Conn{old_port}, std::runtime_error);

  // Same mode as the state shows, but no listener: must bind, and fail.
  EXPECT_FALSE(server->set_lan_mode(false));
  // With both ports free the same call succeeds, so a failed switch leaves the server able to
  // recover without a new start. It comes up on p, the port given to restart.
  a.reset();
  b.reset();
  const auto healed = server->set_lan_mode(false);
  ASSERT_TRUE(healed) << healed.error();
  EXPECT_EQ(healed->port, p);
  EXPECT_EQ(get(p, "/").status, 200);
}

TEST(Listener, RebindRetriesAPortStillInUseWithinTheWindow) {
  auto options = fast_options();
  // Must stay well above the 300 ms for which the blocker holds p; a window shorter than that
  // would end in a move to p + 1.
  options.rebind_window = 1500ms;
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  const auto p = free_port_pair();
  auto blocker = std::make_unique<PortBlocker>(p, "0.0.0.0");
  ASSERT_TRUE(server->restart(p, std::make_shared<FakeAssets>()));
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    blocker.reset();
  });
  const auto before = std::chrono::steady_clock::now();
  const auto lan = server->set_lan_mode(true);
  // Joined before the ASSERT can return, since the thread refers to the local blocker.
  release.join();
  ASSERT_TRUE(lan) << lan.error();
  EXPECT_EQ(lan->port, p);  // waited for p rather than moving to p + 1
  // The bound is 250 ms, not 300 ms, because the other thread may begin its sleep before the clock
  // is read.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
}

TEST(Listener, ConnectionCapAnswers503FromTheListener) {
  auto options = fast_options();
  options.request_deadline = 8s;  // the held connections must outlive the test's steps
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  std::vector<Conn> held;
  // Fills the cap of 128 with connections that have sent nothing yet; idle ones count as much as
  // busy ones.
  for (int i = 0; i < 128; ++i) held.emplace_back(port);
  held.back().send("GET");  // make sure the last one was accepted and counted
  std::this_thread::sleep_for(200ms);
  // Number 129 sends no request at all and still gets its answer, so the refusal comes on
  // accepting, without reading a head.
  Conn extra(port);
  const std::string busy = extra.read_all(2s);
  EXPECT_EQ(busy,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 4\r\nConnection: close\r\n\r\nBusy");
  EXPECT_EQ(busy.size(), 119u);
  // A connection accepted under the cap is still served while the server is turning others away.
  held.front().send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(parse_answer(held.front().read_all()).status, 200);
  held.erase(held.begin());
  // Gives the server time to notice the close and free the slot; asking too soon could still meet
  // the 503.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(get(port, "/").status, 200);
}

TEST(Listener, SilentClientIsDroppedAfterTheDeadlineWithoutAnswer) {
  auto options = fast_options();
  options.request_deadline = 300ms;
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  Conn silent(port_of(*server));
  Conn slow(port_of(*server));
  // Stops in the middle of a header line. An unfinished head is treated like no data at all: the
  // connection closes at the deadline with no error answer.
  slow.send("GET / HTTP/1.1\r\nHost");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed_within(2s));
  EXPECT_TRUE(slow.closed_within(2s));
  // Under the 1500 ms that fast_options sets, so the check would fail if the 300 ms given here
  // weren't used. Both waits share the one bound because the two deadlines run side by side.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // Nothing was sent before the close, not even a status line.
  EXPECT_EQ(silent.read_all(10ms), "");
  EXPECT_EQ(get(port_of(*server), "/").status, 200);  // others still served
}

TEST(Listener, OversizedAndMalformedHeadsOverTheWire) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  std::string many = "GET / HTTP/1.1\r\n";
  // 65 short headers are refused for their number, with 400, though their total size is small.
  for (int i = 0; i < 65; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(http(port, many + "\r\n").status, 400);
  // The head never ends with a blank line, yet the answer comes: the server gives up on size
  // without waiting for the rest. The status is 431, but the body is the same text as for other
  // bad heads.
  const auto long_head = http(port, "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'));
  EXPECT_EQ(long_head.status, 431);
  EXPECT_EQ(long_head.body, "Bad request");
  EXPECT_EQ(get(port, "/").status, 200);
}

TEST(ProcessWideServer, CommandsBeforeStartAndAfterStop) {
  // The server is shared by the whole process, so this clears whatever an earlier test may have
  // left. Stopping when nothing runs is allowed.
  vezoror_server::stop_obs_server();
  EXPECT_EQ(vezoror_server::obs_get_server_info().error(), "OBS server is not started yet");
  EXPECT_EQ(vezoror_server::obs_set_lan_mode(true).error(), "OBS server is not started yet");
  EXPECT_EQ(vezoror_server::obs_register_topic({{"tabId", "t"}}).error(), "OBS server is not started yet");
  EXPECT_EQ(vezoror_server::obs_unregister_topic("t", std::nullopt).error(), "OBS server is not started yet");
  // Decoding comes first, even without a server.
  EXPECT_EQ(vezoror_server::obs_publish_frame(nlohmann::json::array()).error(),
            "invalid type: sequence, expected struct ObsFrame");

  const auto started = vezoror_server::start_obs_server(0, std::make_shared<FakeAssets>(), fast_options());
  ASSERT_TRUE(started) << started.error();
  // Takes the default options, which have no bearing here: the server already running is kept and
  // its details are returned.
  const auto again = vezoror_server::start_obs_server(0, std::make_shared<FakeAssets>());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, started->port);  // a second start binds nothing
  EXPECT_TRUE(vezoror_server::obs_register_topic({{"tabId", "t"}}));
  // A bad frame comes back as an error value that names the type, and the server goes on running.
  EXPECT_EQ(vezoror_server::obs_publish_frame({{"tabId", "t"}, {"type", "nope"}}).error(),
            "unsupported frame type 'nope'");
  vezoror_server::stop_obs_server();
  // stop_obs_server has closed the listener by the time it returns, so a connection fails at once
  // and the commands answer as they did before the first start.
  EXPECT_THROW(Conn{started->port}, std::runtime_error);
  EXPECT_EQ(vezoror_server::obs_get_server_info().error(), "OBS server is not started yet");
}

}  // namespace
}  // namespace vezoror::test
