#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using GDBusConnection = struct _GDBusConnection;

namespace vezoror::app {

// A desktop service that takes "Inhibit(application, reason) -> cookie" and
// "UnInhibit(cookie)" on the session bus.
struct InhibitService {
    std::string bus_name;
    std::string object_path;
    std::string interface;
};

// Keeps the screen from blanking (screen saver) and the system from sleeping
// when idle (power management), on desktops that offer neither the GNOME
// session manager nor the portal that GTK asks.
std::vector<InhibitService> freedesktop_inhibit_services();

// Holds idle inhibitions with the session bus's desktop services. Each is
// tied to our bus connection, so the connection is kept while any is held
// and the desktop drops them when the process ends.
class DesktopIdleInhibitor {
public:
    explicit DesktopIdleInhibitor(std::vector<InhibitService> services = freedesktop_inhibit_services());
    ~DesktopIdleInhibitor();
    DesktopIdleInhibitor(const DesktopIdleInhibitor&) = delete;
    DesktopIdleInhibitor& operator=(const DesktopIdleInhibitor&) = delete;

    // Asks every service; true when at least one holds the inhibition. When
    // none does, the reasons go to standard error. Already held: true at once.
    bool inhibit(std::string_view application, std::string_view reason);
    // Lets every held inhibition go.
    void uninhibit();
    bool held() const { return !held_.empty(); }

private:
    struct Held {
        const InhibitService* service;
        std::uint32_t cookie;
    };
    std::vector<InhibitService> services_;
    std::vector<Held> held_;
    GDBusConnection* bus_ = nullptr;
};

}  // namespace vezoror::app
