// The WebSocket feed against a real server, with a hand-written client so
// the tests can break the protocol on purpose.

#include "fixture.hpp"
#include "test_client.hpp"
#include "vezoror_server/ws_frame.hpp"

#include <thread>

namespace vezoror::test {
namespace {

using nlohmann::json;
using vezoror_server::websocket_accept;

// The key and its answer are the well-known sample pair of RFC 6455, so the expected value does
// not depend on this code's own hashing.
TEST(WebSocketAccept, RfcSampleKey) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Spaces before the key and a tab after it are dropped before hashing; if they were hashed too,
  // the answer would differ.
  EXPECT_EQ(websocket_accept("  dGhlIHNhbXBsZSBub25jZQ==\t"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFrameEncoding, ShortestLengthForm) {
  using vezoror_server::encode_ws_frame;
  // Each pair is payload size and expected header size. Lengths up to 125 fit in the second byte;
  // 126 to 65535 add two length bytes, giving 4; from 65536 on, eight are added, giving 10. The
  // sizes sit on both sides of each step.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const auto& [size, header] : cases) {
    const auto f = encode_ws_frame(vezoror_server::kOpText, std::string(size, 'x'));
    // The sum leaves no room for a four-byte mask key: frames from the server go out unmasked.
    EXPECT_EQ(f.size(), size + header) << size;
    // 0x81 is the final-fragment bit 0x80 plus the text opcode 1. The cast matters where char is
    // signed: the byte would compare as -127, not 129.
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x81);
  }
}

TEST(WebSocket, HandshakeRefusals) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string method, query, headers;
    int status;
    std::string body;
  };
  // Every row departs from an acceptable request in one respect, so its status and body can be put
  // down to that one check. The tab of two encoded spaces shows that the value is decoded and then
  // judged blank, just like an empty one.
  const std::vector<Case> cases = {
      {"POST", "tab=t1", "Connection: Upgrade\r\nUpgrade: websocket\r\n" + key, 405, "Method not allowed"},
      {"get", "tab=t1", "Connection: Upgrade\r\nUpgrade: websocket\r\n" + key, 400, "Bad request"},  // unknown to the parser
      {"GET", "tab=t1", "Connection: keep-alive\r\nUpgrade: websocket\r\n" + key, 400, "Bad request"},
      {"GET", "tab=t1", "Connection: Upgrade\r\nUpgrade: websocket2\r\n" + key, 400, "Bad request"},
      {"GET", "tab=t1", "Connection: Upgrade\r\n" + key, 400, "Bad request"},
      {"GET", "tab=", "Connection: Upgrade\r\nUpgrade: websocket\r\n" + key, 400, "Missing tab"},
      {"GET", "tab=%20%20", "Connection: Upgrade\r\nUpgrade: websocket\r\n" + key, 400, "Missing tab"},
      {"GET", "vezoror=o1", "Connection: Upgrade\r\nUpgrade: websocket\r\n" + key, 400, "Missing tab"},
      {"GET", "tab=t1", "Connection: Upgrade\r\nUpgrade: websocket\r\n", 400, "Missing key"},
  };
  for (const auto& c : cases) {
    // Each header in a row already ends its own line, so the last line break here forms the blank
    // line that ends the request.
    const auto a = http(port, c.method + " /ws?" + c.query + " HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.query << " " << c.headers;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.query;
  }
  // Keep-alive with Upgrade, and any letter case of "websocket", are accepted.
  WsClient ok(port, "tab=t1&vezoror=", "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n");
  // An empty vezoror parameter does not stop the upgrade, whereas an empty tab is refused above.
  EXPECT_TRUE(ok.upgraded());
  EXPECT_NE(ok.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
}

TEST(WebSocket, LateJoinerGetsBackgroundConfigThenHistoryThenLiveFrames) {
  auto server = start_server();
  ASSERT_TRUE(server);
  // No client is connected yet, so whatever the client reads first must come from what the server
  // kept. This frame names no vezororId, yet a client of overlay o1 has to receive it as well.
  ASSERT_TRUE(server->publish_frame({{"tabId", "t1"}, {"type", "background"}, {"background", "#112233"}}));
  ASSERT_TRUE(server->publish_frame({{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "config"}, {"size", 3}}));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(server->publish_frame(
        {{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", "r" + std::to_string(i)}}));
  }
  WsClient client(port_of(*server), "tab=t1&vezoror=o1");
  ASSERT_TRUE(client.upgraded());
  // Whole strings are compared, which also fixes the member order: tabId comes before background,
  // as published, not sorted by name.
  const std::vector<std::string> expected = {
      R"({"tabId":"t1","type":"background","background":"#112233"})",
      R"({"tabId":"t1","vezororId":"o1","type":"config","size":3})",
      R"({"tabId":"t1","vezororId":"o1","type":"translation","resultId":"r1"})",
      R"({"tabId":"t1","vezororId":"o1","type":"translation","resultId":"r2"})",
      R"({"tabId":"t1","vezororId":"o1","type":"translation","resultId":"r3"})",
  };
  for (const auto& text : expected) EXPECT_EQ(client.read_text(), text);
  ASSERT_TRUE(server->publish_frame({{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"live", true}}));
  EXPECT_EQ(client.read_text(), R"({"tabId":"t1","vezororId":"o1","type":"translation","live":true})");

  // A client of a tab without topics creates its composite topic.
  WsClient fresh(port_of(*server), "tab=new");
  ASSERT_TRUE(fresh.upgraded());
  // The pause gives the server time to create the topic after the handshake; without it the page
  // request could arrive first.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(get(port_of(*server), "/tab/new").body, "<!doctype html><title>bundle</title>");
}

TEST(WebSocket, ProtocolViolationsAreClosedWithTheirCode) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
  };
  // 0xC3 opens a two-byte UTF-8 sequence, and the text ends before its second byte.
  const std::string bad_utf8 = "a\xC3";
  // In the first byte 0x80 marks the last fragment, 0x40 is a reserved bit and the low four bits
  // are the opcode, so 0x09 is a ping without its final bit. The 65537-byte row sends no payload:
  // the declared length alone must bring 1009. The two fragments of 40000 are refused for their
  // sum, 80000. In the last row 0xE2 0x82 begins a three-byte character that "z" cannot finish, so
  // validation has to carry over from one fragment to the next.
  const std::vector<Case> cases = {
      {"unmasked frame", client_frame(0x81, "hi", false), 1002},
      {"reserved opcode", client_frame(0x83, "hi"), 1002},
      {"rsv bit", client_frame(0xC1, "hi"), 1002},
      {"ping of 126 bytes", client_frame(0x89, std::string(126, 'p')), 1002},
      {"fragmented ping", client_frame(0x09, "p"), 1002},
      {"65537-byte text header only", client_frame(0x81, "", true, 65537), 1009},
      {"two fragments of 40000", client_frame(0x01, std::string(40000, 'a')) + client_frame(0x80, std::string(40000, 'a')),
       1009},
      {"continuation without a message", client_frame(0x80, "x"), 1002},
      {"text inside a fragmented message", client_frame(0x01, "a") + client_frame(0x81, "b"), 1002},
      {"invalid utf-8 text", client_frame(0x81, bad_utf8), 1007},
      {"invalid utf-8 across fragments", client_frame(0x01, "a\xE2\x82") + client_frame(0x80, "z"), 1007},
  };
  for (const auto& c : cases) {
    // Each violation ends its connection, so every case needs a new client.
    WsClient client(port, "tab=proto");
    ASSERT_TRUE(client.upgraded()) << c.name;
    client.conn().send(c.bytes);
    const auto frame = client.next(2s);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(close_code(*frame), c.code) << c.name;
    EXPECT_TRUE(client.conn().closed_within(2s)) << c.name;
  }
}

TEST(WebSocket, ClientCloseCodesAreEchoedOrRefused) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  // Builds a close payload: the code in two bytes, high byte first, then the reason. 1000 is
  // 0x03E8 and becomes 0x03, 0xE8.
  const auto with_code = [](std::uint16_t code, std::string reason = "") {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
  };
  // The second member is the code expected back, or nullopt for an empty close. 2999 and 5000 lie
  // just outside the accepted range that 3000 and 4999 bound. A single byte cannot hold a code,
  // and a reason that is not UTF-8 spoils even a valid 1000.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {with_code(1000, "bye"), 1000}, {with_code(3000), 3000},      {with_code(4999), 4999},
      {with_code(1005), 1002},        {with_code(1006), 1002},      {with_code(1012), 1002},
      {with_code(2999), 1002},        {with_code(5000), 1002},      {"\x03", 1002},
      {with_code(1000, "\xFF"), 1002}, {"", std::nullopt},
  };
  for (const auto& [payload, answer] : cases) {
    WsClient client(port, "tab=close");
    ASSERT_TRUE(client.upgraded());
    client.send_frame(0x88, payload);
    const auto frame = client.next(2s);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->opcode, 0x8);
    if (answer) {
      EXPECT_EQ(frame->payload.size(), 2u);  // the code only, never a reason
      EXPECT_EQ(close_code(*frame), answer);
    } else {
      EXPECT_EQ(frame->payload, "");
    }
    EXPECT_TRUE(client.conn().closed_within(2s));
  }
}

