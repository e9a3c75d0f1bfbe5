#pragma once

// The registry and settings that the listener, every connection thread and
// every WebSocket session share, all under one state lock. Connection threads
// take only this lock, never the runtime lock of server.cpp.

#include "vezoror_server/channel.hpp"
#include "vezoror_server/server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vezoror::vezoror_server {

// One WebSocket text frame, header and payload, made once per publication and
// shared by every topic that keeps it and every client it is queued for.
using WireFrame = std::shared_ptr<const std::string>;
using ClientSender = Channel<WireFrame>::Sender;

inline constexpr std::size_t kClientQueueCapacity = 32;
inline constexpr std::size_t kHistoryLimit = 30;

struct ObsFrame {
  std::string tab_id;
  std::optional<std::string> vezoror_id;
  std::string frame_type;
  // Every other member, kept in ascending byte order of its key (nlohmann's
  // object map compares keys as unsigned bytes).
  nlohmann::json extra = nlohmann::json::object();
};

struct StoredFrame {
  ObsFrame frame;
  WireFrame wire;
};

struct TopicKey {
  std::string tab_id;
  std::optional<std::string> vezoror_id;
  bool operator==(const TopicKey&) const = default;
};

struct TopicKeyHash {
  std::size_t operator()(const TopicKey& key) const noexcept {
    const std::size_t h = std::hash<std::string>{}(key.tab_id);
    if (!key.vezoror_id) return h;
    return h ^ (std::hash<std::string>{}(*key.vezoror_id) * 0x9E3779B97F4A7C15ULL + 1);
  }
};

struct Topic {
  TopicKey key;
  std::optional<std::string> session_id;
  std::optional<std::string> session_name;
  std::optional<std::string> venue_name;
  std::optional<std::string> vezoror_name;
  std::optional<std::string> language;
  std::deque<StoredFrame> history;  // oldest first
  std::unordered_map<std::uint64_t, ClientSender> clients;
  // std::optional orders nullopt first, then the ids by byte order.
  std::map<std::optional<std::string>, StoredFrame> configs;
};

// The connections being served, across every listener of one server, so
// that stopping the server can end them all instead of leaving threads
// behind. Each entry is a duplicate descriptor kept open by its connection
// thread until it ends, so the number cannot be reused meanwhile. Guarded by
// its own mutex, never together with the state lock.
class LiveConnections {
 public:
  void add(int fd);
  void remove(int fd);
  // Shuts every connection down both ways and waits up to `limit` for
  // their threads to finish.
  void shutdown_all_and_wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_set<int> fds_;
};

struct ServerState {
  std::mutex mutex;  // the state lock

  std::string bind_host = "127.0.0.1";
  std::optional<std::string> lan_token;
  std::optional<std::string> lan_ip;
  std::chrono::milliseconds read_timeout{20'000};
  std::chrono::milliseconds write_timeout{5'000};
  unsigned max_missed_pings = 2;
  std::shared_ptr<VezororAssets> assets;
  std::unordered_map<TopicKey, Topic, TopicKeyHash> topics;
  std::unordered_map<std::string, StoredFrame> backgrounds;
  std::uint64_t next_client_id = 0;
  std::uint16_t port = 0;
  bool lan_enabled = false;

  // Whole budget for one request head; a setting so tests need not wait 10 s.
  std::chrono::milliseconds request_deadline{10'000};

  LiveConnections live;
};

// `display_host` with the state lock held.
std::string display_host(const ServerState& state);
ServerInfo server_info_locked(const ServerState& state);

}  // namespace vezoror::vezoror_server
