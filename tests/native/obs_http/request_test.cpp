/*
 * Drives the request reader in two ways. The head parser and utf8_lossy are called directly on
 * strings, while read_request gets a real Unix socket pair, with the test writing as the client on
 * one end. Because read_request blocks until it has a full head or its deadline passes, it runs in
 * a std::async task while the test sends. The task's result is collected first, and only then is
 * the client end read for an answer.
 */
#include "obs_http/request.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace vezoror::obs_http {
namespace {

using namespace std::chrono_literals;

// The reader on one end of a socket pair, the "client" on the other.
struct Pair {
  // A raw descriptor closed by the destructor, whereas server is an owning Socket that the tests
  // move into read_request.
  int client = -1;
  Socket server;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = fds[0];
    server = Socket(fds[1]);
  }
  ~Pair() { ::close(client); }
  void send(std::string_view s) const { ASSERT_EQ(::send(client, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // Collects bytes until the peer closes, recv fails, or three seconds pass without data. An empty
  // string therefore means that no answer came.
  std::string answer() const {
    std::string out;
    char b[4096];
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) return out;
      const ssize_t n = ::recv(client, b, sizeof b, 0);
      if (n <= 0) return out;
      out.append(b, static_cast<std::size_t>(n));
    }
  }
};

TEST(ParseRequestHead, CompleteHeadKeepsOrderCaseAndTrims) {
  HttpRequest r;
  const std::string head =
      "POST /tab/x?t=%20a HTTP/1.1\r\nHost:  127.0.0.1:4984 \r\nX-Bad: a\xFF" "b\r\norigin: o\r\n\r\nBODY";
  ASSERT_EQ(parse_request_head(head, r), HeadStatus::complete);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/tab/x?t=%20a");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0].name, "Host");
  EXPECT_EQ(r.headers[0].value, "127.0.0.1:4984");
  // The lone 0xFF is not valid UTF-8, so it becomes the three bytes of U+FFFD and the header is
  // kept.
  EXPECT_EQ(r.headers[1].value, "a\xEF\xBF\xBD" "b");
  ASSERT_NE(r.header("ORIGIN"), nullptr);
  EXPECT_EQ(*r.header("ORIGIN"), "o");
}

TEST(ParseRequestHead, StatusTable) {
  std::string many = "GET / HTTP/1.1\r\n";
  // Builds X-0 to X-63, exactly 64 fields, which still parse. X-last makes 65 and turns the same
  // head invalid.
  for (int i = 0; i < 64; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::string sixty_four = many + "\r\n";
  const std::string sixty_five = many + "X-last: v\r\n\r\n";
  const std::pair<std::string, HeadStatus> cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", HeadStatus::complete},
      {"GET / HTTP/1.1\r\nHost: x\r\n", HeadStatus::incomplete},
      {"GE", HeadStatus::incomplete},
      {"\x01\x02 nonsense\r\n\r\n", HeadStatus::invalid},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", HeadStatus::invalid},
      {sixty_four, HeadStatus::complete},
      {sixty_five, HeadStatus::invalid},
  };
  for (const auto& [text, status] : cases) {
    HttpRequest r;
    EXPECT_EQ(parse_request_head(text, r), status) << text.substr(0, 40);
  }
}

TEST(ReadRequest, HeadArrivingInPiecesIsRead) {
  Pair p;
  auto reader = std::async(std::launch::async, [&] { return read_request(std::move(p.server), 2s); });
  p.send("GET /ws HT");
  // The pause makes it likely that the reader sees the first piece alone, with the split falling
  // inside "HTTP/1.1".
  std::this_thread::sleep_for(20ms);
  p.send("TP/1.1\r\nHost: h\r\n\r\n");
  auto r = reader.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->target, "/ws");
  EXPECT_TRUE(r->stream.valid());
}

TEST(ReadRequest, RefusalsAndSilentDrops) {
  struct Case {
    const char* name;
    std::string input;
    bool close_after;
    std::string answer_prefix;  // empty: no answer at all
  };
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 65; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const Case cases[] = {
      {"unfinished 20000-byte head", "GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a'), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"65 header fields", many + "\r\n", false, "HTTP/1.1 400 Bad Request\r\n"},
      {"garbage", "\x16\x03\x01 hello\r\n\r\n", false, "HTTP/1.1 400 Bad Request\r\n"},
      {"end of stream mid-head", "GET / HTTP/1.1\r\nHost", true, ""},
      {"silent client", "", false, ""},
  };
  for (const auto& c : cases) {
    Pair p;
    const auto started = std::chrono::steady_clock::now();
    // Long enough for a loaded machine to deliver the input; the silent
    // cases end at this deadline.
    const auto deadline = c.input.empty() || c.close_after ? 300ms : 3000ms;
    auto reader = std::async(std::launch::async, [&] { return read_request(std::move(p.server), deadline); });
    if (!c.input.empty()) p.send(c.input);
    // Closes only the sending direction, so the reader sees end of stream while the client could
    // still receive an answer.
    if (c.close_after) ::shutdown(p.client, SHUT_WR);
    EXPECT_FALSE(reader.get().has_value()) << c.name;
    const std::string answer = p.answer();
    if (c.answer_prefix.empty()) {
      EXPECT_EQ(answer, "") << c.name;
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.name << ": " << answer.substr(0, 60);
      EXPECT_TRUE(answer.ends_with("\r\n\r\nBad request")) << c.name;
    }
    // Also checks that a silent drop closes the socket: with a 300 ms deadline the limit is 2.3 s,
    // but answer() would wait 3 s on an open, quiet connection.
    EXPECT_LT(std::chrono::steady_clock::now() - started, deadline + 2s) << c.name;
  }
}

TEST(Utf8Lossy, ReplacesOnlyInvalidBytes) {
  EXPECT_EQ(utf8_lossy("a\xC3\xA9z"), "a\xC3\xA9z");
  EXPECT_EQ(utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");
  // An encoded surrogate is invalid as a whole, and each of its three bytes gets its own
  // replacement character.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vezoror::obs_http
