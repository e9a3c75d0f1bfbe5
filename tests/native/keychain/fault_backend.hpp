#pragma once

#include "keychain/keychain.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vezoror::keychain::testing {

// A credential store in a map that records every operation ("get store",
// "set store.1.0", "delete store.0.0", "search") and fails the one numbered
// `fail_at` (counted from 0 over all operations since the last reset), and
// every deletion of the account `fail_delete`, without performing them.
// While `locked`, every credential exists but cannot be read,
// written or deleted, as in a keyring whose unlock prompt was refused; the
// list of accounts stays readable.
class FaultBackend final : public KeychainBackend {
public:
    std::map<std::string, std::string> entries;  // account -> bytes
    std::vector<std::string> ops;
    std::optional<std::size_t> fail_at;
    std::optional<std::string> fail_delete;
    bool locked = false;
    std::string service_seen;

    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override {
        if (auto failed = step("get", service, account)) return std::unexpected(*failed);
        if (locked && entries.contains(std::string(account))) return std::unexpected(std::string(locked_error));
        const auto it = entries.find(std::string(account));
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view bytes) override {
        if (auto failed = step("set", service, account)) return std::unexpected(*failed);
        if (locked) return std::unexpected(std::string(locked_error));
        if (bytes.size() > chunk_size) return std::unexpected(size_limit_error(bytes.size()));
        entries[std::string(account)] = std::string(bytes);
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        if (auto failed = step("delete", service, account)) return std::unexpected(*failed);
        if (locked && entries.contains(std::string(account))) return std::unexpected(std::string(locked_error));
        entries.erase(std::string(account));
        return {};
    }

    std::expected<std::vector<std::string>, std::string> accounts(std::string_view service) override {
        if (auto failed = step("search", service, "")) return std::unexpected(*failed);
        std::vector<std::string> out;
        for (const auto& [account, bytes] : entries) out.push_back(account);
        return out;
    }

    void reset_ops() {
        ops.clear();
        fail_at.reset();
        fail_delete.reset();
    }

private:
    std::optional<std::string> step(std::string_view op, std::string_view service, std::string_view account) {
        service_seen = service;
        const std::size_t index = ops.size();
        ops.push_back(account.empty() ? std::string(op) : std::string(op) + " " + std::string(account));
        if ((fail_at && *fail_at == index) || (op == "delete" && fail_delete && *fail_delete == account))
            return "injected failure at " + ops.back();
        return std::nullopt;
    }
};

}  // namespace vezoror::keychain::testing
