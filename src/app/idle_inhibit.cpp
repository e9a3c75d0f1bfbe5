/*
 * Asks desktop services on the session bus not to treat the session as idle, and takes that back
 * later. inhibit() connects on first use, calls each service and keeps a cookie in held_ for each
 * that agrees; uninhibit() hands the cookies back and empties held_. The calls block the caller,
 * so two services that both hang cost about four seconds.
 */
#include "app/idle_inhibit.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace vezoror::app {
namespace {

// Commands run on the main thread; a desktop service that hangs must not
// freeze the window for long.
constexpr int call_timeout_ms = 2'000;

}  // namespace

std::vector<InhibitService> freedesktop_inhibit_services() {
    return {
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
        {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
         "org.freedesktop.PowerManagement.Inhibit"},
    };
}

DesktopIdleInhibitor::DesktopIdleInhibitor(std::vector<InhibitService> services) : services_(std::move(services)) {}

DesktopIdleInhibitor::~DesktopIdleInhibitor() {
    // Must come before the connection is released, since the UnInhibit calls go over it.
    uninhibit();
    g_clear_object(&bus_);
}

bool DesktopIdleInhibitor::inhibit(std::string_view application, std::string_view reason) {
    if (held()) return true;
    g_autoptr(GError) error = nullptr;
    // The connection is reused by later rounds. A failed attempt leaves bus_ null, so the next
    // call tries again.
    if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
        std::fprintf(stderr, "inhibit_idle: session bus failed: %s\n", error->message);
        return false;
    }
    const std::string app(application);
    const std::string why(reason);
    std::vector<std::string> failures;
    for (const auto& service : services_) {
        g_autoptr(GError) call_error = nullptr;
        // No auto-start: a desktop without the service answers at once rather
        // than having some daemon started on our behalf.
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus_, service.bus_name.c_str(), service.object_path.c_str(), service.interface.c_str(), "Inhibit",
            g_variant_new("(ss)", app.c_str(), why.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            call_timeout_ms, nullptr, &call_error);
        if (reply == nullptr) {
            failures.push_back(service.interface + ".Inhibit failed: " + call_error->message);
            continue;
        }
        guint32 cookie = 0;
        g_variant_get(reply, "(u)", &cookie);
        // Points into services_, which must therefore not be changed or resized while anything is
        // held.
        held_.push_back({&service, cookie});
    }
    // A desktop may offer just one of the services, so single refusals are printed only when
    // nobody agreed.
    if (!held()) {
        for (const auto& failure : failures) std::fprintf(stderr, "inhibit_idle: %s\n", failure.c_str());
    }
    return held();
}

void DesktopIdleInhibitor::uninhibit() {
    for (const auto& [service, cookie] : held_) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus_, service->bus_name.c_str(), service->object_path.c_str(), service->interface.c_str(), "UnInhibit",
            g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);
        if (reply == nullptr) {
            std::fprintf(stderr, "uninhibit_idle: %s.UnInhibit failed: %s\n", service->interface.c_str(),
                         error->message);
        }
    }
    // Cookies are forgotten even when a call failed, so held() turns false and the next inhibit()
    // asks afresh.
    held_.clear();
}

}  // namespace vezoror::app