TEST(WebSocket, PingsArePongedAndFragmentsMayCarryControlFrames) {
  auto server = start_server();
  ASSERT_TRUE(server);
  WsClient client(port_of(*server), "tab=ping");
  ASSERT_TRUE(client.upgraded());
  client.send_frame(0x89, "abc");
  auto pong = client.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_EQ(pong->payload, "abc");
  // 0x01 opens a text message without ending it. The ping that follows must be answered while the
  // message is still open, and 0x80 then completes it as "part" and an accented e.
  client.send_frame(0x01, "par");
  client.send_frame(0x89, "");
  EXPECT_EQ(client.next()->opcode, 0xA);
  client.send_frame(0x80, "t\xC3\xA9");
  client.send_frame(0x82, "\xFF\xFF");  // binary: discarded unchecked
  // Had one of the messages above caused a close or another answer, that would be read in place of
  // this frame.
  ASSERT_TRUE(server->publish_frame({{"tabId", "ping"}, {"type", "clear"}}));
  EXPECT_EQ(client.read_text(), R"({"tabId":"ping","type":"clear"})");
}

TEST(WebSocket, SilentClientIsPingedTwiceThenDropped) {
  auto options = fast_options();
  // Three time-outs of 300 ms make 900 ms. The check below asks for 800 because the clock starts
  // only after the handshake, when the server may already be waiting.
  options.ws_read_timeout = 300ms;
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  WsClient client(port_of(*server), "tab=quiet");
  ASSERT_TRUE(client.upgraded());
  const auto start = std::chrono::steady_clock::now();
  auto first = client.read(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->opcode, 0x9);
  auto second = client.read(2s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->opcode, 0x9);
  EXPECT_TRUE(client.conn().closed_within(2s));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Three read time-outs at least; two pings and then the close bound it
  // from above, whatever the machine's load.
  EXPECT_GE(elapsed, 800ms);

  // Any frame, even a binary message, resets the count.
  WsClient talker(port_of(*server), "tab=quiet");
  ASSERT_TRUE(talker.upgraded());
  // Four rounds are more than the two pings a silent client gets, so the later ones arrive only if
  // each answer resets the count.
  for (int i = 0; i < 4; ++i) {
    auto ping = talker.read(2s);
    ASSERT_TRUE(ping);
    ASSERT_EQ(ping->opcode, 0x9) << i;
    talker.send_frame(0x82, "x");
  }
}

