// Decoding, the frame text, and the storage rules of each frame type, on a
// bare state (no sockets).

#include "vezoror_server/topics.hpp"

#include "util/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vezoror::vezoror_server {
namespace {

using nlohmann::json;

// Runs publications on a plain state from one thread, so no lock is taken around the calls. It
// takes the same two steps for each frame, decoding and then publishing, and shows the stored
// result as text.
struct Registry {
  ServerState state;

  void publish(const json& frame) {
    auto decoded = decode_frame(frame);
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(decoded) << decoded.error();
    auto done = publish_frame_locked(state, std::move(*decoded));
    ASSERT_TRUE(done) << done.error();
  }
  // A topic that does not exist gives the same empty list as one without history, so tests that
  // care look in state.topics themselves.
  std::vector<std::string> history(const std::string& tab, std::optional<std::string> vezoror = std::nullopt) {
    std::vector<std::string> out;
    const auto it = state.topics.find(TopicKey{tab, vezoror});
    if (it == state.topics.end()) return out;
    for (const auto& s : it->second.history) out.push_back(frame_to_json(s.frame));
    return out;
  }
  // A client's channel on a topic, to see what fan-out sends.
  Channel<WireFrame>::Receiver attach(const std::string& tab, std::optional<std::string> vezoror, std::uint64_t id) {
    auto ends = Channel<WireFrame>::make(kClientQueueCapacity);
    // The topic is created if needed, and the sender moved in here is the only one. Removing the
    // client from the map therefore ends the channel, which the tests use to finish their reads.
    topic_for(state, TopicKey{tab, vezoror}).clients.emplace(id, std::move(ends.sender));
    return std::move(ends.receiver);
  }
};

// The innermost empty array counts as the first level, so the loop starts at 1: a depth of 3 gives
// [[[]]].
json nested(std::size_t depth) {
  json value = json::array();
  for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

// Strips the header from a finished WebSocket frame so that tests can compare its JSON. Server
// frames carry no mask, so the second byte is the length itself; 127 announces eight more length
// bytes, ten in all.
std::string text_of(const WireFrame& wire) {
  // Header of a server text frame: 2 bytes up to 125, 4 up to 65535.
  const auto len = static_cast<unsigned char>((*wire)[1]);
  return wire->substr(len == 126 ? 4 : len == 127 ? 10 : 2);
}

TEST(DecodeFrame, ErrorsAndExtra) {
  const std::pair<json, std::string> errors[] = {
      {json::array(), "invalid type: sequence, expected struct ObsFrame"},
      {json("x"), "invalid type: string \"x\", expected struct ObsFrame"},
      {json(nullptr), "invalid type: null, expected struct ObsFrame"},
      {json{{"type", "config"}}, "missing field `tabId`"},
      {json{{"tabId", "t"}}, "missing field `type`"},
      {json{{"tabId", 5}, {"type", "config"}}, "invalid type: integer `5`, expected a string"},
      {json{{"tabId", "t"}, {"type", true}}, "invalid type: boolean `true`, expected a string"},
      {json{{"tabId", "t"}, {"type", "c"}, {"vezororId", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      // Copying the extra keys recurses per level.
      {json{{"tabId", "t"}, {"type", "config"}, {"style", nested(util::max_json_depth)}},
       fmt::format("frame nests deeper than {} levels", util::max_json_depth)},
  };
  // The error texts are part of the contract and are compared in full. In the last row the frame
  // object itself adds a level around arrays of the maximum depth, which makes one level too many.
  for (const auto& [value, text] : errors) {
    const auto got = decode_frame(value);
    ASSERT_FALSE(got) << value.dump();
    EXPECT_EQ(got.error(), text);
  }
  // A null overlay id counts as absent, not as a wrong type. Unknown members go to extra, and the
  // named ones must not, or they would be written twice when the frame is turned back into text.
  const auto ok = decode_frame(json{{"tabId", "t"}, {"type", "x"}, {"vezororId", nullptr}, {"z", {1, 2}}});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->vezoror_id);
  EXPECT_EQ(ok->extra, (json{{"z", {1, 2}}}));
}

// A registration may come as an object or as an array read by position: tab id, overlay id,
// session id and so on, up to seven. Trailing elements may be left out, as in the first case with
// three, but an empty array lacks the required tab id and eight elements are too many. Unknown
// object members such as "foo" are ignored.
TEST(DecodeRegistration, ObjectAndArrayForms) {
  const auto arr = decode_registration(json::array({"t1", nullptr, "s1"}));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->tab_id, "t1");
  EXPECT_FALSE(arr->vezoror_id);
  EXPECT_EQ(arr->session_id, "s1");
  const auto obj = decode_registration(json{{"tabId", "t1"}, {"foo", 1}, {"language", "de"}});
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->language, "de");
  const std::pair<json, std::string> errors[] = {
      {json::array(), "invalid length 0, expected struct TopicRegistration with 7 elements"},
      {json::array({"a", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 8, expected fewer elements in array"},
      {json(3), "invalid type: integer `3`, expected struct TopicRegistration"},
      {json{{"vezororId", "o"}}, "missing field `tabId`"},
      {json{{"tabId", "t"}, {"sessionName", 4}}, "invalid type: integer `4`, expected a string"},
      {json::array({1}), "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [value, text] : errors) {
    const auto got = decode_registration(value);
    ASSERT_FALSE(got) << value.dump();
    EXPECT_EQ(got.error(), text);
  }
}

// The text has a fixed start of tabId, vezororId if there is one, and type, followed by the extra
// members sorted by key, at inner levels too. So b before a in the input comes out as a before b.
// Publishing is what trims " t1 " and lowers "CONFIG"; frame_to_json writes the values it is
// given.
TEST(FrameToJson, MemberOrderAndNormalisation) {
  Registry r;
  r.publish(json::parse(R"({"tabId":" t1 ","type":"CONFIG","b":1,"a":2})"));
  const auto& topic = r.state.topics.at(TopicKey{"t1", std::nullopt});
  ASSERT_EQ(topic.configs.size(), 1u);
  EXPECT_EQ(frame_to_json(topic.configs.begin()->second.frame), R"({"tabId":"t1","type":"config","a":2,"b":1})");
  // The stored wire form must hold the same text as the stored frame, since it is built ahead and
  // sent to clients as it is.
  EXPECT_EQ(text_of(topic.configs.begin()->second.wire), R"({"tabId":"t1","type":"config","a":2,"b":1})");
  const ObsFrame clear{"t1", "o1", "clear", json::object()};
  EXPECT_EQ(frame_to_json(clear), R"({"tabId":"t1","vezororId":"o1","type":"clear"})");
  EXPECT_EQ(frame_to_json(clear).size(), 46u);
  const ObsFrame nested{"t", std::nullopt, "translation", json::parse(R"({"Z":{"b":1,"a":[3,"é"]},"A":null})")};
  // Byte order puts "A" before "Z", and é stays UTF-8 instead of becoming an escape.
  EXPECT_EQ(frame_to_json(nested), R"({"tabId":"t","type":"translation","A":null,"Z":{"a":[3,"é"],"b":1}})");
}

// These frames decode without error and are refused only when published. The last one has 44 bytes
// of JSON around its text, from the opening brace to the closing one, so a text of the full limit
// is 44 bytes too long. The type is trimmed and lowered before it is checked, which is why the
// message quotes 'translations'.
TEST(PublishFrame, CommandErrors) {
  Registry r;
  const std::pair<json, std::string> cases[] = {
      {json{{"tabId", "  "}, {"type", "config"}}, "frame.tabId is required"},
      {json{{"tabId", "t"}, {"type", " Translations "}}, "unsupported frame type 'translations'"},
      {json{{"tabId", "t"}, {"type", ""}}, "unsupported frame type ''"},
      // Kept thirty times per topic and sent to every client: bounded like a message.
      {json{{"tabId", "t"}, {"type", "translation"}, {"text", std::string(util::max_json_bytes, 'x')}},
       fmt::format("frame of {} bytes exceeds the {}-byte limit", util::max_json_bytes + 44, util::max_json_bytes)},
  };
  for (const auto& [frame, text] : cases) {
    auto decoded = decode_frame(frame);
    ASSERT_TRUE(decoded);
    const auto got = publish_frame_locked(r.state, std::move(*decoded));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
  }
  EXPECT_TRUE(r.state.topics.empty());  // a failed command changes nothing
  // The blank overlay id is dropped, so it is missing from the stored text as well.
  r.publish(json{{"tabId", "t"}, {"type", " TRANSLATION "}, {"vezororId", "  "}});
  EXPECT_EQ(r.history("t"), (std::vector<std::string>{R"({"tabId":"t","type":"translation"})"}));
  EXPECT_EQ(r.state.topics.size(), 1u);  // a blank overlay id means the composite topic only
}

TEST(PublishFrame, HistoryKeepsThirtyAndReplacesTheSameResultInPlace) {
  Registry r;
  // One more than the history holds: n = 1 falls out at the front and 2 to 31 remain.
  for (int i = 1; i <= 31; ++i) r.publish(json{{"tabId", "t"}, {"type", "translation"}, {"n", i}});
  const auto h = r.history("t");
  ASSERT_EQ(h.size(), 30u);
  EXPECT_EQ(h.front(), R"({"tabId":"t","type":"translation","n":2})");
  EXPECT_EQ(h.back(), R"({"tabId":"t","type":"translation","n":31})");

  // A fresh registry for the replacement rule: a translation with the same result id, language and
  // overlay takes the place of the earlier one and keeps its position.
  Registry s;
  // Leaves out an empty result id or a null language altogether; frames that need an empty or
  // numeric id are written out below.
  const auto tr = [](std::string rid, json lang, int v) {
    json f{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"v", v}};
    if (!rid.empty()) f["resultId"] = rid;
    if (!lang.is_null()) f["targetLanguage"] = lang;
    return f;
  };
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", "r0"}, {"v", 0}});
  s.publish(tr("r1", "de", 1));
  s.publish(tr("r1", "de", 2));
  s.publish(tr("r1", "de", 3));
  s.publish(tr("r1", "fr", 4));
  // Only a non-empty string works as a result id. The two frames with the number 7 are both kept,
  // and so are the two with an empty string.
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", 7}, {"v", 5}});
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", 7}, {"v", 6}});
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", ""}, {"v", 7}});
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", ""}, {"v", 8}});
  // Same result and language through "language" when targetLanguage is empty.
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"resultId", "r1"},
                 {"targetLanguage", ""}, {"language", "de"}, {"v", 9}});
  // The overlay's topic and the composite topic store the frames separately and must agree.
  // Versions 1, 2 and 3 share r1 and de, so they hold a single place, which version 9 takes over
  // at the end. It stands second, behind version 0, and not last.
  for (const auto& topic : {std::optional<std::string>("o1"), std::optional<std::string>()}) {
    std::vector<int> versions;
    const auto& history = s.state.topics.at(TopicKey{"t1", topic}).history;
    for (const auto& f : history) versions.push_back(f.frame.extra["v"].get<int>());
    EXPECT_EQ(versions, (std::vector<int>{0, 9, 4, 5, 6, 7, 8}));
  }
  // On the composite topic the overlay id keeps two overlays apart.
  s.publish(json{{"tabId", "t1"}, {"vezororId", "o2"}, {"type", "translation"}, {"resultId", "r1"},
                 {"targetLanguage", "de"}, {"v", 10}});
  // Seven entries plus one: the new r1 in German belongs to o2, so it does not replace the one of
  // o1.
  EXPECT_EQ(s.history("t1").size(), 8u);
}

// Configs are stored one per overlay id, apart from the history, and a newer one replaces the
// older. A clear removes stored translations and then stays in the history itself.
TEST(PublishFrame, ConfigsBackgroundsAndClears) {
  Registry r;
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "config"}, {"v", 1}});
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "config"}, {"v", 2}});
  r.publish(json{{"tabId", "t1"}, {"vezororId", "a0"}, {"type", "config"}, {"v", 3}});
  r.publish(json{{"tabId", "t1"}, {"type", "config"}, {"v", 4}});
  const auto& composite = r.state.topics.at(TopicKey{"t1", std::nullopt});
  std::vector<int> order;
  // Version 2 has replaced version 1 for o1; the order follows the ids (absent, a0, o1) and not
  // the time of publication.
  for (const auto& [id, f] : composite.configs) order.push_back(f.frame.extra["v"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2}));  // absent id first, then byte order
  EXPECT_TRUE(composite.history.empty());
  EXPECT_EQ(r.state.topics.at(TopicKey{"t1", "o1"}).configs.at("o1").frame.extra["v"], 2);

  // A background of a tab without topics is kept for the next client only.
  r.publish(json{{"tabId", "t9"}, {"type", "background"}, {"background", "#000000"}});
  EXPECT_FALSE(r.state.topics.contains(TopicKey{"t9", std::nullopt}));
  EXPECT_TRUE(r.state.backgrounds.contains("t9"));

  const auto tr = [](const char* o, int v) {
    return json{{"tabId", "t1"}, {"vezororId", o}, {"type", "translation"}, {"v", v}};
  };
  r.publish(tr("o1", 1));
  r.publish(tr("o2", 2));
  r.publish(tr("o1", 3));
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "clear"}});
  // The clear replaces both translations of o1 in its own topic. On the composite topic only the
  // frames of o1 go, so that of o2 stays, with the clear behind it.
  EXPECT_EQ(r.history("t1", "o1"), (std::vector<std::string>{R"({"tabId":"t1","vezororId":"o1","type":"clear"})"}));
  EXPECT_EQ(r.history("t1"), (std::vector<std::string>{R"({"tabId":"t1","vezororId":"o2","type":"translation","v":2})",
                                                       R"({"tabId":"t1","vezororId":"o1","type":"clear"})"}));
  // A clear without an overlay id empties the composite history entirely, the earlier clear of o1
  // included.
  r.publish(json{{"tabId", "t1"}, {"type", "clear"}});
  EXPECT_EQ(r.history("t1"), (std::vector<std::string>{R"({"tabId":"t1","type":"clear"})"}));
}

