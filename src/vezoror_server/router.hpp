#pragma once

#include "obs_http/request.hpp"
#include "vezoror_server/state.hpp"

#include <memory>

namespace vezoror::vezoror_server {

// Access checks, then the answer: status page, overlay page, embedded file
// or the WebSocket upgrade. Takes only the state lock, never across I/O.
void route_request(const std::shared_ptr<ServerState>& state, obs_http::HttpRequest request);

// "/assets/" + rest: every piece non-empty, not "." or "..", only ASCII
// letters, digits, '-', '.', '_'.
bool asset_path_allowed(std::string_view rest);

}  // namespace vezoror::vezoror_server
