/*
 * Answers three questions against a built AppConfig: may a window call an operation, may it send
 * an event, and may a URL be opened. The first two compare labels, event names and targets with
 * the `*` patterns of label_matches, which the configuration reader also uses on the event rules.
 * URLs are matched by hand against the two cloud web domains. A request is refused unless a rule
 * admits it, and nothing here changes the configuration.
 */
#include <algorithm>
#include <vector>

#include "config/config.hpp"

namespace vezoror::config {

namespace {

// A foreign origin, an ungranted operation and an unmatched window all get this same text, so the
// caller cannot tell which check failed.
std::string refusal(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// `([a-z0-9-]+\.)+` followed by exactly `domain`.
bool host_matches(std::string_view host, std::string_view domain) {
    // The `<=` refuses the bare domain, since a label must stand before it, and leaves `labels`
    // non-empty for back() below.
    if (host.size() <= domain.size() || !host.ends_with(domain)) return false;
    const auto labels = host.substr(0, host.size() - domain.size());
    // Without this dot "badexample.com" would pass for the domain "example.com".
    if (labels.back() != '.') return false;
    std::size_t length = 0;
    for (char c : labels) {
        if (c == '.') {
            // Refuses empty labels, as in "a..example.com".
            if (length == 0) return false;
            length = 0;
        } else if (is_label_char(c)) {
            ++length;
        } else {
            return false;
        }
    }
    return true;
}

// `.` of the pattern: anything but a line break. U+2028 and U+2029 count as
// line breaks too, as in the web UI's RegExp, so both halves agree.
bool is_line_free(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') return false;
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    // Greedy wildcard match with one backtrack point: linear enough for labels.
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Lets the last `*` take one more character. With "a*c" and "abcc" the first "c"
            // matches but leaves text over, so matching resumes here and ends on the second "c".
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over means the label ended too early: "ab" against "a" stops with p at 1 and
    // fails.
    return p == pattern.size();
}

std::expected<void, std::string> check_access(const AppConfig& config, std::string_view label,
                                              bool own_origin, std::string_view operation) {
    if (!own_origin) return std::unexpected(refusal(operation));
    const auto grant = config.grants.find(operation);
    if (grant == config.grants.end()) return std::unexpected(refusal(operation));
    for (const auto& pattern : grant->second) {
        if (label_matches(pattern, label)) return {};
    }
    return std::unexpected(refusal(operation));
}

std::expected<void, std::string> check_event(const AppConfig& config, std::string_view label,
                                             std::string_view event, std::optional<std::string_view> target) {
    const EventRules& rules = config.events;
    const std::string name(event);
    // An empty prefix would refuse every event; the configuration reader rejects empty strings, so
    // it cannot occur in a built configuration.
    if (event.starts_with(rules.native_prefix))
        return std::unexpected("event " + name + " is the native side's own; a page cannot send it");
    const bool control = label == config.control_window.label;
    if (!control &&
        std::find(rules.control_only.begin(), rules.control_only.end(), event) != rules.control_only.end())
        return std::unexpected("event " + name + " may only be sent by the " + config.control_window.label +
                               " window");
    const auto any = [](const std::vector<std::string>& patterns, std::string_view text) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [text](const std::string& pattern) { return label_matches(pattern, text); });
    };
    bool may_send = false;
    // One rule has to match window, event and target together; rights from different rules do not
    // add up. may_send just picks the error text.
    for (const auto& rule : rules.senders) {
        if (!any(rule.windows, label) || !any(rule.events, event)) continue;
        may_send = true;
        if (!target) {
            // Sending to every window needs the literal target "*"; a narrower pattern such as
            // "view-*" is not enough.
            if (std::find(rule.targets.begin(), rule.targets.end(), "*") != rule.targets.end()) return {};
        } else if (any(rule.targets, *target)) {
            return {};
        }
    }
    const std::string who = "window " + std::string(label);
    if (!may_send) return std::unexpected(who + " may not send event " + name);
    if (!target) return std::unexpected(who + " may not send event " + name + " to every window");
    return std::unexpected(who + " may not send event " + name + " to " + std::string(*target));
}

bool url_allowed(const AppConfig& config, std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;
    const auto rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const auto host = rest.substr(0, slash);
    if (slash != std::string_view::npos && !is_line_free(rest.substr(slash))) return false;
    return host_matches(host, config.domains.cloud_web_primary) ||
           host_matches(host, config.domains.cloud_web_secondary);
}

}  // namespace vezoror::config
