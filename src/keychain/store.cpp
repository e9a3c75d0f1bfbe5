/*
 * Keeps a map of strings as one JSON object, cut into pieces of at most chunk_size bytes that a
 * KeychainBackend holds as separate credentials. The pieces sit in one of two slots, and a
 * manifest credential names the active slot and both chunk counts. A write over an existing store
 * fills the other slot before switching the manifest, so a failure before the switch leaves the
 * old contents readable. Changing one entry loads the whole map and writes it all back, which is
 * why each command holds one lock from start to end. Writing an empty map deletes the credentials
 * instead.
 */
#include "keychain/keychain.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <mutex>

namespace vezoror::keychain {
namespace {

using json = nlohmann::json;
using Error = std::unexpected<std::string>;

// Held for the whole of every command, so loads and writes never interleave.
std::mutex store_lock;

// Slot 1, index 3 gives "store.1.3". Loads and deletions rebuild these names from the manifest's
// numbers, so another format would no longer find chunks already stored.
std::string chunk_account(std::uint64_t slot, std::uint64_t index) {
    return "store." + std::to_string(slot) + "." + std::to_string(index);
}

std::string chunk_count_error(std::uint64_t count, std::uint64_t slot) {
    return "keychain manifest records " + std::to_string(count) + " chunks for slot " + std::to_string(slot) +
           ", more than the " + std::to_string(max_chunks) + " a store can hold";
}

// The sign is checked before the conversion because get would turn -1 into a huge unsigned count
// without an error. Fractions and strings are refused too; `what` only names the field in the
// message.
std::expected<std::uint64_t, std::string> manifest_count(const json& value, std::string_view what) {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        return Error("invalid keychain manifest: `" + std::string(what) + "` is not an unsigned integer");
    }
    return value.get<std::uint64_t>();
}

// Takes an object or a two-element array: {"active":1,"chunks":[0,2]} and [1,[0,2]] give the same
// manifest. Ranges are left to check_manifest, so that clearing still works when a decoded slot or
// count is out of range.
std::expected<Manifest, std::string> decode_manifest(const json& value) {
    const json* active = nullptr;
    const json* chunks = nullptr;
    if (value.is_object()) {
        const auto a = value.find("active");
        if (a == value.end()) return Error("invalid keychain manifest: missing field `active`");
        const auto c = value.find("chunks");
        if (c == value.end()) return Error("invalid keychain manifest: missing field `chunks`");
        active = &*a;
        chunks = &*c;
    } else if (value.is_array()) {
        if (value.size() != 2) return Error("invalid keychain manifest: expected 2 elements");
        active = &value[0];
        chunks = &value[1];
    } else {
        return Error("invalid keychain manifest: expected an object");
    }
    Manifest manifest;
    auto slot = manifest_count(*active, "active");
    if (!slot) return Error(slot.error());
    manifest.active = *slot;
    if (!chunks->is_array() || chunks->size() != 2) {
        return Error("invalid keychain manifest: `chunks` is not an array of 2 counts");
    }
    for (std::size_t i = 0; i < 2; ++i) {
        auto count = manifest_count((*chunks)[i], "chunks");
        if (!count) return Error(count.error());
        manifest.chunks[i] = *count;
    }
    return manifest;
}

// Only numbers are inserted, so nothing needs escaping. The result is the object form that
// decode_manifest reads.
std::string encode_manifest(const Manifest& manifest) {
    return R"({"active":)" + std::to_string(manifest.active) + R"(,"chunks":[)" + std::to_string(manifest.chunks[0]) +
           "," + std::to_string(manifest.chunks[1]) + "]}";
}

// An empty optional means there is no manifest; a failed read or bad JSON is an error. The two
// must stay apart: taking a failed read for a missing manifest would make write_store start in
// slot 0, perhaps over the active chunks.
std::expected<std::optional<Manifest>, std::string> read_manifest(KeychainBackend& backend, std::string_view service) {
    auto bytes = backend.get(service, manifest_account);
    if (!bytes) return Error(bytes.error());
    if (!*bytes) return std::optional<Manifest>{};
    json parsed;
    try {
        parsed = json::parse(**bytes);
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    auto manifest = decode_manifest(parsed);
    if (!manifest) return Error(manifest.error());
    return std::optional<Manifest>(*manifest);
}

// A manifest that load and the slot-alternating write can trust: the active
// slot exists and no count runs beyond what a write can ever have made, so
// no loop over a count can run away on a corrupted credential.
std::expected<void, std::string> check_manifest(const Manifest& manifest) {
    if (manifest.active > 1) {
        return Error("keychain manifest names slot " + std::to_string(manifest.active) +
                     " as active, but only slots 0 and 1 exist");
    }
    for (std::uint64_t slot = 0; slot < 2; ++slot) {
        if (manifest.chunks[slot] > max_chunks) return Error(chunk_count_error(manifest.chunks[slot], slot));
    }
    return {};
}

// Deletes the indexes from `first` up to but not including `end`; nothing happens when `first` is
// not below `end`. It stops at the first failure, leaving the later chunks in place.
std::expected<void, std::string> delete_slot_chunks(KeychainBackend& backend, std::string_view service,
                                                    std::uint64_t slot, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t index = first; index < end; ++index) {
        if (auto done = backend.remove(service, chunk_account(slot, index)); !done) return done;
    }
    return {};
}

}  // namespace

