#pragma once

// Topics, frames and histories: decoding the commands' arguments, storing a
// frame by its type and fanning it out to the clients of its topics.

#include "vezoror_server/state.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vezoror::vezoror_server {

struct TopicRegistration {
  std::string tab_id;
  std::optional<std::string> vezoror_id;
  std::optional<std::string> session_id;
  std::optional<std::string> session_name;
  std::optional<std::string> venue_name;
  std::optional<std::string> vezoror_name;
  std::optional<std::string> language;
};

// Decoding checks kinds only; trimming is the commands' job.
std::expected<TopicRegistration, std::string> decode_registration(const nlohmann::json& value);
std::expected<ObsFrame, std::string> decode_frame(const nlohmann::json& value);

std::optional<std::string> normalize_optional(const std::optional<std::string>& text);

// Compact object: tabId, vezororId (when present), type, then `extra` in
// ascending byte order of its keys.
std::string frame_to_json(const ObsFrame& frame);
StoredFrame make_stored(ObsFrame frame);

std::optional<std::string> frame_language(const ObsFrame& frame);
bool same_translation_result(const ObsFrame& stored, const ObsFrame& incoming);

// The clients that one command sends to. Taken under the state lock, offered
// after it is released, so waking every writer never holds up attaches and
// page requests; the commands' runtime lock keeps publications in order
// meanwhile. Kept by the caller from one command to the next so its lists
// keep their room.
class Fanout {
 public:
  // State lock held.
  void add_topic(Topic& topic, const WireFrame& wire);
  // State lock not held (or held: it is not needed). Never waits.
  void offer();
  bool has_refused() const noexcept { return !refused_.empty(); }
  // State lock held: keeps the senders of a topic being removed until the
  // offer is done, so a frame noted for its clients is queued before their
  // channels close (their writers then send it, then 1001).
  void retire(Topic& topic);
  // State lock held: removes every client that could not take its frame
  // (channel full or closed), unless its entry has since changed hands.
  void remove_refused_locked(ServerState& state);
  void clear() noexcept;

 private:
  struct Target {
    std::size_t topic;
    std::uint64_t client_id;
    Channel<WireFrame>::Handle channel;
  };
  // Up to this many sleeping writers the publisher wakes itself; beyond,
  // the writers pass the wake on.
  static constexpr std::size_t kDirectWakes = 2;
  std::vector<std::pair<TopicKey, WireFrame>> topics_;
  std::vector<Target> targets_;
  std::vector<Target> refused_;
  std::vector<ClientSender> retired_;
  std::vector<std::size_t> sleepers_;
  std::vector<std::ptrdiff_t> woke_early_;
};

// Notes every client of the topic in `fanout`, which offers the frame to
// each without waiting once the state lock is free; clients whose channel is
// full or closed are then removed (their writer sends 1001).
void broadcast_frame(Topic& topic, const WireFrame& wire, Fanout& fanout);

// The command bodies, state lock held by the caller. With a Fanout the
// frames are sent by the caller (offer, then remove_refused_locked); without
// one, before these return.
std::expected<void, std::string> register_topic_locked(ServerState& state,
                                                       const TopicRegistration& registration);
std::expected<void, std::string> unregister_topic_locked(ServerState& state, std::string_view tab_id,
                                                         const std::optional<std::string>& vezoror_id,
                                                         Fanout& fanout);
std::expected<void, std::string> unregister_topic_locked(ServerState& state, std::string_view tab_id,
                                                         const std::optional<std::string>& vezoror_id);
std::expected<void, std::string> publish_frame_locked(ServerState& state, ObsFrame frame, Fanout& fanout);
std::expected<void, std::string> publish_frame_locked(ServerState& state, ObsFrame frame);

// Insert-if-missing, as frames and attaching clients do.
Topic& topic_for(ServerState& state, const TopicKey& key);

}  // namespace vezoror::vezoror_server
