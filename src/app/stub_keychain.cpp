// Stand-in for the secret store until src/keychain lands: every call fails.
#include "keychain/keychain.hpp"

namespace vezoror::keychain {

namespace {
// One text for all four functions, so they fail alike whatever arguments they get.
const std::string unavailable = "secret store not available";
}

// An error, not a success holding an empty optional, so the caller cannot mistake the missing
// store for a lookup that worked.
std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view, std::string_view) {
    return std::unexpected(unavailable);
}
std::expected<void, std::string> keychain_set(std::string_view, std::string_view, std::string_view) {
    return std::unexpected(unavailable);
}
std::expected<void, std::string> keychain_remove(std::string_view, std::string_view) {
    return std::unexpected(unavailable);
}
std::expected<void, std::string> keychain_clear(std::string_view) { return std::unexpected(unavailable); }

}  // namespace vezoror::keychain
