// The status and fallback pages, byte for byte.

#include "vezoror_server/pages.hpp"

#include <gtest/gtest.h>

namespace vezoror::vezoror_server {
namespace {

// The status goldens compare whole strings, so a changed byte in the page's markup or style must
// be changed here too. The fallback page has a head of its own and does not use this text.
const std::string kPageTop =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title>"
    "<style>body{font-family:system-ui,sans-serif;background:#0f172a;color:#e2e8f0;padding:24px}"
    "code{color:#f8fafc;background:#1e293b;padding:2px 4px;border-radius:4px}a{color:#7dd3fc}"
    ".card{border:1px solid #334155;border-radius:10px;padding:14px;margin-bottom:12px}"
    ".muted{color:#94a3b8}</style></head><body><h1>OBS/vMix overlay</h1>";
// Stands between the access paragraph and the tab cards in each status golden, whatever topics are
// registered.
const std::string kSizesAndSetup =
    "<p class=\"muted\">Recommended sizes: composite 1920x1080, lower-third 1920x200, QR 800x800.</p>"
    "<h2>Setup</h2><ol><li>OBS: add Browser Source, paste composite or overlay URL.</li>"
    "<li>vMix: add Web Browser input and paste the same URL.</li>"
    "<li>Keep this app open so WebSocket reconnect can heal after restarts.</li></ol>";

// Writes a topic straight into the state, past the decoding and registration code, so ids and
// names are stored exactly as given. That lets a test put in characters such as < and & and see
// what the renderer alone does with them.
void add_topic(ServerState& state, std::string tab, std::optional<std::string> vezoror,
               std::optional<std::string> name = {}, std::optional<std::string> language = {},
               std::optional<std::string> session_name = {}, std::optional<std::string> venue = {},
               std::optional<std::string> session_id = {}) {
  Topic t;
  t.key = TopicKey{tab, vezoror};
  t.vezoror_name = std::move(name);
  t.language = std::move(language);
  t.session_name = std::move(session_name);
  t.venue_name = std::move(venue);
  t.session_id = std::move(session_id);
  // The key is passed as an lvalue and copied from t.key, while the topic beside it is handed over
  // as an rvalue.
  state.topics.emplace(t.key, std::move(t));
}

// With no topics the cards give way to one closing paragraph; everything above it stays the same.
TEST(StatusPage, EmptyRegistry) {
  ServerState state;
  state.port = 4984;
  EXPECT_EQ(render_status_page(state),
            kPageTop +
                "<p>Listening on <code>http://127.0.0.1:4984</code> (bound to <code>127.0.0.1:4984</code>)</p>"
                "<p>Loopback mode (localhost only). Token not required.</p>" +
                kSizesAndSetup +
                "<p class=\"muted\">No tabs are currently registered. Enable an overlay language in the app "
                "first.</p></body></html>");
}

// Topics go in out of order on purpose: the page must list tab a0 before t1, and o1, o2, o3 within
// t1. The languages fr, de and fr of t1 come out once each and sorted, as "de, fr". Session, venue
// and session id are set on o1 alone and still appear at the head of the tab's card. An overlay
// without a name shows its id, one without a language shows n/a, and a0, which has only a
// composite topic, gets a note instead of a list.
TEST(StatusPage, LoopbackGolden) {
  ServerState state;
  state.port = 4984;
  add_topic(state, "t1", "o2", std::nullopt, std::nullopt);
  add_topic(state, "t1", "o1", "Main <1>", "fr", "A&B \"x\" 'y'", "Hall", "s1");
  add_topic(state, "t1", std::nullopt, std::nullopt, "de");
  add_topic(state, "t1", "o3", "Third", "fr");
  add_topic(state, "a0", std::nullopt);
  EXPECT_EQ(render_status_page(state),
            kPageTop +
                "<p>Listening on <code>http://127.0.0.1:4984</code> (bound to <code>127.0.0.1:4984</code>)</p>"
                "<p>Loopback mode (localhost only). Token not required.</p>" +
                kSizesAndSetup +
                "<div class=\"card\"><h3>Tab <code>a0</code></h3><p>Live languages: <code>none</code></p>"
                "<p>Composite URL: <code>http://127.0.0.1:4984/tab/a0</code><br/>Composite WS: "
                "<code>ws://127.0.0.1:4984/ws?tab=a0</code></p>"
                "<p class=\"muted\">No individual overlay topics in this tab yet.</p></div>"
                "<div class=\"card\"><h3>Tab <code>t1</code></h3>"
                "<p>Session: <strong>A&amp;B &quot;x&quot; &#39;y&#39;</strong></p>"
                "<p>Venue: <strong>Hall</strong></p><p class=\"muted\">Session ID: <code>s1</code></p>"
                "<p>Live languages: <code>de, fr</code></p>"
                "<p>Composite URL: <code>http://127.0.0.1:4984/tab/t1</code><br/>Composite WS: "
                "<code>ws://127.0.0.1:4984/ws?tab=t1</code></p><ul>"
                "<li><strong>Main &lt;1&gt;</strong> (fr)<br/><code>http://127.0.0.1:4984/tab/t1/vezoror/o1</code>"
                "<br/><code>ws://127.0.0.1:4984/ws?tab=t1&amp;vezoror=o1</code></li>"
                "<li><strong>o2</strong> (n/a)<br/><code>http://127.0.0.1:4984/tab/t1/vezoror/o2</code>"
                "<br/><code>ws://127.0.0.1:4984/ws?tab=t1&amp;vezoror=o2</code></li>"
                "<li><strong>Third</strong> (fr)<br/><code>http://127.0.0.1:4984/tab/t1/vezoror/o3</code>"
                "<br/><code>ws://127.0.0.1:4984/ws?tab=t1&amp;vezoror=o3</code></li>"
                "</ul></div></body></html>");
}

// The reachable address comes from lan_ip and the bound one from bind_host, so the two differ on
// the first line. The token joins each URL in the card: as ?t= on the page links, which have no
// query yet, and as &amp;t= on the WebSocket links, which already carry tab=. The tab id t<1> must
// be escaped in the heading and inside the URLs alike.
TEST(StatusPage, LanGoldenCarriesTheToken) {
  ServerState state;
  state.port = 4985;
  state.bind_host = "0.0.0.0";
  state.lan_enabled = true;
  state.lan_ip = "192.168.1.20";
  state.lan_token = "0123456789abcdef0123456789abcdef";
  add_topic(state, "t<1>", "o1");
  const std::string tok = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(render_status_page(state),
            kPageTop +
                "<p>Listening on <code>http://192.168.1.20:4985</code> (bound to <code>0.0.0.0:4985</code>)</p>"
                "<p><strong>LAN mode enabled.</strong> Anyone with the full link and token can read captions on "
                "this network.</p>" +
                kSizesAndSetup +
                "<div class=\"card\"><h3>Tab <code>t&lt;1&gt;</code></h3><p>Live languages: <code>none</code></p>"
                "<p>Composite URL: <code>http://192.168.1.20:4985/tab/t&lt;1&gt;?t=" + tok +
                "</code><br/>Composite WS: <code>ws://192.168.1.20:4985/ws?tab=t&lt;1&gt;&amp;t=" + tok +
                "</code></p><ul><li><strong>o1</strong> (n/a)<br/><code>http://192.168.1.20:4985/tab/t&lt;1&gt;"
                "/vezoror/o1?t=" + tok + "</code><br/><code>ws://192.168.1.20:4985/ws?tab=t&lt;1&gt;&amp;"
                "vezoror=o1&amp;t=" + tok + "</code></li></ul></div></body></html>");
  // LAN mode without a known address shows the loopback address.
  state.lan_ip.reset();
  // A search is enough here, since only the host in the listening line is of interest; the port
  // stays 4985.
  EXPECT_NE(render_status_page(state).find("<code>http://127.0.0.1:4985</code>"), std::string::npos);
}

// Each row pairs a setting with the colour it must give. An absent, empty or unknown setting is
// transparent, and the prefix is case-sensitive, so "Chroma=00ff00" is unknown too. A bad colour
// after a known prefix falls back to that kind's default: 00FF00 for chroma, 0f172a for solid.
// Outer spaces and repeated # signs are dropped, while the case of the digits is kept.
TEST(Background, Table) {
  using K = BackgroundMode::Kind;
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "transparent"},   {"", "transparent"},          {"TRANSPARENT", "transparent"},
      {"blue", "transparent"},         {"chroma=#00ff00", "#00ff00"}, {"chroma=##00FF00", "#00FF00"},
      {"chroma=", "#00FF00"},          {"chroma=12345", "#00FF00"},  {"solid=zzzzzz", "#0f172a"},
      {"Chroma=00ff00", "transparent"}, {"chroma= 00ff00", "#00ff00"}, {" solid=AbCdEf ", "#AbCdEf"},
  };
  for (const auto& [value, color] : cases) {
    const auto mode = parse_background(value);
    // mode.hex holds the digits without #, so the sign is put back here to compare with the table.
    const std::string got = mode.kind == K::transparent ? "transparent" : "#" + mode.hex;
    EXPECT_EQ(got, color) << value.value_or("<absent>");
  }
  // A missing or malformed colour changes only the digits; the kind still follows the prefix and
  // does not turn transparent.
  EXPECT_EQ(parse_background("solid=").kind, K::solid);
  EXPECT_EQ(parse_background("chroma=1").kind, K::chroma);
}

