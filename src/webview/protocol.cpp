/*
 * Turns text from pages into checked calls, and native results into reply text or script for
 * pages; failures travel as error strings in std::expected. An incoming message goes through
 * parse_message, and the arg_ readers can then decode its args. Outgoing values go through
 * reply_text, or through dispatch_script, which calls the __dispatch function that bridge_script
 * installs in the page. The size and depth limits from util hold in both directions. origin_of
 * gives the lower-case form that resolve_page_url compares addresses in. Nothing here keeps state
 * between calls.
 */
#include "webview/protocol.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

#include <fmt/format.h>

namespace vezoror::webview {

namespace {

// Replies and scripts carry page-supplied text; never let a bad UTF-8
// sequence throw inside dump().
std::string dump_safe(const json& value) {
    // An indent of -1 gives one compact line, and false leaves non-ASCII characters as UTF-8
    // instead of escapes, so size() of the result is the byte count the limits are compared with.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Words a value for wrong_type. A string keeps its JSON quotes and escapes, so the text 5 reads as
// string "5" and cannot be confused with the integer. Arrays and objects are only named, which
// keeps their contents out of the error.
std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case json::value_t::string:
        return fmt::format("string {}", dump_safe(value));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", dump_safe(value));
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", dump_safe(value));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    // Binary and discarded values are the kinds left over.
    default:
        return "value";
    }
}

// The pointer leads into args, so it holds only while args lives unchanged. Args that are not an
// object give nullptr too, and the required readers then report a missing key.
const json* find(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string too_large(std::string_view what, std::size_t bytes) {
    return fmt::format("{} of {} bytes exceeds the {}-byte limit", what, bytes, util::max_json_bytes);
}

std::string too_deep(std::string_view what) {
    return fmt::format("{} nests deeper than {} levels", what, util::max_json_depth);
}

}  // namespace

// Gives no actual size, unlike too_large: content_message_cb refuses a long string by its UTF-16
// length, before any byte count exists.
std::string message_too_large() {
    return fmt::format("malformed message: message exceeds the {}-byte limit", util::max_json_bytes);
}

std::expected<CallMessage, std::string> parse_message(std::string_view text) {
    // Both limits hold before the parser runs: the copy of a deep `args`
    // would overflow the stack, and a huge text would hold the main loop.
    if (text.size() > util::max_json_bytes) return std::unexpected(message_too_large());
    if (util::nesting_depth(text) > util::max_json_depth)
        return std::unexpected("malformed message: " + too_deep("message"));
    // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
    // before anything else is asked of it.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) return std::unexpected("malformed message: not JSON");
    if (!message.is_object()) return std::unexpected("malformed message: expected an object");
    auto name = message.find("name");
    // The order matters: the iterator may be dereferenced only when it is not end(), and get_ref
    // throws on a value that is not a string.
    if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return std::unexpected("malformed message: `name` must be a non-empty string");
    // Starting from an empty object keeps the rule that CallMessage::args is an object: a missing
    // args and an explicit null both leave it as it is.
    CallMessage call{name->get<std::string>(), json::object()};
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object())
            return std::unexpected(fmt::format("malformed message: `args` of {} must be an object", call.name));
        call.args = *args;
    }
    return call;
}

std::string reply_text(const Answer& answer) {
    // The inner pair with a string first makes the json constructor build an object, not an array.
    // The injected script rejects the page's promise when it finds the err key.
    const auto error_reply = [](std::string text) { return dump_safe(json{{"err", std::move(text)}}); };
    if (!answer) return error_reply(answer.error());
    // Equality is refused here, unlike in parse_message, because the {"ok": ...} wrapper adds one
    // more level around the answer.
    if (util::nesting_depth(*answer) >= util::max_json_depth) return error_reply(too_deep("reply"));
    std::string text = dump_safe(json{{"ok", *answer}});
    // The wrapper counts as well: {"ok":} takes 7 bytes, so a value that alone fills the limit
    // exactly is refused.
    if (text.size() > util::max_json_bytes) return error_reply(too_large("reply", text.size()));
    return text;
}

std::string bridge_script(std::string_view label, std::string_view origin, std::string_view csp) {
    const std::string label_js = dump_safe(json(std::string(label)));
    const std::string origin_js = dump_safe(json(std::string(origin)));
    // Document-start scripts run once the root element exists and before
    // the parser reaches anything else; a policy given by a <meta> counts
    // only inside the document's (first) head, so that head is made here.
    const std::string policy_js =
        csp.empty() ? std::string()
                    : fmt::format(R"JS(
  var root = document.documentElement;
  if (root) {{
    var head = document.head || root.insertBefore(document.createElement('head'), root.firstChild);
    var policy = document.createElement('meta');
    policy.httpEquiv = 'Content-Security-Policy';
    policy.content = {};
    head.insertBefore(policy, head.firstChild);
  }})JS",
                                  dump_safe(json(std::string(csp))));
    // location.origin is "null" for custom schemes in some engines; protocol
    // and host give the same text for ours and for http(s).
    return fmt::format(R"JS((function () {{
  'use strict';
  if (window.top !== window) return;
  if (location.protocol + '//' + location.host !== {1}) return;{2}
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vezoror;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  function text(reason) {{
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }}
  function invoke(name, args) {{
    var message;
    try {{
      message = JSON.stringify({{ name: name, args: args === undefined ? {{}} : args }});
    }} catch (error) {{
      return Promise.reject(text(error));
    }}
    return post(message).then(function (reply) {{
      var parsed;
      try {{ parsed = JSON.parse(reply); }} catch (error) {{ throw 'malformed reply from native'; }}
      if (parsed && Object.prototype.hasOwnProperty.call(parsed, 'err')) throw text(parsed.err);
      return parsed ? parsed.ok : null;
    }}, function (reason) {{ throw text(reason); }});
  }}
  function dispatch(event, payload, id, sender) {{
    var from = typeof sender === 'string' ? sender : null;
    window.dispatchEvent(new CustomEvent('vezoror:event', {{ detail: {{ event: event, payload: payload, id: id, sender: from }} }}));
  }}
  Object.defineProperty(window, '__VEZOROR__', {{
    value: Object.freeze({{ label: {0}, invoke: invoke, __dispatch: dispatch }}),
    writable: false, configurable: false, enumerable: false
  }});
}})();)JS",
                       label_js, origin_js, policy_js);
}

