// A command-line front to the secret store for the keyring round-trip test:
//   keychain_tool set <key> <value> | get <key> | remove <key> | clear
//                 | remove-failing-chunk-delete <key>
// Prints the value for get ("<absent>" when not stored); exit 1 on an error.
// The last one removes a key while every deletion of the first chunk it
// tries to delete fails, as a keyring that refuses one deletion would.
#include "keychain/keychain.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kc = vezoror::keychain;

namespace {

class FailingChunkDelete final : public kc::KeychainBackend {
public:
    explicit FailingChunkDelete(kc::KeychainBackend& real) : real_(real) {}
    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override {
        return real_.get(service, account);
    }
    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view bytes) override {
        return real_.set(service, account, bytes);
    }
    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        if (account.starts_with("store.") && (!failing_ || *failing_ == account)) {
            failing_ = std::string(account);
            return std::unexpected("injected failure deleting " + *failing_);
        }
        return real_.remove(service, account);
    }
    std::expected<std::vector<std::string>, std::string> accounts(std::string_view service) override {
        return real_.accounts(service);
    }

private:
    kc::KeychainBackend& real_;
    std::optional<std::string> failing_;
};

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view service = "zereva.parlino.vezoror";
    const std::string_view op = argc > 1 ? argv[1] : "";
    std::expected<void, std::string> done;
    if (op == "get" && argc == 3) {
        auto value = kc::keychain_get(service, argv[2]);
        if (!value) {
            std::fprintf(stderr, "%s\n", value.error().c_str());
            return 1;
        }
        std::printf("%s\n", value->value_or("<absent>").c_str());
        return 0;
    }
    if (op == "set" && argc == 4) done = kc::keychain_set(service, argv[2], argv[3]);
    else if (op == "remove" && argc == 3) done = kc::keychain_remove(service, argv[2]);
    else if (op == "clear" && argc == 2) done = kc::keychain_clear(service);
    else if (op == "remove-failing-chunk-delete" && argc == 3) {
        FailingChunkDelete backend(kc::secret_service_backend());
        done = kc::keychain_remove(backend, service, argv[2]);
    }
    else {
        std::fprintf(stderr, "usage: keychain_tool set <key> <value> | get <key> | remove <key> | clear"
                             " | remove-failing-chunk-delete <key>\n");
        return 2;
    }
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
