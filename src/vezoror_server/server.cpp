#include "vezoror_server/server.hpp"

namespace vezoror::vezoror_server {

namespace {
constexpr const char* kNotStarted = "OBS server is not started yet";
}

nlohmann::ordered_json to_ordered_json(const ServerInfo& info) {
  nlohmann::ordered_json out;
  out["bindHost"] = info.bind_host;
  out["displayHost"] = info.display_host;
  out["port"] = info.port;
  out["lanEnabled"] = info.lan_enabled;
  out["lanToken"] = info.lan_token ? nlohmann::ordered_json(*info.lan_token) : nullptr;
  return out;
}

nlohmann::json to_json(const ServerInfo& info) {
  return nlohmann::json::parse(to_ordered_json(info).dump());
}

std::expected<ServerInfo, std::string> start_obs_server(std::uint16_t, std::shared_ptr<VezororAssets>) {
  return std::unexpected(std::string("failed to bind OBS server: not built yet"));
}
std::expected<void, std::string> obs_register_topic(const nlohmann::json&) { return std::unexpected(std::string(kNotStarted)); }
std::expected<void, std::string> obs_unregister_topic(const std::string&, std::optional<std::string>) { return std::unexpected(std::string(kNotStarted)); }
std::expected<void, std::string> obs_publish_frame(const nlohmann::json&) { return std::unexpected(std::string(kNotStarted)); }
std::expected<ServerInfo, std::string> obs_set_lan_mode(bool) { return std::unexpected(std::string(kNotStarted)); }
std::expected<ServerInfo, std::string> obs_get_server_info() { return std::unexpected(std::string(kNotStarted)); }
void stop_obs_server() {}

}  // namespace vezoror::vezoror_server
