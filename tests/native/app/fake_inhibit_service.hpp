/*
 * Serves one D-Bus object from a background thread with its own GLib main context, so a test can
 * make blocking calls from its own thread and still get answers. The constructor waits until that
 * thread has tried to claim the bus name, and the test should check the outcome before using the
 * service. Incoming calls are recorded under a mutex and then answered. The destructor queues a
 * quit on the service's context, joins the thread and only then frees the loop.
 */
#pragma once

// A desktop idle-inhibit service on the session bus for tests: it answers
// "Inhibit" with counting cookies (or refuses) and records every call.

#include <gio/gio.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/idle_inhibit.hpp"

namespace vezoror::app::testing {

// The text must contain the interface name that serve() searches for and replaces; the two method
// signatures match the formats unpacked in method_call_cb.
constexpr const char* introspection = R"(
<node>
  <interface name='org.freedesktop.ScreenSaver'>
    <method name='Inhibit'>
      <arg type='s' name='application' direction='in'/>
      <arg type='s' name='reason' direction='in'/>
      <arg type='u' name='cookie' direction='out'/>
    </method>
    <method name='UnInhibit'>
      <arg type='u' name='cookie' direction='in'/>
    </method>
  </interface>
</node>)";

// One desktop service on the test's session bus, served from a thread of its
// own (our calls are synchronous), recording every call it gets.
class FakeInhibitService {
public:
    FakeInhibitService(std::string bus_name, std::string object_path, std::string interface,
                       guint32 first_cookie, bool refuse = false)
        : service_{std::move(bus_name), std::move(object_path), std::move(interface)},
          next_cookie_(first_cookie),
          refuse_(refuse) {
        std::promise<bool> ready;
        auto owned = ready.get_future();
        // The thread starts in the body because it uses members declared after thread_, such as
        // mutex_, which must be constructed first. Passing ready by reference works because the
        // constructor waits on its future.
        thread_ = std::thread([this, &ready] { serve(ready); });
        ready_ = owned.get();
    }

    ~FakeInhibitService() {
        // The quit is queued on the context instead of called directly, so it still takes effect
        // if the loop hasn't begun to run: a direct quit before g_main_loop_run would be lost.
        g_main_context_invoke(context_, quit_cb, loop_);
        // serve() uses the loop and context until it returns, so both may be released only after
        // the join.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool ready() const { return ready_; }
    const InhibitService& service() const { return service_; }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Runs on the service's thread after each call is recorded.
    void on_call(std::function<void(const std::string&)> callback) {
        std::lock_guard lock(mutex_);
        on_call_ = std::move(callback);
    }

private:
    static gboolean quit_cb(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    static void method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer data) {
        auto* self = static_cast<FakeInhibitService*>(data);
        std::lock_guard lock(self->mutex_);
        if (std::string(method) == "Inhibit") {
            const gchar* application = nullptr;
            const gchar* reason = nullptr;
            // The & in the format borrows the strings from parameters, so they aren't freed here
            // and stay valid only as long as it does.
            g_variant_get(parameters, "(&s&s)", &application, &reason);
            // Recording comes before the reply, so a caller whose synchronous call has returned
            // finds it in calls(). A refused call is recorded too.
            self->record(std::string("Inhibit ") + application + " / " + reason);
            if (self->refuse_) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "inhibition refused");
                return;
            }
            // The cookie advances only on success: starting at 41, the first two accepted calls
            // get 41 and 42.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->next_cookie_++));
        } else {
            // UnInhibit is the only other method in the interface description, and GDBus itself
            // rejects undeclared ones. The cookie is recorded without checking that it was handed
            // out.
            guint32 cookie = 0;
            g_variant_get(parameters, "(u)", &cookie);
            self->record("UnInhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Called with the mutex held.
    void record(std::string call) {
        calls_.push_back(call);
        // The callback must not call calls() or on_call(): the mutex is already locked by this
        // thread and isn't recursive.
        if (on_call_) on_call_(call);
    }

    void serve(std::promise<bool>& ready) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // GDBus delivers method calls to the context that is the thread default at registration,
        // so this has to precede registering the object.
        g_main_context_push_thread_default(context_);
        g_autoptr(GError) error = nullptr;
        g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A private connection is opened because it is closed at the end, which must not be done
        // to the shared one from g_bus_get_sync.
        g_autoptr(GDBusConnection) connection =
            address == nullptr
                ? nullptr
                : g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error);
        if (connection == nullptr) {
            ready.set_value(false);
            g_main_context_pop_thread_default(context_);
            return;
        }
        // The same method table under whatever interface name the test gives.
        std::string xml = introspection;
        // 27 is the length of the name being replaced.
        xml.replace(xml.find("org.freedesktop.ScreenSaver"), 27, service_.interface);
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{method_call_cb, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever sees the name can
        // already call it.
        const guint object = g_dbus_connection_register_object(
            connection, service_.object_path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", service_.bus_name.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        guint32 answer = 0;
        if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
        // A failed request leaves answer at 0 and a name owned elsewhere gives another code; both
        // report false, yet the loop still runs until the destructor.
        ready.set_value(answer == 1 /* primary owner */);
        g_main_loop_run(loop_);
        g_dbus_connection_unregister_object(connection, object);
        // Closing the connection makes the bus release the name, so a later instance can claim it.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
    }

    InhibitService service_;
    guint32 next_cookie_;
    bool refuse_;
    bool ready_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Guards calls_, on_call_ and next_cookie_, which the service thread and the test's thread may
    // both reach.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> on_call_;
};

}  // namespace vezoror::app::testing
