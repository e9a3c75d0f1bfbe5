// A command-line front to the secret store for the keyring round-trip test:
//   keychain_tool set <key> <value> | get <key> | remove <key> | clear
// Prints the value for get ("<absent>" when not stored); exit 1 on an error.
#include "keychain/keychain.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace kc = vezoror::keychain;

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
    else {
        std::fprintf(stderr, "usage: keychain_tool set <key> <value> | get <key> | remove <key> | clear\n");
        return 2;
    }
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
