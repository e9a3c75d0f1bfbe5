#pragma once

#include "keychain/keychain.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vezoror::keychain::testing {

// A credential store in a map that records every operation ("get store",
// "set store.1.0", "delete store.0.0") and fails the one numbered `fail_at`
// (counted from 0 over all operations since the last reset), without
// performing it.
class FaultBackend final : public KeychainBackend {
public:
    std::map<std::string, std::string> entries;  // account -> bytes
    std::vector<std::string> ops;
    std::optional<std::size_t> fail_at;
    std::string service_seen;

    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override {
        if (auto failed = step("get", service, account)) return std::unexpected(*failed);
        const auto it = entries.find(std::string(account));
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view bytes) override {
        if (auto failed = step("set", service, account)) return std::unexpected(*failed);
        if (bytes.size() > chunk_size) return std::unexpected(size_limit_error(bytes.size()));
        entries[std::string(account)] = std::string(bytes);
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        if (auto failed = step("delete", service, account)) return std::unexpected(*failed);
        entries.erase(std::string(account));
        return {};
    }

    void reset_ops() {
        ops.clear();
        fail_at.reset();
    }

private:
    std::optional<std::string> step(std::string_view op, std::string_view service, std::string_view account) {
        service_seen = service;
        const std::size_t index = ops.size();
        ops.push_back(std::string(op) + " " + std::string(account));
        if (fail_at && *fail_at == index) return "injected failure at " + ops.back();
        return std::nullopt;
    }
};

}  // namespace vezoror::keychain::testing