// A translation for o1 goes to the clients of o1 and of the composite topic, while a background
// goes to all three topics of the tab. Each client must get a frame once, although it is published
// to several topics.
TEST(FanOut, ReachesTargetTopicsOnceAndBackgroundsEveryTopicOfTheTab) {
  Registry r;
  auto overlay = r.attach("t1", "o1", 1);
  auto composite = r.attach("t1", std::nullopt, 2);
  auto other = r.attach("t1", "o2", 3);
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"v", 1}});
  r.publish(json{{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}});
  // Dropping the senders ends the channels; otherwise the drain loops would wait for ever once the
  // queues are empty.
  r.state.topics.at(TopicKey{"t1", "o1"}).clients.clear();
  r.state.topics.at(TopicKey{"t1", std::nullopt}).clients.clear();
  r.state.topics.at(TopicKey{"t1", "o2"}).clients.clear();
  const auto drain = [](Channel<WireFrame>::Receiver& rx) {
    std::vector<std::string> out;
    while (auto w = rx.receive()) out.push_back(text_of(*w));
    return out;
  };
  const std::string tr = R"({"tabId":"t1","vezororId":"o1","type":"translation","v":1})";
  const std::string bg = R"({"tabId":"t1","type":"background","background":"transparent"})";
  EXPECT_EQ(drain(overlay), (std::vector<std::string>{tr, bg}));
  EXPECT_EQ(drain(composite), (std::vector<std::string>{tr, bg}));
  EXPECT_EQ(drain(other), (std::vector<std::string>{bg}));
}

