#pragma once

// Topics, frames and histories: decoding the commands' arguments, storing a
// frame by its type and fanning it out to the clients of its topics.

#include "vezoror_server/state.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// Offers the frame to every client without waiting; clients whose channel is
// full or closed are removed (their writer then sends 1001).
void broadcast_frame(Topic& topic, const WireFrame& wire);

// The command bodies, state lock held by the caller.
std::expected<void, std::string> register_topic_locked(ServerState& state,
                                                       const TopicRegistration& registration);
std::expected<void, std::string> unregister_topic_locked(ServerState& state, std::string_view tab_id,
                                                         const std::optional<std::string>& vezoror_id);
std::expected<void, std::string> publish_frame_locked(ServerState& state, ObsFrame frame);

// Insert-if-missing, as frames and attaching clients do.
Topic& topic_for(ServerState& state, const TopicKey& key);

}  // namespace vezoror::vezoror_server
