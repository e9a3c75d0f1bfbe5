#pragma once

// The two pages the server writes itself: the status page at "/" and the
// short fallback page of an overlay that cannot be shown.

#include "vezoror_server/state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vezoror::vezoror_server {

struct BackgroundMode {
  enum class Kind { transparent, chroma, solid };
  Kind kind = Kind::transparent;
  std::string hex;  // six digits as written, for chroma and solid
};

inline constexpr std::string_view kLanguageNotEnabled = "language not enabled - add it in the app";
inline constexpr std::string_view kBundleNotFound = "vezoror bundle not found - build source/vezoror first";
inline constexpr std::string_view kStatusPageInternalError = "<html><body>Internal error</body></html>";

std::string html_escape(std::string_view text);
std::string with_token(std::string url, const std::optional<std::string>& token);
std::optional<std::string> parse_hex_color(std::string_view text);
BackgroundMode parse_background(const std::optional<std::string>& value);

// State lock held by the caller.
std::string render_status_page(const ServerState& state);
std::string fallback_page(std::string_view message, const BackgroundMode& background);

}  // namespace vezoror::vezoror_server
