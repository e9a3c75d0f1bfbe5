/*
 * Gives fixed answers to the configuration calls: building a record fails with an error text,
 * access and URLs are refused, and asset lookups find nothing.
 */
#include "config/config.hpp"

namespace vezoror::config {

std::expected<AppConfig, std::string> build_app_config() {
  return std::unexpected("creating the generated configuration failed: not built yet");
}

std::expected<AppConfig, std::string> build_app_config_from(std::string_view, std::string_view,
                                                            const Domains&) {
  return std::unexpected("creating the generated configuration failed: not built yet");
}

bool label_matches(std::string_view pattern, std::string_view label) { return pattern == label; }

// The operation name is copied into the refusal unchecked, so "window.show" gives "Command
// window.show not allowed by ACL" whatever the label or origin.
std::expected<void, std::string> check_access(const AppConfig&, std::string_view, bool,
                                              std::string_view operation) {
  return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
}

bool url_allowed(const AppConfig&, std::string_view) { return false; }

std::optional<Asset> app_asset(std::string_view) { return std::nullopt; }

std::optional<Asset> vezoror_asset(std::string_view) { return std::nullopt; }

}  // namespace vezoror::config
