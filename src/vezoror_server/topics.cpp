/*
 * Decodes JSON command arguments into registrations and frames, stores frames in topic histories,
 * configs and per-tab backgrounds, and sends them to the attached clients. A published frame is
 * normalised, serialised once and wrapped once as a WebSocket frame, and those bytes are then
 * shared by storage and client queues. The functions ending in `_locked` work on ServerState with
 * its lock held and only note recipients in a Fanout. The caller then runs offer(),
 * remove_refused_locked() and clear(), in that order; the overloads without a Fanout do this
 * themselves before they return.
 */
#include "vezoror_server/topics.hpp"

#include "util/json.hpp"
#include "util/text.hpp"
#include "vezoror_server/ws_frame.hpp"

#include <array>
#include <fmt/format.h>
#include <vector>

namespace vezoror::vezoror_server {

using nlohmann::json;

namespace {

// Kind names as a serde-style JSON reader words them, so the web UI sees
// the same texts it did before.
std::string unexpected_kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    // dump() keeps the JSON spelling, so 1.0 is reported as `1.0`, where fmt would print `1`.
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    // dump() supplies the quotes and escapes; the replace handler keeps invalid UTF-8 from
    // throwing while an error text is being built.
    case json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// For the number 5 where text is wanted, this gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_kind(value), expected);
}

// Missing or null: absent; a string: the text; anything else: an error.
std::expected<std::optional<std::string>, std::string> optional_text(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(invalid_type(*value, "a string"));
  // The text is passed on as it is: an empty string still counts as present here and becomes
  // absent only in normalize_optional.
  return std::optional<std::string>{value->get<std::string>()};
}

// The pointer leads into `object`, so it is valid only while that value lives and is not changed.
const json* find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The order is a contract: a key's index is its position in the array form and also its case
// number in assign_registration_field. Index 3, for example, is sessionName in both. Index 0,
// tabId, is required and is read separately by decode_registration.
constexpr std::array<const char*, 7> kRegistrationKeys = {
    "tabId", "vezororId", "sessionId", "sessionName", "venueName", "vezororName", "language"};

void assign_registration_field(TopicRegistration& r, std::size_t index, std::optional<std::string> text) {
  switch (index) {
    case 1: r.vezoror_id = std::move(text); break;
    case 2: r.session_id = std::move(text); break;
    case 3: r.session_name = std::move(text); break;
    case 4: r.venue_name = std::move(text); break;
    case 5: r.vezoror_name = std::move(text); break;
    case 6: r.language = std::move(text); break;
    default: break;
  }
}

// On success `*out` points into the frame's own `extra`, so it must not outlive the frame. On
// failure it is left untouched.
bool has_result_id(const ObsFrame& frame, const std::string** out = nullptr) {
  const auto it = frame.extra.find("resultId");
  if (it == frame.extra.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
  if (out) *out = &it->get_ref<const std::string&>();
  return true;
}

// A frame without a vezoror_id never equals the given text, so it stays in the history.
void remove_frames_of(std::deque<StoredFrame>& history, const std::string& vezoror_id) {
  std::erase_if(history, [&](const StoredFrame& s) { return s.frame.vezoror_id == vezoror_id; });
}

// Drops from the front, where the earliest added frames are. A translation that was replaced in
// place keeps its old position and so is dropped as early as the one it replaced.
void trim_history(std::deque<StoredFrame>& history) {
  while (history.size() > kHistoryLimit) history.pop_front();
}

}  // namespace

// Blank text and missing text both become nullopt. Topic keys are built from this result, so an id
// that is empty after trimming leads to the same topic as no id at all.
std::optional<std::string> normalize_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Accepts an object, read by key, or an array, read by position in kRegistrationKeys. Fields are
// checked in that order and the first bad one decides the error. Unknown object keys are ignored.
std::expected<TopicRegistration, std::string> decode_registration(const json& value) {
  TopicRegistration r;
  if (value.is_object()) {
    const json* tab = find(value, "tabId");
    // Absent and null differ here: a missing tabId is a missing field, while a null one fails the
    // next check as an invalid type.
    if (tab == nullptr) return std::unexpected(std::string("missing field `tabId`"));
    if (!tab->is_string()) return std::unexpected(invalid_type(*tab, "a string"));
    r.tab_id = tab->get<std::string>();
    for (std::size_t i = 1; i < kRegistrationKeys.size(); ++i) {
      auto text = optional_text(find(value, kRegistrationKeys[i]));
      if (!text) return std::unexpected(text.error());
      assign_registration_field(r, i, std::move(*text));
    }
    return r;
  }
  if (value.is_array()) {
    if (value.empty()) {
      return std::unexpected(std::string("invalid length 0, expected struct TopicRegistration with 7 elements"));
    }
    // Shorter arrays are fine and leave the remaining fields absent: ["t1", null, "s1"] sets
    // tab_id and session_id only. The upper bound also keeps the index below within the fields
    // that assign_registration_field knows.
    if (value.size() > kRegistrationKeys.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    if (!value[0].is_string()) return std::unexpected(invalid_type(value[0], "a string"));
    r.tab_id = value[0].get<std::string>();
    for (std::size_t i = 1; i < value.size(); ++i) {
      auto text = optional_text(&value[i]);
      if (!text) return std::unexpected(text.error());
      assign_registration_field(r, i, std::move(*text));
    }
    return r;
  }
  return std::unexpected(invalid_type(value, "struct TopicRegistration"));
}

std::expected<ObsFrame, std::string> decode_frame(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ObsFrame"));
  // Copying and dumping recurse per level: the same bound as a message.
  if (util::nesting_depth(value) > util::max_json_depth) {
    return std::unexpected(fmt::format("frame nests deeper than {} levels", util::max_json_depth));
  }
  ObsFrame frame;
  const json* tab = find(value, "tabId");
  const json* type = find(value, "type");
  // Wrong kinds are reported before missing fields: {"type": 5} fails on the integer, not on the
  // absent tabId.
  if (tab != nullptr && !tab->is_string()) return std::unexpected(invalid_type(*tab, "a string"));
  if (type != nullptr && !type->is_string()) return std::unexpected(invalid_type(*type, "a string"));
  auto vezoror = optional_text(find(value, "vezororId"));
  if (!vezoror) return std::unexpected(vezoror.error());
  if (tab == nullptr) return std::unexpected(std::string("missing field `tabId`"));
  if (type == nullptr) return std::unexpected(std::string("missing field `type`"));
  frame.tab_id = tab->get<std::string>();
  frame.frame_type = type->get<std::string>();
  frame.vezoror_id = std::move(*vezoror);
  // Whatever is not one of the three fixed members goes into `extra` unchanged, so frame_to_json
  // can write it out again.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "tabId" || it.key() == "type" || it.key() == "vezororId") continue;
    frame.extra[it.key()] = it.value();
  }
  return frame;
}

// A frame with tab "t1", type "clear" and extra {"a":1} becomes
// {"tabId":"t1","type":"clear","a":1}. An absent vezoror_id is left out rather than written as
// null.
std::string frame_to_json(const ObsFrame& frame) {
  const auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // `extra` in one pass (its keys are already in order), spliced in after
  // the three fixed members: one serialisation instead of two per member.
  const std::string rest = frame.extra.is_object() && !frame.extra.empty() ? dump(frame.extra) : "{}";
  const std::string tab = dump(frame.tab_id);
  const std::string type = dump(frame.frame_type);
  const std::string vezoror = frame.vezoror_id ? dump(*frame.vezoror_id) : std::string();
  std::string out;
  // Room for the WebSocket header that make_stored puts in front.
  out.reserve(rest.size() + tab.size() + type.size() + vezoror.size() + 48);
  out += "{\"tabId\":";
  out += tab;
  if (frame.vezoror_id) {
    out += ",\"vezororId\":";
    out += vezoror;
  }
  out += ",\"type\":";
  out += type;
  // An empty object is the two characters "{}", so a longer text holds at least one member. It
  // then needs a comma before it, and its own closing brace ends the whole object.
  if (rest.size() > 2) {
    out += ',';
    out.append(rest, 1);  // without its opening brace
  } else {
    out += '}';
  }
  return out;
}

// `text` must be the JSON of this same `frame`; nothing here compares them. publish_frame_locked
// uses this overload because it has already built the text to check its size.
StoredFrame make_stored(ObsFrame frame, std::string text) {
  auto wire = std::make_shared<const std::string>(encode_ws_frame_owning(kOpText, std::move(text)));
  return StoredFrame{std::move(frame), std::move(wire)};
}

StoredFrame make_stored(ObsFrame frame) {
  // The text is built first because the next line moves the frame away.
  std::string text = frame_to_json(frame);
  return make_stored(std::move(frame), std::move(text));
}

// targetLanguage wins over language, but an empty or non-string value is passed over:
// {"targetLanguage":"","language":"de"} gives "de".
std::optional<std::string> frame_language(const ObsFrame& frame) {
  for (const char* key : {"targetLanguage", "language"}) {
    const auto it = frame.extra.find(key);
    if (it != frame.extra.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

// Two frames are the same result when vezoror_id, resultId and language all match, so the "de" and
// "fr" versions of one result stay separate entries. Two frames that both lack a language count as
// equal in that respect. Without a usable resultId on either side there is no match.
bool same_translation_result(const ObsFrame& stored, const ObsFrame& incoming) {
  if (stored.vezoror_id != incoming.vezoror_id) return false;
  const std::string* a = nullptr;
  const std::string* b = nullptr;
  if (!has_result_id(stored, &a) || !has_result_id(incoming, &b) || *a != *b) return false;
  return frame_language(stored) == frame_language(incoming);
}

// Copies the key and shares the wire instead of keeping a reference to the topic, because the
// topic may be erased before the offer. Targets refer to `topics_` by index, which stays right
// when the vector grows.
void Fanout::add_topic(Topic& topic, const WireFrame& wire) {
  if (topic.clients.empty()) return;
  const std::size_t index = topics_.size();
  topics_.emplace_back(topic.key, wire);
  for (const auto& [id, sender] : topic.clients) targets_.push_back(Target{index, id, sender.handle()});
}

void Fanout::offer() {
  // Everything is queued before anyone is woken, so the wakes can be
  // handed on from writer to writer (see WakeRelay).
  sleepers_.clear();
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const auto offered = targets_[i].channel.offer_quietly(topics_[targets_[i].topic].second);
    // Removing a client needs the state lock, which may not be held here, so a refusal is only
    // recorded for remove_refused_locked.
    if (offered.result != SendResult::sent) {
      refused_.push_back(targets_[i]);
    } else if (offered.asleep) {
      sleepers_.push_back(i);
    } else if (offered.overdue) {
      // An earlier relay is stuck behind a writer that has not run yet:
      // ring this one directly, so no writer waits more than a few frames.
      targets_[i].channel.ring();
    }
  }
  // One or two sleepers are woken directly. From three on, a shared relay is built and the writers
  // wake one another.
  if (sleepers_.size() <= kDirectWakes) {
    for (const auto i : sleepers_) targets_[i].channel.wake();
  } else {
    auto relay = std::make_shared<WakeRelay>();
    // The node list is completed before the relay is handed out, since from then on other threads
    // may read it; `sealed` makes it const.
    relay->nodes.reserve(sleepers_.size());
    for (const auto i : sleepers_) relay->nodes.push_back(targets_[i].channel.relay_node());
    const std::shared_ptr<const WakeRelay> sealed = std::move(relay);
    woke_early_.clear();
    for (auto at = static_cast<std::ptrdiff_t>(sleepers_.size()) - 1; at >= 0; --at) {
      // A writer that does not take the relay will not ring the positions behind it, so its
      // position is noted and the publisher rings them further down.
      if (!targets_[sleepers_[static_cast<std::size_t>(at)]].channel.hand_relay(sealed, at)) woke_early_.push_back(at);
    }
    // Position -1 stands for the publisher, which starts the chain once each sleeper has been
    // offered the relay.
    sealed->ring_children(-1);
    for (const auto at : woke_early_) sealed->ring_children(at);
  }
  // Only the targets are dropped. `refused_` and `topics_` must survive until
  // remove_refused_locked, which finds each topic's key through them.
  targets_.clear();
}

// The lock may have been free since the clients were noted, so topic and client are looked up
// afresh, and either may be gone.
void Fanout::remove_refused_locked(ServerState& state) {
  for (const auto& target : refused_) {
    const auto topic = state.topics.find(topics_[target.topic].first);
    if (topic == state.topics.end()) continue;
    auto& clients = topic->second.clients;
    const auto client = clients.find(target.client_id);
    // A matching id is not enough: ids stop rising at UINT64_MAX, so an entry can be replaced
    // under the same id. Comparing channels spares the newer client.
    if (client != clients.end() && client->second.identity() == target.channel.identity()) clients.erase(client);
  }
  refused_.clear();
}

// Call it after add_topic for the same topic: it empties the client map that add_topic reads.
void Fanout::retire(Topic& topic) {
  for (auto& [id, sender] : topic.clients) retired_.push_back(std::move(sender));
  topic.clients.clear();
}

// Must come last in the cycle. Called before offer() it would lose the noted frames, and before
// remove_refused_locked() the list of clients to drop.
void Fanout::clear() noexcept {
  targets_.clear();
  refused_.clear();
  topics_.clear();
  retired_.clear();  // the channels close here, after their last frame
}

void broadcast_frame(Topic& topic, const WireFrame& wire, Fanout& fanout) { fanout.add_topic(topic, wire); }

namespace {

// For the command bodies called without a Fanout: send at once, lock held.
std::expected<void, std::string> send_now(ServerState& state, Fanout& fanout,
                                          std::expected<void, std::string> outcome) {
  // The command body has already run as an argument of this call, so the fanout is filled by now.
  // After a failed command it is empty and these steps do nothing.
  fanout.offer();
  fanout.remove_refused_locked(state);
  fanout.clear();
  return outcome;
}

}  // namespace

std::expected<void, std::string> unregister_topic_locked(ServerState& state, std::string_view tab_id,
                                                         const std::optional<std::string>& vezoror_id) {
  Fanout fanout;
  return send_now(state, fanout, unregister_topic_locked(state, tab_id, vezoror_id, fanout));
}

std::expected<void, std::string> publish_frame_locked(ServerState& state, ObsFrame frame) {
  Fanout fanout;
  return send_now(state, fanout, publish_frame_locked(state, std::move(frame), fanout));
}

Topic& topic_for(ServerState& state, const TopicKey& key) {
  auto it = state.topics.find(key);
  if (it == state.topics.end()) {
    Topic topic;
    // The topic carries its own key because add_topic gets only the topic and must note which one
    // it was.
    topic.key = key;
    it = state.topics.emplace(key, std::move(topic)).first;
  }
  return it->second;
}

// Creates the topic if needed and merges the details into it. Registering again is harmless and
// can fill in fields one call at a time.
std::expected<void, std::string> register_topic_locked(ServerState& state,
                                                       const TopicRegistration& registration) {
  const auto tab = util::trim(registration.tab_id);
  if (tab.empty()) return std::unexpected(std::string("tabId is required"));
  const TopicKey key{std::string(tab), normalize_optional(registration.vezoror_id)};
  Topic& topic = topic_for(state, key);
  // A missing or blank value leaves the stored one alone: a venue "Hall" survives a later
  // registration without a venue. A registration can therefore replace a field but not empty it.
  const auto keep = [](std::optional<std::string>& field, const std::optional<std::string>& given) {
    if (auto text = normalize_optional(given)) field = std::move(text);
  };
  keep(topic.session_id, registration.session_id);
  keep(topic.session_name, registration.session_name);
  keep(topic.venue_name, registration.venue_name);
  keep(topic.vezoror_name, registration.vezoror_name);
  keep(topic.language, registration.language);
  return {};
}

// Without a vezoror id the whole tab goes, background included. With one, only that overlay's
// topic goes, and its traces are taken out of the tab's composite topic, the one whose key has no
// id. An unknown tab or id still counts as success.
std::expected<void, std::string> unregister_topic_locked(ServerState& state, std::string_view tab_id,
                                                         const std::optional<std::string>& vezoror_id,
                                                         Fanout& fanout) {
  const std::string tab(util::trim(tab_id));
  if (tab.empty()) return std::unexpected(std::string("tabId is required"));
  const auto vezoror = normalize_optional(vezoror_id);
  if (!vezoror) {
    // Erasing a topic drops its clients' senders: their writers send 1001.
    std::erase_if(state.topics, [&](const auto& entry) { return entry.first.tab_id == tab; });
    state.backgrounds.erase(tab);
    return {};
  }
  // Every page that shows the overlay is told to drop it, its own address
  // included: a page there only sees its socket close and would keep the
  // overlay's last captions on the stream.
  const StoredFrame clear = make_stored(ObsFrame{tab, vezoror, "clear", json::object()});
  // The order matters: broadcasting reads the client map, retiring empties it but keeps the
  // senders alive, and only then can the topic be erased without closing the channels ahead of the
  // clear frame.
  if (const auto own = state.topics.find(TopicKey{tab, vezoror}); own != state.topics.end()) {
    broadcast_frame(own->second, clear.wire, fanout);
    fanout.retire(own->second);
    state.topics.erase(own);
  }
  const auto composite = state.topics.find(TopicKey{tab, std::nullopt});
  if (composite != state.topics.end()) {
    Topic& topic = composite->second;
    // The composite topic loses this overlay's config and frames, while those of other overlays
    // stay. The clear frame is sent but not stored, since nothing of the overlay is left to
    // replay.
    topic.configs.erase(vezoror);
    remove_frames_of(topic.history, *vezoror);
    broadcast_frame(topic, clear.wire, fanout);
  }
  return {};
}

// Tab, id and type are normalised before serialisation, so clients and stored frames see the
// cleaned values: type " Config " is published as "config". The error returns all come before the
// first change to the state.
std::expected<void, std::string> publish_frame_locked(ServerState& state, ObsFrame frame, Fanout& fanout) {
  frame.tab_id = util::trim_copy(frame.tab_id);
  if (frame.tab_id.empty()) return std::unexpected(std::string("frame.tabId is required"));
  frame.vezoror_id = normalize_optional(frame.vezoror_id);
  std::string type(util::trim(frame.frame_type));
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (type != "translation" && type != "config" && type != "background" && type != "clear") {
    return std::unexpected(fmt::format("unsupported frame type '{}'", type));
  }
  frame.frame_type = std::move(type);
  // One JSON text and one wire frame per publication, shared by every topic
  // and client: the bytes are the same for all of them.
  // Every topic keeps up to 30 frames and every client gets each one: a
  // frame is bounded like one message of the bridge.
  std::string text = frame_to_json(frame);
  if (text.size() > util::max_json_bytes) {
    return std::unexpected(
        fmt::format("frame of {} bytes exceeds the {}-byte limit", text.size(), util::max_json_bytes));
  }
  StoredFrame stored = make_stored(std::move(frame), std::move(text));
  // `f` refers into `stored`, which is why `stored` is copied, never moved, into the containers
  // below.
  const ObsFrame& f = stored.frame;

  // A background belongs to the tab, not to one topic. It goes to the topics that exist now and
  // creates none; later clients get it from `backgrounds`, which holds the latest one per tab.
  if (f.frame_type == "background") {
    for (auto& [key, topic] : state.topics) {
      if (key.tab_id == f.tab_id) broadcast_frame(topic, stored.wire, fanout);
    }
    state.backgrounds.insert_or_assign(f.tab_id, stored);
    return {};
  }

  // A frame for tab "t1" and id "v1" goes to the topics (t1, v1) and (t1, none). Without an id it
  // goes to (t1, none) alone.
  std::vector<TopicKey> targets;
  if (f.vezoror_id) targets.push_back(TopicKey{f.tab_id, f.vezoror_id});
  targets.push_back(TopicKey{f.tab_id, std::nullopt});
  for (const auto& key : targets) {
    // The topic is created even if no client is attached, so pages that attach later still receive
    // what was published.
    Topic& topic = topic_for(state, key);
    if (f.frame_type == "translation") {
      auto& history = topic.history;
      auto same = history.end();
      // A translation without a resultId cannot be matched with an earlier one and is appended.
      if (has_result_id(f)) {
        same = std::find_if(history.begin(), history.end(),
                            [&](const StoredFrame& s) { return same_translation_result(s.frame, f); });
      }
      // An update takes the place of the earlier version, so the history keeps its order and does
      // not grow with each revision.
      if (same != history.end()) {
        *same = stored;
      } else {
        history.push_back(stored);
      }
    } else if (f.frame_type == "config") {
      // Keyed by the frame's id, so the composite topic holds the latest config of each overlay
      // side by side.
      topic.configs.insert_or_assign(f.vezoror_id, stored);
    } else {  // clear
      // An overlay's own topic, or a clear without an id, loses its whole history. When (t1, none)
      // gets a clear for "v1", only v1's frames go. Configs stay in both cases.
      if (key.vezoror_id || !f.vezoror_id) {
        topic.history.clear();
      } else {
        remove_frames_of(topic.history, *f.vezoror_id);
      }
      // The clear is stored too, so a page attaching later replays it before whatever follows.
      topic.history.push_back(stored);
    }
    trim_history(topic.history);
    broadcast_frame(topic, stored.wire, fanout);
  }
  return {};
}

}  // namespace vezoror::vezoror_server
