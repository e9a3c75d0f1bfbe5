#pragma once

// The wire format between pages and the native side, free of GTK: message
// parsing, reply texts, the injected script, event delivery scripts, origins
// and argument decoding.

#include "webview/webview.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vezoror::webview {

struct CallMessage {
    std::string name;
    json args;  // always an object
};

// `{"name": "...", "args": {...}}`; args default to {}. A text longer than
// util::max_json_bytes or nested deeper than util::max_json_depth is refused
// before anything is built from it.
std::expected<CallMessage, std::string> parse_message(std::string_view text);
// The refusal of a message beyond util::max_json_bytes.
std::string message_too_large();

// `{"ok": value}` or `{"err": "text"}`; an answer beyond the same limits
// becomes an error reply.
std::string reply_text(const Answer& answer);

// The script injected at document start into our own pages. A non-empty
// `csp` is put in force as the page's content security policy before any of
// its content loads (for pages we do not serve ourselves).
std::string bridge_script(std::string_view label, std::string_view origin, std::string_view csp = {});

// Evaluated in a page to hand it one event; an error for a payload beyond the
// limits of one message. `sender` is the label of the window whose page sent
// the event, none for the native side's own: a page can name anything in a
// payload, so a listener that must know who sent an event reads it here.
std::expected<std::string, std::string> dispatch_script(std::string_view event, const json& payload,
                                                        std::uint64_t id,
                                                        std::optional<std::string_view> sender = std::nullopt);
// The same check alone, for callers that deliver later.
OpResult check_payload(const json& payload);

// "scheme://host[:port]" in lower case, or "" when the URI has no host.
std::string origin_of(std::string_view uri);

// The URL a window loads for `url` (relative to `origin`, or absolute on it);
// an error for any other origin.
std::expected<std::string, std::string> resolve_page_url(std::string_view url, std::string_view origin);

// Labels become part of event payloads and log lines: letters, digits, - / : _.
bool is_plain_label(std::string_view label);

// "invalid args `<key>` for command `<name>`: <reason>", as the command
// handler words it.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string wrong_type(std::string_view command, std::string_view key, const json& value,
                       std::string_view expected);

// Typed readers of one argument; a missing key is an error unless optional.
std::expected<std::string, std::string> arg_string(const json& args, std::string_view command,
                                                   std::string_view key);
std::expected<bool, std::string> arg_bool(const json& args, std::string_view command,
                                          std::string_view key);
std::expected<double, std::string> arg_number(const json& args, std::string_view command,
                                              std::string_view key);
std::expected<std::optional<std::string>, std::string> arg_optional_string(
    const json& args, std::string_view command, std::string_view key);

}  // namespace vezoror::webview