// Pins the route from a parsed setting to the body style: "chroma=##00FF00" has to arrive there as
// #00FF00.
TEST(FallbackPage, Golden) {
  EXPECT_EQ(fallback_page("language not enabled - add it in the app", parse_background("chroma=##00FF00")),
            "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title></head>"
            "<body style=\"margin:0;background:#00FF00;color:#cbd5e1;font-family:system-ui,sans-serif;"
            "display:flex;align-items:center;justify-content:center;height:100vh;\"><div style=\"font-size:14px;"
            "opacity:0.85;background:rgba(15,23,42,0.45);padding:10px 12px;border-radius:10px;\">"
            "language not enabled - add it in the app</div></body></html>");
  // A default-constructed mode must render as transparent, the same as an absent setting.
  EXPECT_NE(fallback_page("<&>", {}).find("background:transparent;"), std::string::npos);
  EXPECT_NE(fallback_page("<&>", {}).find(">&lt;&amp;&gt;</div>"), std::string::npos);
}

TEST(SmallHelpers, EscapeAndToken) {
  EXPECT_EQ(html_escape("&<>\"'x"), "&amp;&lt;&gt;&quot;&#39;x");
  // Escaping is not idempotent: the & of an existing entity is escaped again, so text must pass
  // through it exactly once.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(with_token("http://h/tab/x", std::nullopt), "http://h/tab/x");
  // The separator depends on the URL: ? when it has no query, & when it already has one, as in the
  // next case.
  EXPECT_EQ(with_token("http://h/tab/x", "tok"), "http://h/tab/x?t=tok");
  EXPECT_EQ(with_token("ws://h/ws?tab=x", "tok"), "ws://h/ws?tab=x&t=tok");
  EXPECT_EQ(parse_hex_color(" ##aBc123 "), "aBc123");
  // Six hex digits are required: this one has a g in last place, and the next has seven digits.
  EXPECT_EQ(parse_hex_color("abc12g"), std::nullopt);
  EXPECT_EQ(parse_hex_color("abc1234"), std::nullopt);
}

}  // namespace
}  // namespace vezoror::vezoror_server
