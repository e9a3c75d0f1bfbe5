/*
 * Keeps credentials in a map inside the process, so they are gone when it ends. Map access happens
 * under one mutex and results are handed back as copies, so a caller holds nothing that a later
 * change could invalidate.
 */
#include "keychain/keychain.hpp"

#include <mutex>
#include <utility>

namespace vezoror::keychain {
namespace {

class MemoryBackend final : public KeychainBackend {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find({std::string(service), std::string(account)});
        // Absence is a successful result with an empty optional; a stored empty string comes back
        // as a present, empty value.
        if (it == entries_.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view bytes) override {
        // Checked before the map is touched: 2560 bytes pass, 2561 are refused and the previous
        // value stays.
        if (bytes.size() > chunk_size) return std::unexpected(size_limit_error(bytes.size()));
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign({std::string(service), std::string(account)}, std::string(bytes));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        entries_.erase({std::string(service), std::string(account)});
        return {};
    }

    std::expected<std::vector<std::string>, std::string> accounts(std::string_view service) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [key, bytes] : entries_) {
            if (key.first == service) out.push_back(key.second);
        }
        return out;
    }

private:
    // "keychain memory lock": always taken after the store's lock.
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

KeychainBackend& memory_backend() {
    // Built on the first call, which the language makes thread-safe, then shared by later callers.
    static MemoryBackend backend;
    return backend;
}

}  // namespace vezoror::keychain
