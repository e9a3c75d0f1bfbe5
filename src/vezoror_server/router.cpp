/*
 * Turns one parsed request into one answer. route_request copies the settings it needs out of the
 * shared state and lets access_allowed judge Host, Origin and token before the path chooses
 * anything. The path then picks the status page, the WebSocket upgrade, an asset or an overlay
 * page, with 404 for the rest. The state is locked in short separate stretches, so a page may be
 * built from newer state than the access check saw.
 */
#include "vezoror_server/router.hpp"

#include "obs_http/response.hpp"
#include "obs_http/url.hpp"
#include "util/text.hpp"
#include "vezoror_server/pages.hpp"
#include "vezoror_server/websocket.hpp"

#include <algorithm>

namespace vezoror::vezoror_server {

using obs_http::HttpRequest;
using obs_http::HttpResponse;

namespace {

HttpResponse refusal(std::uint16_t status, const char* body) {
  auto response = obs_http::text_response(body);
  response.status = status;
  return response;
}

// Answers 200 for the fallback pages too, so they arrive as ordinary pages rather than as errors.
HttpResponse html(std::string body) {
  return HttpResponse{std::string(obs_http::kTextHtml), std::move(body), 200};
}

// Empty after trimming counts as missing for every check.
std::optional<std::string> present_header(const HttpRequest& request, std::string_view name) {
  const std::string* value = request.header(name);
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

bool is_local(const std::string& value, const std::vector<std::string>& allowed) {
  const std::string normalized = obs_http::normalize_origin(value);
  return std::find(allowed.begin(), allowed.end(), normalized) != allowed.end();
}

std::string host_part(const std::string& normalized) {
  if (auto split = obs_http::split_host_port(normalized)) return split->first;
  return normalized;
}

// In loopback mode a missing Origin or Host passes, and one that is sent must be on the local list
// for this port. LAN mode instead insists on a Host and adds the token check.
bool access_allowed(const HttpRequest& request, std::string_view path, const obs_http::QueryMap& query,
                    std::uint16_t port, bool lan_enabled, const std::optional<std::string>& token) {
  const auto origin = present_header(request, "origin");
  const auto host = present_header(request, "host");
  if (!lan_enabled) {
    const auto allowed = obs_http::allowed_local_hosts(port);
    if (origin && !is_local(*origin, allowed)) return false;
    if (host && !is_local(*host, allowed)) return false;
    return true;
  }
  if (!host) return false;
  const std::string normalized_host = obs_http::normalize_origin(*host);
  // A Host that names no port passes; a named one must equal the bound port, so with port 8080 a
  // Host ending in :8081 is refused.
  if (const auto split = obs_http::split_host_port(normalized_host); split && split->second && *split->second != port) {
    return false;
  }
  if (origin) {
    const std::string normalized_origin = obs_http::normalize_origin(*origin);
    // The ports may differ as long as the host is the same: a page from port 3000 may call port
    // 8080 of one machine.
    if (normalized_origin != normalized_host && host_part(normalized_origin) != host_part(normalized_host)) {
      return false;
    }
  }
  // Assets and unknown paths are not asked for the token, so it has to be carried as t by links to
  // the pages and to /ws.
  const bool needs_token = path == "/" || path == "/index.html" || path == "/ws" ||
                           obs_http::parse_tab_path(path).has_value();
  if (needs_token && token) {
    const auto t = query.find("t");
    if (t == query.end() || util::trim(t->second) != *token) return false;
  }
  return true;
}

}  // namespace

// Each turn checks one piece and moves past its slash: "a/b.js" gives "a", then "b.js", then true.
// An empty rest, a doubled slash or a trailing slash yields an empty piece and is refused.
bool asset_path_allowed(std::string_view rest) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = rest.find('/', start);
    const std::string_view piece =
        rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    for (const char c : piece) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
      if (!ok) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void route_request(const std::shared_ptr<ServerState>& state, HttpRequest request) {
  const auto [path_view, query_text] = obs_http::split_target(request.target);
  const std::string path(path_view);
  const obs_http::QueryMap query = obs_http::parse_query(query_text);

  std::uint16_t port = 0;
  bool lan_enabled = false;
  std::optional<std::string> token;
  std::shared_ptr<VezororAssets> assets;
  {
    // One lock for all four, so that port, mode and token come from the same bind. The copied
    // pointer keeps these assets alive if a restart swaps them meanwhile.
    std::lock_guard lock(state->mutex);
    port = state->port;
    lan_enabled = state->lan_enabled;
    token = state->lan_token;
    assets = state->assets;
  }

  if (!access_allowed(request, path, query, port, lan_enabled, token)) {
    return obs_http::send_response(std::move(request), refusal(403, "Forbidden"));
  }

  if (path == "/" || path == "/index.html") {
    std::string page;
    {
      std::lock_guard lock(state->mutex);
      page = render_status_page(*state);
    }
    return obs_http::send_response(std::move(request), html(std::move(page)));
  }
  if (path == "/ws") return handle_websocket_upgrade(state, std::move(request), query);

  if (path.starts_with("/assets/")) {
    // 8 is the length of "/assets/": "/assets/app.js" leaves "app.js", which is looked up as
    // "assets/app.js".
    const std::string_view rest = std::string_view(path).substr(8);
    if (!asset_path_allowed(rest)) return obs_http::send_response(std::move(request), refusal(403, "Forbidden"));
    const std::string relative = "assets/" + std::string(rest);
    auto asset = assets ? assets->get(relative) : std::nullopt;
    if (!asset) return obs_http::send_response(std::move(request), refusal(404, "Not found"));
    return obs_http::send_response(
        std::move(request),
        HttpResponse{std::string(obs_http::content_type_for(relative)), std::move(asset->body), 200});
  }

  if (const auto tab = obs_http::parse_tab_path(path)) {
    bool registered = false;
    {
      std::lock_guard lock(state->mutex);
      // A path with an id needs exactly that topic; one without is satisfied by any topic of the
      // tab.
      if (tab->vezoror_id) {
        registered = state->topics.contains(TopicKey{tab->tab_id, tab->vezoror_id});
      } else {
        registered = std::any_of(state->topics.begin(), state->topics.end(),
                                 [&](const auto& entry) { return entry.first.tab_id == tab->tab_id; });
      }
      assets = state->assets;
    }
    std::optional<std::string> bg;
    if (const auto it = query.find("bg"); it != query.end()) bg = it->second;
    if (!registered) {
      return obs_http::send_response(std::move(request), html(fallback_page(kLanguageNotEnabled, parse_background(bg))));
    }
    auto index = assets ? assets->get("index.html") : std::nullopt;
    if (!index) {
      return obs_http::send_response(std::move(request), html(fallback_page(kBundleNotFound, parse_background(bg))));
    }
    return obs_http::send_response(std::move(request), html(std::move(index->body)));
  }

  obs_http::send_response(std::move(request), refusal(404, "Not found"));
}

}  // namespace vezoror::vezoror_server
