#include <vector>

#include "config/config.hpp"

namespace vezoror::config {

namespace {

std::string refusal(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// `([a-z0-9-]+\.)+` followed by exactly `domain`.
bool host_matches(std::string_view host, std::string_view domain) {
    if (host.size() <= domain.size() || !host.ends_with(domain)) return false;
    const auto labels = host.substr(0, host.size() - domain.size());
    if (labels.back() != '.') return false;
    std::size_t length = 0;
    for (char c : labels) {
        if (c == '.') {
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
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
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