// The account comes first: account "store.0.1" of service "app" becomes "store.0.1.app".
std::string target_name(std::string_view service, std::string_view account) {
    std::string name(account);
    name += '.';
    name += service;
    return name;
}

std::string size_limit_error(std::size_t size) {
    return "secret of " + std::to_string(size) + " bytes exceeds the " + std::to_string(chunk_size) +
           "-byte credential limit";
}

// Only the exact value "1" counts; an unset variable, "true" or "01" does not. The environment is
// read again on each call.
bool use_memory_store() {
    const char* value = std::getenv(memory_env);
    return value != nullptr && std::string_view(value) == "1";
}

// No manifest means an empty store, but a chunk the manifest counts and the backend lacks is an
// error. Only the active slot is read, since the other may hold the remains of an interrupted
// write.
std::expected<StoreContents, std::string> load_store(KeychainBackend& backend, std::string_view service) {
    auto manifest = read_manifest(backend, service);
    if (!manifest) return Error(manifest.error());
    if (!*manifest) return StoreContents{};
    if (auto ok = check_manifest(**manifest); !ok) return Error(ok.error());
    const std::uint64_t slot = (*manifest)->active;
    std::string text;
    for (std::uint64_t index = 0; index < (*manifest)->chunks[slot]; ++index) {
        auto chunk = backend.get(service, chunk_account(slot, index));
        if (!chunk) return Error(chunk.error());
        if (!*chunk) return Error("keychain store is missing chunk " + std::to_string(index));
        text += **chunk;
    }
    // Parsing waits until the chunks are joined, because the cuts are made by bytes and can fall
    // inside a string or a multi-byte character. A recorded count of 0 leaves an empty text, which
    // is a parse error rather than an empty store.
    json parsed;
    try {
        parsed = json::parse(text);
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    if (!parsed.is_object()) return Error("keychain store is not a JSON object");
    StoreContents contents;
    for (const auto& [key, value] : parsed.items()) {
        if (!value.is_string()) return Error("keychain store value of an entry is not a string");
        contents.emplace(key, value.get<std::string>());
    }
    return contents;
}

// `contents` replaces the whole store, so an entry left out of it is gone. The caller must hold
// store_lock: the slot to fill is picked from the manifest read here, which must not change before
// the last step.
std::expected<void, std::string> write_store(KeychainBackend& backend, std::string_view service,
                                             const StoreContents& contents) {
    auto read = read_manifest(backend, service);
    if (!read) return Error(read.error());
    const bool had_manifest = read->has_value();
    Manifest manifest = read->value_or(Manifest{});

    // Handled ahead of check_manifest, so a manifest with an impossible slot or count can still be
    // cleared.
    if (contents.empty()) {
        std::optional<std::string> first_error;
        if (had_manifest) {
            // The manifest goes first: a failure among the chunk deletions
            // then leaves an empty, working store instead of a manifest
            // naming deleted chunks, which would fail every later command
            // but clear.
            if (auto done = backend.remove(service, manifest_account); !done) return done;
            // Chunks beyond max_chunks are never written, so this reaches
            // every chunk a write can have made, also under a corrupted count.
            for (std::uint64_t slot = 0; slot < 2; ++slot) {
                const std::uint64_t end = std::min<std::uint64_t>(manifest.chunks[slot], max_chunks);
                for (std::uint64_t index = 0; index < end; ++index) {
                    auto done = backend.remove(service, chunk_account(slot, index));
                    // Goes on after a failure to remove as much as possible. The first error is
                    // reported only if the listing below fails as well.
                    if (!done && !first_error) first_error = done.error();
                }
            }
        }
        // What no manifest names any more (a chunk whose deletion failed
        // after its manifest was gone, stale chunks beyond a count) would
        // hold old tokens for good: an empty store has no credentials at all.
        // Also without a manifest, so a later remove or clear finishes what
        // an earlier one left.
        // The answer is what is left: a chunk whose first deletion failed is
        // listed and tried once more here.
        auto left = backend.accounts(service);
        if (!left) return Error(first_error.value_or(left.error()));
        std::optional<std::string> sweep_error;
        // Removes every account the backend lists for this service, not just names made by
        // chunk_account, so other credentials should not be kept under the same service name.
        for (const auto& account : *left) {
            auto done = backend.remove(service, account);
            if (!done && !sweep_error) sweep_error = done.error();
        }
        if (sweep_error) return Error(*sweep_error);
        return {};
    }

    // Has to come before `1 - previous` below: with an active slot of 2, that unsigned subtraction
    // would wrap around to a huge slot number.
    if (auto ok = check_manifest(manifest); !ok) return Error(ok.error());

    // The full text is built and measured before the first backend write, so a value that JSON
    // cannot hold, such as invalid UTF-8, or a store that is too large changes nothing.
    std::string text;
    try {
        json object = json::object();
        for (const auto& [key, value] : contents) object[key] = value;
        text = object.dump();
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    // Rounds up: a text of chunk_size + 1 bytes needs (chunk_size + 1 + chunk_size - 1) /
    // chunk_size = 2 chunks.
    const std::uint64_t count = (text.size() + chunk_size - 1) / chunk_size;
    if (count > max_chunks) {
        return Error("keychain store of " + std::to_string(text.size()) + " bytes exceeds the " +
                     std::to_string(max_chunks * chunk_size) + "-byte store limit");
    }

    const std::uint64_t previous = manifest.active;
    const std::uint64_t target = had_manifest ? 1 - previous : 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        // The last chunk may be shorter, as substr stops at the end of the text.
        const std::string_view chunk = std::string_view(text).substr(index * chunk_size, chunk_size);
        if (auto done = backend.set(service, chunk_account(target, index), chunk); !done) return done;
    }
    // Drops what an earlier, longer text left in this slot: with 5 chunks recorded and 3 written,
    // indexes 3 and 4 go. This needs the old count, so it runs before that count is overwritten.
    if (auto done = delete_slot_chunks(backend, service, target, count, manifest.chunks[target]); !done) return done;

    manifest.chunks[target] = count;
    manifest.active = target;
    // This is the switch: until it succeeds, loads read the previous slot, and afterwards the new
    // one. The manifest still carries the previous slot's count, so if the cleanup below fails,
    // the next write into that slot knows which chunks to overwrite or delete.
    if (auto done = backend.set(service, manifest_account, encode_manifest(manifest)); !done) return done;
    if (target == previous) return {};

    // An error from here on is returned although the new contents are already active. The count is
    // set to 0 only once the chunks are gone, or a failed deletion would leave chunks that no
    // manifest names.
    if (auto done = delete_slot_chunks(backend, service, previous, 0, manifest.chunks[previous]); !done) return done;
    manifest.chunks[previous] = 0;
    return backend.set(service, manifest_account, encode_manifest(manifest));
}

namespace {

// The operations of the commands, with the store lock already held.
std::expected<std::optional<std::string>, std::string> get_entry(KeychainBackend& backend, std::string_view service,
                                                                std::string_view key) {
    auto contents = load_store(backend, service);
    if (!contents) return Error(contents.error());
    const auto it = contents->find(std::string(key));
    if (it == contents->end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> set_entry(KeychainBackend& backend, std::string_view service, std::string_view key,
                                           std::string_view value) {
    // A store that fails to load ends the command here; going on with an empty map would replace
    // all other entries with this one.
    auto contents = load_store(backend, service);
    if (!contents) return Error(contents.error());
    (*contents)[std::string(key)] = std::string(value);
    return write_store(backend, service, *contents);
}

// Rewrites the store even when the key was not there.
std::expected<void, std::string> remove_entry(KeychainBackend& backend, std::string_view service,
                                              std::string_view key) {
    auto contents = load_store(backend, service);
    if (!contents) return Error(contents.error());
    // Erasing the last entry leaves an empty map, which makes write_store delete the credentials.
    contents->erase(std::string(key));
    return write_store(backend, service, *contents);
}

KeychainBackend& chosen_backend() { return use_memory_store() ? memory_backend() : secret_service_backend(); }

}  // namespace

// The public commands call the *_entry helpers and write_store, not one another: std::mutex is not
// recursive, so taking store_lock twice on one thread would deadlock.
std::expected<std::optional<std::string>, std::string> keychain_get(KeychainBackend& backend, std::string_view service,
                                                                   std::string_view key) {
    std::lock_guard lock(store_lock);
    return get_entry(backend, service, key);
}

std::expected<void, std::string> keychain_set(KeychainBackend& backend, std::string_view service, std::string_view key,
                                              std::string_view value) {
    std::lock_guard lock(store_lock);
    return set_entry(backend, service, key, value);
}

std::expected<void, std::string> keychain_remove(KeychainBackend& backend, std::string_view service,
                                                 std::string_view key) {
    std::lock_guard lock(store_lock);
    return remove_entry(backend, service, key);
}

// Does not load the store first, so it also works when chunks are missing or their text no longer
// parses.
std::expected<void, std::string> keychain_clear(KeychainBackend& backend, std::string_view service) {
    std::lock_guard lock(store_lock);
    return write_store(backend, service, {});
}

// The backend is chosen under the lock, as part of each command.
std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view service, std::string_view key) {
    std::lock_guard lock(store_lock);
    return get_entry(chosen_backend(), service, key);
}

std::expected<void, std::string> keychain_set(std::string_view service, std::string_view key, std::string_view value) {
    std::lock_guard lock(store_lock);
    return set_entry(chosen_backend(), service, key, value);
}

std::expected<void, std::string> keychain_remove(std::string_view service, std::string_view key) {
    std::lock_guard lock(store_lock);
    return remove_entry(chosen_backend(), service, key);
}

std::expected<void, std::string> keychain_clear(std::string_view service) {
    std::lock_guard lock(store_lock);
    return write_store(chosen_backend(), service, {});
}

}  // namespace vezoror::keychain