TEST(WebSocket, StalledReaderIsDroppedWhileOthersKeepReceiving) {
  auto options = fast_options();
  options.ws_read_timeout = 5s;
  options.ws_write_timeout = 300ms;
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  // This client gets a small receive buffer and is not read while frames are published, so the
  // server's writes to it back up.
  WsClient stalled(port_of(*server), "tab=busy", "", 4096);
  WsClient healthy(port_of(*server), "tab=busy");
  ASSERT_TRUE(stalled.upgraded() && healthy.upgraded());
  // 200 frames of 60000 bytes are about 12 MB, far more than the small buffer holds. With 2 ms
  // between them, publishing lasts at least 400 ms, longer than the write timeout.
  const std::string filler(60000, 'x');
  const int frames = 200;
  // Reading runs beside the publishing so that the healthy client never falls behind. A failed
  // ASSERT in the lambda ends only this thread's work, not the test.
  std::thread reader([&] {
    for (int i = 0; i < frames; ++i) {
      const auto text = healthy.read_text(5s);
      ASSERT_TRUE(text) << i;
      // The closing brace makes the number match whole: 1 is not found in 19. It works because "n"
      // is the last member.
      EXPECT_NE(text->find("\"n\":" + std::to_string(i) + "}"), std::string::npos);
    }
  });
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(server->publish_frame({{"tabId", "busy"}, {"type", "translation"}, {"f", filler}, {"n", i}}));
    std::this_thread::sleep_for(2ms);
  }
  reader.join();
  // The stalled client was removed from its topic: the page shows no client
  // count, so look at the effect instead: its connection ends.
  // Opening the window again lets the bytes still in flight drain quickly.
  int large = 4 << 20;
  ::setsockopt(stalled.conn().fd(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
  EXPECT_TRUE(stalled.conn().closed_within(10s));
}

TEST(WebSocket, AClientWhoseChannelFillsIsDroppedAloneAndKeepsAnInOrderPrefix) {
  // Long timeouts: the stalled client must be dropped for its full channel,
  // not cut off by a write or read timeout first.
  auto options = fast_options();
  options.ws_read_timeout = 30s;
  options.ws_write_timeout = 30s;
  auto server = start_server(std::make_shared<FakeAssets>(), options);
  ASSERT_TRUE(server);
  const auto port = port_of(*server);
  WsClient stalled(port, "tab=full&vezoror=o1", "", 4096);
  ASSERT_TRUE(stalled.upgraded());
  // Readers on both topics that an overlay's frame reaches.
  std::vector<std::unique_ptr<WsClient>> readers;
  for (const char* query : {"tab=full&vezoror=o1", "tab=full", "tab=full&vezoror=o1", "tab=full"}) {
    readers.push_back(std::make_unique<WsClient>(port, query));
    ASSERT_TRUE(readers.back()->upgraded());
  }
  const int frames = 150;
  const std::string filler(30000, 'x');
  // Each thread writes only its own element and the vector never grows, so no lock is needed; the
  // counts are read after the joins.
  std::vector<int> in_order(readers.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < readers.size(); ++r) {
    // r is copied because the loop changes it while the threads run; the rest may be captured by
    // reference since the threads are joined first.
    threads.emplace_back([&, r] {
      for (int i = 0; i < frames; ++i) {
        const auto text = readers[r]->read_text(10s);
        // Stopping at the first missing or misplaced frame makes the count the length of the
        // correct prefix. The comma ends the number, as "z" follows "n".
        if (!text || text->find("\"n\":" + std::to_string(i) + ",") == std::string::npos) return;
        ++in_order[r];
      }
    });
  }
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(server->publish_frame(
        {{"tabId", "full"}, {"vezororId", "o1"}, {"type", "translation"}, {"n", i}, {"z", filler}}));
    std::this_thread::sleep_for(2ms);
  }
  for (auto& t : threads) t.join();
  for (std::size_t r = 0; r < readers.size(); ++r) EXPECT_EQ(in_order[r], frames) << "reader " << r;

  // The stalled client's writer still sends what it had, whole and in
  // order, then closes with 1001; the frames after its drop never come.
  int large = 4 << 20;
  ::setsockopt(stalled.conn().fd(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
  int received = 0;
  std::optional<WsFrame> last;
  // Text frames are counted until something else comes; last then holds the close frame, or
  // nothing if none arrived in time.
  for (;;) {
    last = stalled.next(10s);
    if (!last || last->opcode != 0x1) break;
    ASSERT_NE(last->payload.find("\"n\":" + std::to_string(received) + ","), std::string::npos) << received;
    ++received;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(close_code(*last), 1001);
  // The lower bound shows that queued frames were still delivered, the upper one that the drop
  // came before publishing ended.
  EXPECT_GE(received, 32);
  EXPECT_LT(received, frames);
}

TEST(WebSocket, UnregisterClearsThenClosesWith1001AndRebindKeepsTopics) {
  auto server = start_server();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->register_topic({{"tabId", "t1"}, {"vezororId", "o1"}}));
  WsClient overlay(port_of(*server), "tab=t1&vezoror=o1");
  WsClient composite(port_of(*server), "tab=t1");
  ASSERT_TRUE(overlay.upgraded() && composite.upgraded());
  // Both clients must have joined their topics before the unregister, or they could miss the clear
  // frame.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(server->unregister_topic("t1", "o1"));
  // The overlay's own page is told to drop it before its socket closes.
  EXPECT_EQ(overlay.read_text(), R"({"tabId":"t1","vezororId":"o1","type":"clear"})");
  auto closed = overlay.next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(close_code(*closed), 1001);
  EXPECT_EQ(composite.read_text(), R"({"tabId":"t1","vezororId":"o1","type":"clear"})");

  // The composite client stays connected after the overlay is removed. This frame also serves as
  // the history to look for after the rebind.
  ASSERT_TRUE(server->publish_frame({{"tabId", "t1"}, {"type", "translation"}, {"kept", 1}}));
  // Takes the frame off the connection so that the next one read is the close.
  EXPECT_TRUE(composite.read_text());
  const auto lan = server->set_lan_mode(true);
  ASSERT_TRUE(lan);
  auto rebound = composite.next();
  ASSERT_TRUE(rebound);
  EXPECT_EQ(close_code(*rebound), 1001);
  // The port and the token both come from the result of the switch, since the earlier address need
  // not hold any more.
  WsClient back(lan->port, "tab=t1&t=" + *lan->lan_token);
  ASSERT_TRUE(back.upgraded()) << back.head();
  // The kept frame is the first one read, so the earlier clear is not replayed to a new client
  // ahead of it.
  EXPECT_EQ(back.read_text(), R"({"tabId":"t1","type":"translation","kept":1})");
}

}  // namespace
}  // namespace vezoror::test