// The queue holds 32 frames, so the slow client is full after n = 31 and the frame with n = 32
// removes it.
TEST(FanOut, AFullChannelDropsOnlyThatClient) {
  Registry r;
  auto slow = r.attach("t", std::nullopt, 1);
  auto fast = r.attach("t", std::nullopt, 2);
  for (int i = 0; i < 33; ++i) {
    r.publish(json{{"tabId", "t"}, {"type", "translation"}, {"n", i}});
    // Keeps the second client's queue empty, so a refusal can only concern the first.
    fast.receive();
  }
  // The client is gone from the topic at once, but its receiver can still read what was queued
  // before the refusal.
  const auto& clients = r.state.topics.at(TopicKey{"t", std::nullopt}).clients;
  EXPECT_FALSE(clients.contains(1));
  EXPECT_TRUE(clients.contains(2));
  int queued = 0;
  while (slow.receive()) ++queued;  // sender dropped: what was queued, then the end
  EXPECT_EQ(queued, 32);
}

TEST(FanOut, EveryWriterAsleepIsWokenForEachFrameInOrder) {
  // Many receivers asleep on empty channels, as idle writers are: the
  // wakes are passed on between them, and a lost one leaves a frame unread.
  ServerState state;
  constexpr int kClients = 100;
  constexpr int kFrames = 100;
  std::vector<Channel<WireFrame>::Receiver> receivers;
  for (int id = 0; id < kClients; ++id) {
    auto ends = Channel<WireFrame>::make(kClientQueueCapacity);
    topic_for(state, TopicKey{"t", std::nullopt}).clients.emplace(id, std::move(ends.sender));
    receivers.push_back(std::move(ends.receiver));
  }
  // Each counter is the number its writer expects next. Atomics cannot be moved, so the vector
  // gets its full size at the start.
  std::vector<std::atomic<int>> in_order(kClients);
  // The receivers are all in place before the first thread starts, because a growing vector would
  // move them while threads use them.
  std::vector<std::thread> writers;
  for (int id = 0; id < kClients; ++id) {
    writers.emplace_back([&, id] {
      std::vector<WireFrame> batch;
      while (receivers[id].receive_all(batch)) {
        for (const auto& wire : batch) {
          // The closing brace is part of the search, so an expected 1 does not match 10. A frame
          // that is missed or out of order stops the count for good, and the main thread sees
          // that.
          if (text_of(wire).find("\"n\":" + std::to_string(in_order[id]) + "}") != std::string::npos) ++in_order[id];
        }
        batch.clear();
      }
    });
  }
  // One Fanout serves all frames. Each pass goes in the same order: publish, offer, check for
  // refusals, clear, so nothing from one frame is left over for the next.
  Fanout fanout;
  for (int i = 0; i < kFrames; ++i) {
    auto frame = decode_frame(json{{"tabId", "t"}, {"type", "translation"}, {"n", i}});
    ASSERT_TRUE(publish_frame_locked(state, std::move(*frame), fanout));
    fanout.offer();
    ASSERT_FALSE(fanout.has_refused()) << i;
    fanout.clear();
    // Every writer must get frame i without another frame to wake it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int id = 0; id < kClients; ++id) {
      while (in_order[id] <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_EQ(in_order[id], i + 1) << "frame " << i << " never reached client " << id;
    }
  }
  // Must come before the joins: the topics hold the senders, and receive_all returns false only
  // once those are gone.
  state.topics.clear();  // the writers end once their channels are drained
  for (auto& t : writers) t.join();
}

