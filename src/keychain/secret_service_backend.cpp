#include "keychain/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace vezoror::keychain {
namespace {

// One item per (service, account) in the default collection, stored as
// binary so chunks cut inside a UTF-8 character come back byte for byte.
const SecretSchema* credential_schema() {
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

std::string take_error(GError* error, std::string_view fallback) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
    g_clear_error(&error);
    return message;
}

class SecretServiceBackend final : public KeychainBackend {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                                s.c_str(), "account", a.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(take_error(error, "secret lookup failed"));
        if (value == nullptr) return std::optional<std::string>{};
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, secret_value_unref);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view bytes) override {
        if (bytes.size() > chunk_size) return std::unexpected(size_limit_error(bytes.size()));
        const std::string s(service), a(account), label = target_name(service, account);
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"),
            secret_value_unref);
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                              nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (!stored || error != nullptr) return std::unexpected(take_error(error, "secret store failed"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        // FALSE without an error means nothing was stored: done.
        secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                   nullptr);
        if (error != nullptr) return std::unexpected(take_error(error, "secret delete failed"));
        return {};
    }
};

}  // namespace

KeychainBackend& secret_service_backend() {
    static SecretServiceBackend backend;
    return backend;
}

}  // namespace vezoror::keychain
