/*
 * Builds the server's HTML pages as strings and parses the background setting into a
 * BackgroundMode. render_status_page first groups state.topics by tab, then writes a card with
 * links for each; fallback_page shows one message on a chosen background. Names, ids, links and
 * the message go through html_escape where they are inserted. Nothing here takes a lock, so the
 * state must stay unchanged until render_status_page returns.
 */
#include "vezoror_server/pages.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <vector>

namespace vezoror::vezoror_server {

namespace {

// Ends inside the head element, so that a page can add its own styles before closing it.
constexpr std::string_view kHead =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title>";
constexpr std::string_view kStatusStyle =
    "<style>body{font-family:system-ui,sans-serif;background:#0f172a;color:#e2e8f0;padding:24px}"
    "code{color:#f8fafc;background:#1e293b;padding:2px 4px;border-radius:4px}a{color:#7dd3fc}"
    ".card{border:1px solid #334155;border-radius:10px;padding:14px;margin-bottom:12px}"
    ".muted{color:#94a3b8}</style>";

// Gathered from the topics of one tab. `overlays` points into state.topics, so a summary must not
// outlive those entries.
struct TabSummary {
  std::vector<const Topic*> overlays;
  std::optional<std::string> session_id;
  std::optional<std::string> session_name;
  std::optional<std::string> venue_name;
  std::set<std::string> languages;
};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// One pass over the input, so the ampersand of an inserted entity is not escaped again. Both quote
// marks are covered, so the result can stand in a quoted attribute too. Multi-byte UTF-8 passes
// through unchanged, as it contains no ASCII bytes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string with_token(std::string url, const std::optional<std::string>& token) {
  if (!token) return url;
  // A page link such as /tab/a gets ?t=, while /ws?tab=a already has a query and gets &t=.
  url += url.find('?') == std::string::npos ? "?t=" : "&t=";
  url += *token;
  return url;
}

// Drops blanks at the ends and any number of leading # signs, then demands exactly six hex digits:
// "##1E293b" gives "1E293b" with its case kept, "fff" gives nullopt. fallback_page puts the colour
// into a style attribute unescaped, so nothing but hex digits may pass.
std::optional<std::string> parse_hex_color(std::string_view text) {
  std::string_view v = util::trim(text);
  while (v.starts_with('#')) v.remove_prefix(1);
  if (v.size() != 6) return std::nullopt;
  for (const char c : v) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(v);
}

// A missing or unknown value gives the same default as "transparent". That word is matched in any
// letter case, the two prefixes only in lower case.
BackgroundMode parse_background(const std::optional<std::string>& value) {
  using Kind = BackgroundMode::Kind;
  if (!value) return {};
  const std::string_view v = util::trim(*value);
  if (util::to_ascii_lower(v) == "transparent") return {};
  if (v.starts_with("chroma=")) {
    // 7 is the length of "chroma=": "chroma=#ff00ff" gives "ff00ff", while "chroma=red" does not
    // parse and falls back to "00FF00".
    return {Kind::chroma, parse_hex_color(v.substr(7)).value_or("00FF00")};
  }
  if (v.starts_with("solid=")) {
    return {Kind::solid, parse_hex_color(v.substr(6)).value_or("0f172a")};
  }
  return {};
}

std::string fallback_page(std::string_view message, const BackgroundMode& background) {
  const std::string color =
      background.kind == BackgroundMode::Kind::transparent ? "transparent" : "#" + background.hex;
  std::string page(kHead);
  page += "</head><body style=\"margin:0;background:";
  page += color;
  page +=
      ";color:#cbd5e1;font-family:system-ui,sans-serif;display:flex;align-items:center;"
      "justify-content:center;height:100vh;\"><div style=\"font-size:14px;opacity:0.85;"
      "background:rgba(15,23,42,0.45);padding:10px 12px;border-radius:10px;\">";
  page += html_escape(message);
  page += "</div></body></html>";
  return page;
}

std::string render_status_page(const ServerState& state) {
  const std::string host = display_host(state);
  const std::string base = fmt::format("http://{}:{}", host, state.port);
  const std::string ws_base = fmt::format("ws://{}:{}", host, state.port);
  const auto& token = state.lan_token;

  std::string page(kHead);
  page += kStatusStyle;
  page += "</head><body><h1>OBS/vMix overlay</h1>";
  page += fmt::format("<p>Listening on <code>{}</code> (bound to <code>{}</code>)</p>", html_escape(base),
                      html_escape(fmt::format("{}:{}", state.bind_host, state.port)));
  page += state.lan_enabled
              ? "<p><strong>LAN mode enabled.</strong> Anyone with the full link and token can read "
                "captions on this network.</p>"
              : "<p>Loopback mode (localhost only). Token not required.</p>";
  page += "<p class=\"muted\">Recommended sizes: composite 1920x1080, lower-third 1920x200, QR 800x800.</p>";
  page +=
      "<h2>Setup</h2><ol><li>OBS: add Browser Source, paste composite or overlay URL.</li>"
      "<li>vMix: add Web Browser input and paste the same URL.</li>"
      "<li>Keep this app open so WebSocket reconnect can heal after restarts.</li></ol>";

  std::map<std::string, TabSummary> tabs;  // ascending byte order of the tab id
  // A tab gets its entry from its first topic, even one without an overlay id, so it has a card
  // before any overlay exists. For the session id, session name and venue name, the first topic
  // with a value wins, in the order of state.topics.
  for (const auto& [key, topic] : state.topics) {
    TabSummary& summary = tabs[key.tab_id];
    if (!summary.session_id && topic.session_id) summary.session_id = topic.session_id;
    if (!summary.session_name && topic.session_name) summary.session_name = topic.session_name;
    if (!summary.venue_name && topic.venue_name) summary.venue_name = topic.venue_name;
    if (topic.language) summary.languages.insert(*topic.language);
    // The sort and the list below dereference the topic's own key without a test, so that key must
    // agree with the map key tested here.
    if (key.vezoror_id) summary.overlays.push_back(&topic);
  }

  if (tabs.empty()) {
    page += "<p class=\"muted\">No tabs are currently registered. Enable an overlay language in the app first.</p>";
  }
  for (auto& [tab, summary] : tabs) {
    // Any order would do; a fixed one keeps the page stable between reloads.
    std::sort(summary.overlays.begin(), summary.overlays.end(),
              [](const Topic* a, const Topic* b) { return *a->key.vezoror_id < *b->key.vezoror_id; });
    page += "<div class=\"card\">";
    page += fmt::format("<h3>Tab <code>{}</code></h3>", html_escape(tab));
    if (summary.session_name) page += fmt::format("<p>Session: <strong>{}</strong></p>", html_escape(*summary.session_name));
    if (summary.venue_name) page += fmt::format("<p>Venue: <strong>{}</strong></p>", html_escape(*summary.venue_name));
    if (summary.session_id) {
      page += fmt::format("<p class=\"muted\">Session ID: <code>{}</code></p>", html_escape(*summary.session_id));
    }
    // The set has dropped duplicates and sorted the entries: topics in "en", "de" and "en" show as
    // "de, en".
    std::string languages;
    for (const auto& language : summary.languages) {
      if (!languages.empty()) languages += ", ";
      languages += language;
    }
    page += fmt::format("<p>Live languages: <code>{}</code></p>", html_escape(languages.empty() ? "none" : languages));
    // Token first, escaping last: an & that with_token adds must be escaped as well, and the
    // browser then shows it as a plain & for copying.
    page += fmt::format("<p>Composite URL: <code>{}</code><br/>Composite WS: <code>{}</code></p>",
                        html_escape(with_token(fmt::format("{}/tab/{}", base, tab), token)),
                        html_escape(with_token(fmt::format("{}/ws?tab={}", ws_base, tab), token)));
    if (summary.overlays.empty()) {
      page += "<p class=\"muted\">No individual overlay topics in this tab yet.</p>";
    } else {
      page += "<ul>";
      for (const Topic* topic : summary.overlays) {
        const std::string& id = *topic->key.vezoror_id;
        // The handshake reads the overlay from `vezoror`; an "overlay" key
        // would be ignored and stream every overlay of the tab.
        page += fmt::format(
            "<li><strong>{}</strong> ({})<br/><code>{}</code><br/><code>{}</code></li>",
            html_escape(topic->vezoror_name.value_or(id)), html_escape(topic->language.value_or("n/a")),
            html_escape(with_token(fmt::format("{}/tab/{}/vezoror/{}", base, tab, id), token)),
            html_escape(with_token(fmt::format("{}/ws?tab={}&vezoror={}", ws_base, tab, id), token)));
      }
      page += "</ul>";
    }
    page += "</div>";
  }
  page += "</body></html>";
  return page;
}

}  // namespace vezoror::vezoror_server