// Unregistering one overlay removes its topic and its traces on the composite topic; unregistering
// without an overlay removes the whole tab.
TEST(Unregister, OverlayClearsCompositeAndOwnClientsThenClosesThem) {
  Registry r;
  auto overlay_client = r.attach("t1", "o1", 1);
  auto composite_client = r.attach("t1", std::nullopt, 2);
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "translation"}, {"v", 1}});
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o2"}, {"type", "translation"}, {"v", 2}});
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"type", "config"}});
  r.publish(json{{"tabId", "t1"}, {"vezororId", "o2"}, {"type", "config"}});
  r.publish(json{{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}});
  // Takes the five frames published so far (two translations, two configs and a background), so
  // the next one read is the clear.
  for (int i = 0; i < 5; ++i) composite_client.receive();
  // Both ids are trimmed before the topic is looked up.
  ASSERT_TRUE(unregister_topic_locked(r.state, " t1 ", std::optional<std::string>(" o1 ")));
  EXPECT_FALSE(r.state.topics.contains(TopicKey{"t1", "o1"}));
  const auto& composite = r.state.topics.at(TopicKey{"t1", std::nullopt});
  // The clear is sent to the composite clients but not stored, unlike a published clear, so later
  // clients find only the frame of o2.
  EXPECT_EQ(r.history("t1"), (std::vector<std::string>{R"({"tabId":"t1","vezororId":"o2","type":"translation","v":2})"}));
  EXPECT_FALSE(composite.configs.contains("o1"));
  EXPECT_TRUE(composite.configs.contains("o2"));
  // The background belongs to the tab and outlives a single overlay; it goes only with the whole
  // tab below.
  EXPECT_TRUE(r.state.backgrounds.contains("t1"));
  EXPECT_EQ(text_of(*composite_client.receive()), R"({"tabId":"t1","vezororId":"o1","type":"clear"})");
  // Its own client: the frames queued before, the clear last, then closed.
  std::vector<std::string> left;
  while (auto wire = overlay_client.receive()) left.push_back(text_of(*wire));
  ASSERT_EQ(left.size(), 4u);  // its translation, its config, the background, the clear
  EXPECT_EQ(left.back(), R"({"tabId":"t1","vezororId":"o1","type":"clear"})");

  // The clear goes to the composite topic even when the overlay never existed.
  ASSERT_TRUE(unregister_topic_locked(r.state, "t1", std::optional<std::string>("never")));
  EXPECT_EQ(text_of(*composite_client.receive()), R"({"tabId":"t1","vezororId":"never","type":"clear"})");

  // A blank overlay id counts as none, which here means every topic of the tab.
  ASSERT_TRUE(unregister_topic_locked(r.state, "t1", std::optional<std::string>("  ")));  // whole tab
  EXPECT_TRUE(r.state.topics.empty());
  EXPECT_FALSE(r.state.backgrounds.contains("t1"));
  EXPECT_FALSE(composite_client.receive());  // closed without a clear
  EXPECT_EQ(unregister_topic_locked(r.state, "  ", std::nullopt).error(), "tabId is required");
  // Removing a tab that was never registered succeeds, so the call can be repeated.
  EXPECT_TRUE(unregister_topic_locked(r.state, "nothing", std::nullopt));
}