namespace {

// Depth is tested first because dump() recurses once per level. The payload is measured bare, so a
// depth equal to the limit still passes here.
std::expected<std::string, std::string> payload_text(const json& payload) {
    if (util::nesting_depth(payload) > util::max_json_depth) return std::unexpected(too_deep("event payload"));
    std::string text = dump_safe(payload);
    if (text.size() > util::max_json_bytes) return std::unexpected(too_large("event payload", text.size()));
    return text;
}

}  // namespace

// Serializes the payload in full and drops the text, so its verdict matches the one
// dispatch_script reaches for the same payload.
OpResult check_payload(const json& payload) {
    auto text = payload_text(payload);
    if (!text) return std::unexpected(text.error());
    return {};
}

std::expected<std::string, std::string> dispatch_script(std::string_view event, const json& payload,
                                                        std::uint64_t id, std::optional<std::string_view> sender) {
    auto text = payload_text(payload);
    if (!text) return std::unexpected(text.error());
    return fmt::format("window.__VEZOROR__ && window.__VEZOROR__.__dispatch({}, {}, {}, {});",
                       dump_safe(json(std::string(event))), *text, id,
                       sender ? dump_safe(json(std::string(*sender))) : std::string("null"));
}

std::string origin_of(std::string_view uri) {
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view scheme = uri.substr(0, colon);
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return {};
    }
    std::string_view rest = uri.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // A user part ("a@b") would let "vezoror://app@evil" pass as ours.
    if (rest.empty() || rest.find('@') != std::string_view::npos) return {};
    return util::to_ascii_lower(std::string(scheme) + "://" + std::string(rest));
}

std::expected<std::string, std::string> resolve_page_url(std::string_view url, std::string_view origin) {
    if (url.empty()) return std::string(origin) + "/index.html";
    const std::string own = util::to_ascii_lower(std::string(origin));
    // Two leading slashes name a host, not a path, so this must come before the single-slash
    // branch below.
    if (url.starts_with("//")) return std::unexpected(fmt::format("url {} is not on {}", url, origin));
    // A scheme ends at the first colon before any "/", "?" or "#"; every
    // scheme but our origin's ("javascript:", "data:", "file:") is foreign.
    const auto colon = url.find(':');
    const auto slash = url.find_first_of("/?#");
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        // origin_of answers an empty string for javascript: or data: addresses, which differs from
        // any real origin, so they are refused here.
        if (origin_of(url) != own) return std::unexpected(fmt::format("url {} is not on {}", url, origin));
        return std::string(url);
    }
    if (url.starts_with('/')) return std::string(origin) + std::string(url);
    return std::string(origin) + "/" + std::string(url);
}

// Compares bytes with ASCII ranges, independent of locale; each byte of a non-ASCII character
// fails. An empty label is not plain.
bool is_plain_label(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return invalid_args(command, key, fmt::format("command {} missing required key {}", command, key));
}

// For the string 5 where a number is wanted, the reason reads: invalid type: string "5", expected
// a number.
std::string wrong_type(std::string_view command, std::string_view key, const json& value,
                       std::string_view expected) {
    return invalid_args(command, key, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// A null value counts as present with the wrong type, not as missing; an empty string is accepted.
std::expected<std::string, std::string> arg_string(const json& args, std::string_view command,
                                                   std::string_view key) {
    const json* value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_key(command, key));
    if (!value->is_string()) return std::unexpected(wrong_type(command, key, *value, "a string"));
    return value->get<std::string>();
}

// A missing key and null both give an empty optional, while an empty string stays a value, so
// callers can tell the two apart.
std::expected<std::optional<std::string>, std::string> arg_optional_string(
    const json& args, std::string_view command, std::string_view key) {
    const json* value = find(args, key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(wrong_type(command, key, *value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

// Takes only JSON true and false; 0, 1 and the string "true" are type errors.
std::expected<bool, std::string> arg_bool(const json& args, std::string_view command, std::string_view key) {
    const json* value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_key(command, key));
    if (!value->is_boolean()) return std::unexpected(wrong_type(command, key, *value, "a boolean"));
    return value->get<bool>();
}

// Integers are accepted and converted to double, so those beyond 2^53 in size may be rounded.
std::expected<double, std::string> arg_number(const json& args, std::string_view command,
                                              std::string_view key) {
    const json* value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_key(command, key));
    if (!value->is_number()) return std::unexpected(wrong_type(command, key, *value, "a number"));
    return value->get<double>();
}

}  // namespace vezoror::webview
