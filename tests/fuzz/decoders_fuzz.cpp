// Registrations and frames decoded from arbitrary JSON and applied to a
// registry: every command either fails cleanly or leaves frames whose text
// is one JSON object starting with tabId, and histories within their bound.

#include "vezoror_server/topics.hpp"

#include <cstdlib>

using namespace vezoror;
using nlohmann::json;

// Parses the input as JSON, applies it to a ServerState local to the call, then walks the stored
// histories. Each value is offered to registration, publishing and unregistering in that order,
// with refusals ignored; a broken rule aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json value = json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  vezoror_server::ServerState state;
  auto ends = vezoror_server::Channel<vezoror_server::WireFrame>::make(vezoror_server::kClientQueueCapacity);
  // Topic "t" has a client before any input is applied, so a frame for it can meet a subscriber;
  // ends stays in scope until the checks are done.
  vezoror_server::topic_for(state, vezoror_server::TopicKey{"t", std::nullopt}).clients.emplace(0, ends.sender);

  const auto apply = [&](const json& item) {
    if (auto reg = vezoror_server::decode_registration(item)) {
      (void)vezoror_server::register_topic_locked(state, *reg);
    }
    if (auto frame = vezoror_server::decode_frame(item)) {
      (void)vezoror_server::publish_frame_locked(state, std::move(*frame));
    }
    if (item.is_object() && item.contains("tabId") && item["tabId"].is_string()) {
      std::optional<std::string> vezoror;
      if (item.contains("vezororId") && item["vezororId"].is_string()) vezoror = item["vezororId"];
      (void)vezoror_server::unregister_topic_locked(state, item["tabId"].get<std::string>(), vezoror);
    }
  };
  apply(value);
  if (value.is_array()) {
    // Elements share one state, so [registration, frame, frame] plays as a sequence.
    for (const auto& item : value) apply(item);
  }
  for (const auto& [key, topic] : state.topics) {
    if (topic.history.size() > vezoror_server::kHistoryLimit) std::abort();
    for (const auto& stored : topic.history) {
      const std::string text = vezoror_server::frame_to_json(stored.frame);
      const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
      // ordered_json keeps the text's key order; plain json sorts keys, which would hide a
      // misplaced tabId.
      if (parsed.is_discarded() || !parsed.is_object() || parsed.begin().key() != "tabId") std::abort();
    }
  }
  return 0;
}
