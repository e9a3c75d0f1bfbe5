// The request-head reader and the router's text helpers on arbitrary bytes.

#include "obs_http/request.hpp"
#include "obs_http/url.hpp"
#include "util/text.hpp"
#include "vezoror_server/pages.hpp"
#include "vezoror_server/router.hpp"

#include <cstdlib>

using namespace vezoror;

// Feeds the same bytes to the head parser and, whatever its verdict, to the text helpers. Header,
// query and asset path checks run only for a complete head, and a broken rule aborts so that the
// fuzzer records the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  obs_http::HttpRequest request;
  const auto status = obs_http::parse_request_head(bytes, request);
  if (status == obs_http::HeadStatus::complete) {
    if (request.headers.size() > obs_http::kMaxHeaderFields) std::abort();
    for (const auto& h : request.headers) {
      if (!util::is_valid_utf8(h.value)) std::abort();
      // Trimming only removes characters, so equal sizes mean the value was already trimmed.
      if (util::trim(h.value).size() != h.value.size()) std::abort();
    }
    const auto [path, query] = obs_http::split_target(request.target);
    for (const auto& [k, v] : obs_http::parse_query(query)) {
      if (!util::is_valid_utf8(k) || !util::is_valid_utf8(v)) std::abort();
    }
    if (path.starts_with("/assets/")) {
      // The added slashes let the searches below match at either end too: "/assets/.." leaves
      // "..", which becomes "/../". An empty remainder becomes "//" and counts as climbing.
      const std::string rest = "/" + std::string(path.substr(8)) + "/";
      const bool climbs = rest.find("/../") != std::string::npos || rest.find("/./") != std::string::npos ||
                          rest.find("//") != std::string::npos || rest.find('%') != std::string::npos;
      // One-way check: refusing a harmless path is no failure here.
      if (climbs && vezoror_server::asset_path_allowed(path.substr(8))) std::abort();
    }
    (void)obs_http::parse_tab_path(path);
  }
  // The helpers also see header values and query texts of any shape.
  const std::string decoded = obs_http::percent_decode(bytes);
  // Decoding can create bytes the input lacked: "%FF" is plain ASCII, but a lone 0xFF is not
  // UTF-8.
  if (!util::is_valid_utf8(decoded)) std::abort();
  const std::string origin = obs_http::normalize_origin(bytes);
  (void)obs_http::split_host_port(origin);
  const std::string escaped = vezoror_server::html_escape(bytes);
  // The ampersand is left out because entities such as &lt; start with it.
  if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();
  (void)vezoror_server::parse_background(std::string(bytes));
  return 0;
}
