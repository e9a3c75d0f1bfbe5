/*
 * Shows desktop notifications through libnotify. Title and body are first made valid UTF-8, the
 * body is then escaped as markup, and the notification is built and shown from those copies.
 * Initialisation is tried in the constructor and again in notify while libnotify is not ready, so
 * an early failure is not final.
 */
#include "schedule_alarm/schedule_alarm.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <memory>

namespace vezoror::schedule_alarm {
namespace {

struct GFreeDeleter {
    void operator()(gchar* p) const noexcept { g_free(p); }
};
using GString_ptr = std::unique_ptr<gchar, GFreeDeleter>;

// D-Bus strings must be UTF-8; bytes that are not become U+FFFD.
std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    GString_ptr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed.get();
}

}  // namespace

std::string notification_body_markup(std::string_view body) {
    const std::string text = valid_utf8(body);
    // Escaping needs valid UTF-8, so it comes after valid_utf8. "R&D" is sent as "R&amp;D".
    GString_ptr escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
    return escaped.get();
}

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {
    notify_init(app_name_.c_str());
}

// libnotify's initialisation is shared by the whole process, so this ends it for other instances
// too; their next notify call initialises it again.
LibnotifyNotifier::~LibnotifyNotifier() { notify_uninit(); }

std::expected<void, std::string> LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
        return std::unexpected("libnotify could not be initialised");
    }
    // The summary is plain text for notification servers; only the body is
    // read as markup, so only the body is escaped.
    const std::string summary = valid_utf8(title);
    const std::string markup = notification_body_markup(body);
    NotifyNotification* raw = notify_notification_new(summary.c_str(), markup.c_str(), nullptr);
    if (raw == nullptr) return std::unexpected("could not create the notification");
    // Holds our reference from here on, so both the error return and the normal one release it.
    std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> notification(raw, g_object_unref);
    notify_notification_set_app_name(notification.get(), app_name_.c_str());
    GError* error = nullptr;
    if (!notify_notification_show(notification.get(), &error)) {
        // The text belongs to error and is copied before g_clear_error frees it.
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    return {};
}

}  // namespace vezoror::schedule_alarm