// A later registration overwrites metadata only with a value that is not blank. "A" becomes "B",
// and the name of three spaces leaves "B" in place, as a missing language leaves "de".
TEST(Register, MetadataIsSetButNeverCleared) {
  Registry r;
  const auto reg = [&](const json& v) {
    auto d = decode_registration(v);
    ASSERT_TRUE(d);
    ASSERT_TRUE(register_topic_locked(r.state, *d));
  };
  reg(json{{"tabId", " t1 "}, {"vezororId", "o1"}, {"sessionName", "A"}});
  reg(json{{"tabId", "t1"}, {"vezororId", " o1 "}, {"sessionName", "B"}, {"language", "de"}});
  reg(json{{"tabId", "t1"}, {"vezororId", "o1"}, {"sessionName", "   "}});
  const auto& t = r.state.topics.at(TopicKey{"t1", "o1"});
  EXPECT_EQ(t.session_name, "B");
  EXPECT_EQ(t.language, "de");
  // The array form without an overlay id and the blank id after it mean the same composite topic,
  // so with o1 there are two topics and not three.
  reg(json::array({"t1"}));
  reg(json{{"tabId", "t1"}, {"vezororId", "\xE3\x80\x80"}});  // ideographic space: composite
  EXPECT_EQ(r.state.topics.size(), 2u);
  auto blank = decode_registration(json{{"tabId", "\t "}});
  EXPECT_EQ(register_topic_locked(r.state, *blank).error(), "tabId is required");
}

