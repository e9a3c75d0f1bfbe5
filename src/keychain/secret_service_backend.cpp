/*
 * Stores credentials in the user's keyring through libsecret's blocking calls. Reading, deleting
 * and listing go through one search, whose item list frees itself when the result leaves scope;
 * writing stores directly by schema and attributes. Reading and deleting ask for an unlock and
 * then look for items still locked, so a refused prompt becomes an error instead of an absent
 * credential.
 */
#include "keychain/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace vezoror::keychain {
namespace {

// One item per (service, account) in the default collection, stored as
// binary so chunks cut inside a UTF-8 character come back byte for byte.
const SecretSchema* credential_schema() {
    // Static because callers receive a pointer to it. The entry with the null name ends the
    // attribute list.
    static const SecretSchema schema = {
        "zereva.parlino.vezoror.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Takes ownership of the error: the text is copied out before the error is freed, so the caller
// must not use its pointer afterwards. The fallback covers a failure that came without an error
// object.
std::string take_error(GError* error, std::string_view fallback) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
    g_clear_error(&error);
    return message;
}

// Owns both the list nodes and one reference to each item. Copying is forbidden because two owners
// would release the same items twice; a move leaves the source empty, and freeing an empty list
// does nothing.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    bool any_locked() const {
        for (GList* at = items; at != nullptr; at = at->next) {
            if (secret_item_get_locked(SECRET_ITEM(at->data))) return true;
        }
        return false;
    }
};

// The items of one account (or of the whole service when `account` is
// null). The simple password calls take a locked item whose unlock prompt
// was refused for no item at all; a search shows the locked ones too.
std::expected<ItemList, std::string> search(std::string_view service, const std::string* account,
                                            SecretSearchFlags flags) {
    GError* error = nullptr;
    SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (proxy == nullptr) return std::unexpected(take_error(error, "secret service unavailable"));
    std::unique_ptr<SecretService, decltype(&g_object_unref)> owned(proxy, g_object_unref);
    // The hash table stores only pointers, so this copy must outlive the search. It also supplies
    // the terminating NUL that a string_view does not promise.
    const std::string s(service);
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
        g_hash_table_new(g_str_hash, g_str_equal), g_hash_table_unref);
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(s.c_str()));
    // Without an account the table holds the service alone, so the search matches the items of all
    // its accounts.
    if (account != nullptr) {
        g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    }
    ItemList found;
    found.items =
        secret_service_search_sync(proxy, credential_schema(), attributes.get(), flags, nullptr, &error);
    // A null list means either no match or a failure; only the error pointer tells the two apart.
    if (error != nullptr) return std::unexpected(take_error(error, "secret search failed"));
    return found;
}

class SecretServiceBackend final : public KeychainBackend {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override {
        const std::string a(account);
        auto found = search(service, &a,
                            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
        if (!found) return std::unexpected(found.error());
        if (found->items == nullptr) return std::optional<std::string>{};
        // One locked item among the matches is enough to fail the read. This comes after the empty
        // check, so a missing account is still reported as absent.
        if (found->any_locked()) return std::unexpected(std::string(locked_error));
        auto* item = SECRET_ITEM(found->items->data);
        SecretValue* value = secret_item_get_secret(item);
        // The search may return an item without its secret loaded, so it is loaded explicitly once
        // before giving up.
        if (value == nullptr) {
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(item, nullptr, &error)) {
                return std::unexpected(take_error(error, "secret lookup failed"));
            }
            value = secret_item_get_secret(item);
            if (value == nullptr) return std::unexpected(std::string("secret lookup failed: the item has no secret"));
        }
        // The item hands out its own reference to the value, which is released here after the
        // bytes have been copied.
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, secret_value_unref);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Built with the explicit length, so zero bytes inside a chunk do not cut it short.
        return std::optional<std::string>(std::string(bytes, length));
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view bytes) override {
        if (bytes.size() > chunk_size) return std::unexpected(size_limit_error(bytes.size()));
        const std::string s(service), a(account), label = target_name(service, account);
        // The length is passed along because the view need not end in NUL; libsecret makes its own
        // copy of the bytes.
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"),
            secret_value_unref);
        GError* error = nullptr;
        // An item with the same service and account is updated in place, so setting twice leaves
        // the latest value. The label is only the display name; lookups use the attributes.
        const gboolean stored =
            secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                              nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (!stored || error != nullptr) return std::unexpected(take_error(error, "secret store failed"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        const std::string a(account);
        auto found = search(service, &a, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
        if (!found) return std::unexpected(found.error());
        // A locked item that stays would be reported as deleted.
        if (found->any_locked()) return std::unexpected(std::string(locked_error));
        // Every match is deleted, so no duplicate can bring the old value back. An empty list
        // skips the loop and counts as success.
        for (GList* at = found->items; at != nullptr; at = at->next) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) {
                return std::unexpected(take_error(error, "secret delete failed"));
            }
        }
        return {};
    }

    std::expected<std::vector<std::string>, std::string> accounts(std::string_view service) override {
        // Attributes are readable while locked: no unlock prompt for a list.
        auto found = search(service, nullptr, SECRET_SEARCH_ALL);
        if (!found) return std::unexpected(found.error());
        std::vector<std::string> out;
        for (GList* at = found->items; at != nullptr; at = at->next) {
            // The attribute table is a new reference for each item and is released at the end of
            // each pass, so the account name has to be copied out before then.
            std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
                secret_item_get_attributes(SECRET_ITEM(at->data)), g_hash_table_unref);
            const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
            if (account != nullptr) out.emplace_back(account);
        }
        return out;
    }
};

}  // namespace

KeychainBackend& secret_service_backend() {
    static SecretServiceBackend backend;
    return backend;
}

}  // namespace vezoror::keychain
