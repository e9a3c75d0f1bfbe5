/*
 * Answers an asset request from config::vezoror_asset, moving the body and content type it finds
 * into an Asset.
 */
#include "vezoror_server/embedded_assets.hpp"

#include "config/config.hpp"

#include <string>

namespace vezoror::vezoror_server {

std::optional<Asset> EmbeddedAssets::get(std::string_view path) {
  // "app.js" is looked up as "/app.js".
  const std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  auto asset = config::vezoror_asset(rooted);
  if (!asset) return std::nullopt;
  return Asset{std::move(asset->body), std::move(asset->content_type)};
}

}  // namespace vezoror::vezoror_server
