#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vezoror::keychain {

// The blob limit of one credential, and so the size of one chunk.
inline constexpr std::size_t chunk_size = 2560;
inline constexpr std::string_view manifest_account = "store";
// The most chunks one slot may have (2.5 MiB of store text). Counts above it
// in a manifest mean a corrupted store: loads fail, and clear deletes up to it.
inline constexpr std::uint64_t max_chunks = 1024;

// Name of the environment variable that selects the memory backend when it
// is exactly "1"; read at every command.
inline constexpr const char* memory_env = "VEZOROR_KEYCHAIN_MEMORY";

// One credential per (service, account), holding at most chunk_size bytes.
// A credential that exists but cannot be read (a locked keyring whose unlock
// was refused) is an error, never "absent": a store that took it for absent
// would write over the other keys.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // nullopt when nothing is stored under the account.
    virtual std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                      std::string_view account) = 0;
    virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                                 std::string_view bytes) = 0;
    // Done also when nothing was stored.
    virtual std::expected<void, std::string> remove(std::string_view service,
                                                    std::string_view account) = 0;
    // Every account that holds a credential of the service, in any order:
    // how an emptied store finds chunks that no manifest names any more.
    virtual std::expected<std::vector<std::string>, std::string> accounts(std::string_view service) = 0;
};

// The error of a backend whose credentials exist but stay locked.
inline constexpr std::string_view locked_error =
    "the keyring holding the secret store is locked (unlocking was refused or failed)";

// "<account>.<service>", e.g. "store.0.0.zereva.parlino.vezoror".
std::string target_name(std::string_view service, std::string_view account);

// "secret of <n> bytes exceeds the 2560-byte credential limit".
std::string size_limit_error(std::size_t size);

// The process-wide in-memory backend.
KeychainBackend& memory_backend();
// The user's keyring through the Secret Service (libsecret).
KeychainBackend& secret_service_backend();
// True when VEZOROR_KEYCHAIN_MEMORY is exactly "1".
bool use_memory_store();

using StoreContents = std::map<std::string, std::string>;

struct Manifest {
    std::uint64_t active = 0;
    std::uint64_t chunks[2] = {0, 0};
};

// The store on a given backend (no lock taken; the commands below take it).
std::expected<StoreContents, std::string> load_store(KeychainBackend& backend,
                                                     std::string_view service);
std::expected<void, std::string> write_store(KeychainBackend& backend, std::string_view service,
                                             const StoreContents& contents);

// The four commands on the backend chosen from the environment, each under
// the one store lock. `service` is the application identifier.
std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view service,
                                                                   std::string_view key);
std::expected<void, std::string> keychain_set(std::string_view service, std::string_view key,
                                              std::string_view value);
std::expected<void, std::string> keychain_remove(std::string_view service, std::string_view key);
std::expected<void, std::string> keychain_clear(std::string_view service);

// The same on an explicit backend, under the same lock (tests).
std::expected<std::optional<std::string>, std::string> keychain_get(KeychainBackend& backend,
                                                                   std::string_view service,
                                                                   std::string_view key);
std::expected<void, std::string> keychain_set(KeychainBackend& backend, std::string_view service,
                                              std::string_view key, std::string_view value);
std::expected<void, std::string> keychain_remove(KeychainBackend& backend, std::string_view service,
                                                 std::string_view key);
std::expected<void, std::string> keychain_clear(KeychainBackend& backend, std::string_view service);

}  // namespace vezoror::keychain
