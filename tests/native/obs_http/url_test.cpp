/*
 * Pins down the text handling around a request: decoding, query and path splitting, origin and
 * host parsing, and the layout of a response head. Nearly all of it is table-driven, with the
 * input streamed into the failure message so that a broken row can be identified. The functions
 * are called directly, without a socket or shared state, so the tests can run in any order.
 */
#include "obs_http/response.hpp"
#include "obs_http/url.hpp"

#include <gtest/gtest.h>

namespace vezoror::obs_http {
namespace {

TEST(PercentDecode, Table) {
  // A malformed escape stays as literal text instead of failing, and hex digits are accepted in
  // either case.
  const std::pair<const char*, const char*> cases[] = {
      {"a+b", "a b"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"%2Fx%2f", "/x/"},
      {"%20%20t%20", "  t "},
      // Each byte, raw or encoded, becomes one code point U+0080..U+00FF.
      {"%C3%A9", "\xC3\x83\xC2\xA9"},
      {"\xC3\xA9", "\xC3\x83\xC2\xA9"},
      {"%41%62", "Ab"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(ParseQuery, LaterKeyWinsAndPiecesWithoutValue) {
  // Splitting comes before decoding, so the encoded "=" in bg stays in the value. The empty piece
  // between the two ampersands adds no entry, which leaves t, flag, bg and "a b".
  const auto q = parse_query("t=1&t=2&&flag&bg=chroma%3D%23%2300FF00&a+b=c+d");
  EXPECT_EQ(q.at("t"), "2");
  EXPECT_EQ(q.at("flag"), "");
  EXPECT_EQ(q.at("bg"), "chroma=##00FF00");
  EXPECT_EQ(q.at("a b"), "c d");
  EXPECT_EQ(q.size(), 4u);
}

TEST(NormalizeOrigin, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://LocalHost:4984/", "localhost:4984"},
      {"  http://http://https://x//", "x"},
      {"https://http://a", "http://a"},  // http prefixes first, then https
      {"LOCALHOST:4984", "localhost:4984"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_origin(in), out) << in;
}

TEST(SplitHostPort, Table) {
  using R = std::optional<std::pair<std::string, std::optional<std::uint16_t>>>;
  // An unusable port does not reject the host: 65536 exceeds 16 bits and "8a" is not a number, so
  // both give "h" without a port. Only the unclosed bracket yields no result. The bare "::1" is
  // kept whole, not cut at a colon.
  const std::pair<const char*, R> cases[] = {
      {"localhost:4984", R{{"localhost", 4984}}},
      {"localhost", R{{"localhost", std::nullopt}}},
      {"[::1]:80", R{{"[::1]", 80}}},
      {"[::1]::80", R{{"[::1]", 80}}},
      {"[::1]", R{{"[::1]", std::nullopt}}},
      {"[::1", std::nullopt},
      {"::1", R{{"::1", std::nullopt}}},
      {"h:+80", R{{"h", 80}}},
      {"h:+", R{{"h", std::nullopt}}},
      {"h:65536", R{{"h", std::nullopt}}},
      {"h:8a", R{{"h", std::nullopt}}},
      {"h:", R{{"h", std::nullopt}}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_host_port(in), out) << in;
}

TEST(AllowedLocalHosts, OrderAndPort) {
  // The comparison is of vectors, so order counts: the three names with the port come first, then
  // the same three without it.
  EXPECT_EQ(allowed_local_hosts(4984),
            (std::vector<std::string>{"127.0.0.1:4984", "localhost:4984", "[::1]:4984", "127.0.0.1", "localhost",
                                      "[::1]"}));
}

TEST(ParseTabPath, Table) {
  using R = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // Empty segments are ignored, so doubled or trailing slashes do no harm. "a%2Fb" is decoded
  // after the split and stays one id, "a/b", instead of becoming two segments.
  const std::pair<const char*, R> cases[] = {
      {"/tab/x", R{{"x", std::nullopt}}},
      {"/tab/x/", R{{"x", std::nullopt}}},
      {"//tab//x", R{{"x", std::nullopt}}},
      {"/tab/a%2Fb", R{{"a/b", std::nullopt}}},
      {"/tab/t/vezoror/o", R{{"t", "o"}}},
      {"/tab/x/vezoror", std::nullopt},
      {"/tab/x/overlay/o", std::nullopt},
      {"/tabs/x", std::nullopt},
      {"/tab", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    const auto got = parse_tab_path(in);
    // Must be an ASSERT: it ends the test on a mismatch, so the code below never dereferences an
    // empty out.
    ASSERT_EQ(got.has_value(), out.has_value()) << in;
    if (got) {
      EXPECT_EQ(got->tab_id, out->first) << in;
      EXPECT_EQ(got->vezoror_id, out->second) << in;
    }
  }
}

TEST(ContentTypes, ByExactSuffix) {
  // Matching is case-sensitive, so "a.JS" gets the same fallback type as a name with no suffix.
  const std::pair<const char*, const char*> cases[] = {
      {"assets/a.js", "application/javascript"}, {"assets/a.css", "text/css"},
      {"a.woff2", "font/woff2"},                 {"a.woff", "font/woff"},
      {"a.jpeg", "image/jpeg"},                  {"a.JS", "application/octet-stream"},
      {"a.map", "application/json"},             {"a.html", "text/html; charset=utf-8"},
      {"a", "application/octet-stream"},         {"a.svg", "image/svg+xml"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(content_type_for(in), out) << in;
}

TEST(ResponseHead, ReasonPhrasesAndLayout) {
  EXPECT_EQ(reason_phrase(431), "Request Header Fields Too Large");
  EXPECT_EQ(reason_phrase(418), "");
  auto r = text_response("Forbidden");
  // The status is changed after the response is built. The head takes its reason phrase from 403,
  // while Content-Length 9 counts the body text "Forbidden".
  r.status = 403;
  EXPECT_EQ(response_head(r),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(with_content_type(r, "x/y").content_type, "x/y");
}

}  // namespace
}  // namespace vezoror::obs_http