// A full queue refuses the value at once and does not keep it, so 3 never arrives. The channel
// stays open as long as one sender lives, unless the closer ends it for all of them.
TEST(Channel, SendNeverWaitsAndReportsFullAndClosed) {
  auto ends = Channel<int>::make(2);
  EXPECT_EQ(ends.sender.try_send(1), SendResult::sent);
  EXPECT_EQ(ends.sender.try_send(2), SendResult::sent);
  EXPECT_EQ(ends.sender.try_send(3), SendResult::full);
  // The copy keeps the channel open when the first sender is destroyed below, which is why 4 can
  // still be sent.
  auto copy = ends.sender;
  EXPECT_EQ(ends.receiver.receive(), 1);
  { auto dropped = std::move(ends.sender); }
  EXPECT_EQ(ends.receiver.receive(), 2);
  EXPECT_EQ(copy.try_send(4), SendResult::sent);  // one sender still alive
  EXPECT_EQ(ends.receiver.receive(), 4);
  ends.closer.close();
  EXPECT_EQ(copy.try_send(5), SendResult::closed);
  EXPECT_EQ(ends.receiver.receive(), std::nullopt);
}

// Checks the batch read, then a long run against a small queue, and last a close that comes from
// outside.
TEST(Channel, ReceiveAllTakesEverythingQueuedAndNoWakeIsLost) {
  auto ends = Channel<int>::make(4);
  std::vector<int> got;
  got.reserve(4);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ends.sender.try_send(i), SendResult::sent);
  ASSERT_TRUE(ends.receiver.receive_all(got));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));

  // A producer that never waits against a receiver that sleeps whenever the
  // queue runs dry: every value arrives once, in order, and the receiver
  // wakes for the last sender's end.
  constexpr int kValues = 20000;
  // The sender moves into the thread and is destroyed with it; that end is what lets the loop
  // below finish.
  std::thread producer([sender = std::move(ends.sender)] {
    for (int i = 0; i < kValues;) {
      // The counter moves on only after a successful send, so a value refused by the full queue is
      // offered again.
      if (sender.try_send(i) == SendResult::sent) ++i;
      else std::this_thread::yield();
    }
  });
  int next = 0;
  bool in_order = true;
  for (got.clear(); ends.receiver.receive_all(got); got.clear()) {
    // After the first wrong value next no longer advances, so the final count fails as well.
    for (const int v : got) in_order = in_order && v == next++;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, kValues);

  // Closing from another thread wakes a receiver asleep on an empty queue.
  auto other = Channel<int>::make(4);
  std::thread closer([&] {
    // Gives the receiver time to fall asleep first, so that the close has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.closer.close();
  });
  // The sender of this channel is still alive, so only the closer can end the wait.
  EXPECT_FALSE(other.receiver.receive_all(got));
  closer.join();
}

}  // namespace
}  // namespace vezoror::vezoror_server
