// The libnotify notifier against a small notification server of our own on
// a private session bus of this test process, so parallel tests that watch
// or serve notifications on the shared session bus cannot interfere.
#include "schedule_alarm/schedule_alarm.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sa = vezoror::schedule_alarm;

namespace {

// The argument order here fixes the child indexes that method_call reads: application name 0,
// replaced id 1, icon 2, summary 3, body 4. GDBus also checks incoming calls against these
// signatures before it hands them to the handler.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A dbus-daemon of our own for the whole process: GLib keeps one session
// connection per process, so the bus cannot change between tests.
class PrivateSessionBus : public ::testing::Environment {
public:
    // Starts the daemon and publishes its address, both in the static member and in the
    // environment. If the daemon cannot be started or prints nothing, address stays empty and the
    // tests skip themselves instead of failing.
    void SetUp() override {
        GError* error = nullptr;
        // With --nofork the daemon stays the direct child, so the forced exit in TearDown reaches
        // the daemon itself.
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                                   "--print-address=1", nullptr);
        if (daemon_ == nullptr) {
            g_clear_error(&error);
            return;
        }
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        // Blocks until the daemon has printed its address, so no test can try to connect before
        // there is something to connect to.
        gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
        g_object_unref(out);
        if (line != nullptr) {
            address = line;
            g_free(line);
            // Has to happen before anything in the process opens the session bus, since GLib then
            // keeps using that connection.
            setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        }
    }
    void TearDown() override {
        if (daemon_ != nullptr) {
            g_subprocess_force_exit(daemon_);
            // Waits for the killed child so that it is reaped before its handle is released.
            g_subprocess_wait(daemon_, nullptr, nullptr);
            g_object_unref(daemon_);
        }
    }
    // Static so that the tests and the server thread can reach it without the environment object.
    // It is written only in SetUp, before any test runs.
    static inline std::string address;

private:
    GSubprocess* daemon_ = nullptr;
};

// Registered during static initialisation, so that SetUp runs before the first test. GoogleTest
// takes ownership of the object and deletes it.
const auto* const private_bus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

struct Received {
    std::string app_name, summary, body;
};

// Serves the notification interface from its own thread, with its own main context and connection.
// This lets a test block in notify() while the server answers. The constructor returns only once
// startup has succeeded or failed, so ok() is final from then on.
class NotificationServer {
public:
    NotificationServer() {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        // Waits for run() to report. This also orders the threads: loop_ is assigned before the
        // promise is set, so this thread can read it afterwards without a lock.
        ok_ = started.get();
    }
    ~NotificationServer() {
        if (loop_) g_main_loop_quit(loop_);
        // The join returns after run() has closed the connection, so a server does not outlive its
        // test on the bus.
        thread_.join();
    }
    bool ok() const { return ok_; }
    std::vector<Received> received() {
        // Returns a copy under the lock, because method_call appends from the server thread.
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<NotificationServer*>(self_ptr);
        const std::string name = method;
        if (name == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            // The "&s" format borrows the string instead of copying it, so the pointers are good
            // only while the message lives. Storing them in Received makes the copies.
            g_variant_get_child(parameters, 0, "&s", &app);
            g_variant_get_child(parameters, 1, "u", &replaces);
            g_variant_get_child(parameters, 2, "&s", &icon);
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            {
                // Recorded before the reply is sent, so a caller that waits for the reply is sure
                // to find its notification in received().
                std::lock_guard lock(self->mutex_);
                self->received_.push_back({app, summary, body});
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else if (name == "GetCapabilities") {
            // With body-markup announced, clients must treat a body as markup, which is why the
            // test expects escaped text.
            const gchar* caps[] = {"body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stub", "test", "1", "1.2"));
        } else {
            // Reached for CloseNotification, which has no output arguments, so an empty reply
            // completes the call.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void run(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GDBus delivers method calls to the context
        // that is the thread default at registration. Without it they would go to the global
        // default context, which nothing here runs.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // A connection of its own, so closing it releases the name at once.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            PrivateSessionBus::address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        bool ok = bus != nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        guint object = 0;
        if (ok) {
            static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a client that finds the
            // name also finds the object behind it.
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            // Both steps must succeed. Since queueing is refused, a name that already has an owner
            // gives a result other than 1, and the test fails at once instead of waiting for its
            // turn.
            ok = object != 0 && result == 1;  // primary owner
        }
        g_clear_error(&error);
        loop_ = g_main_loop_new(context, FALSE);
        // Set on failure as well, since the constructor would otherwise wait forever.
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        // Teardown runs in reverse: the object goes first, then the connection that carried it,
        // and the context last, after it has been popped from this thread.
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (bus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<Received> received_;
};

}  // namespace

TEST(LibnotifyNotifier, SendsTitleAndEscapedBodyUnderTheProductName) {
    if (PrivateSessionBus::address.empty()) GTEST_SKIP() << "no dbus-daemon";
    NotificationServer server;
    // Stops here on failure, so a missing server is not mistaken for a fault in the notifier.
    ASSERT_TRUE(server.ok()) << "could not own org.freedesktop.Notifications";
    sa::LibnotifyNotifier notifier("Parlino Vezoror");
    // Has markup characters in both arguments to show the difference: the title must arrive
    // unchanged, while the body's angle brackets and ampersand arrive as entities.
    ASSERT_TRUE(notifier.notify("Start: Q&A <live>", "Room <b>1</b> & more"));
    ASSERT_TRUE(notifier.notify("", ""));
    const auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].app_name, "Parlino Vezoror");
    EXPECT_EQ(got[0].summary, "Start: Q&A <live>");
    EXPECT_EQ(got[0].body, "Room &lt;b&gt;1&lt;/b&gt; &amp; more");
    EXPECT_EQ(got[1].summary, "") << "an empty title stays empty, no fallback";
    EXPECT_EQ(got[1].body, "");
}

// Needs the bus without a NotificationServer. Each server lives only inside the test that creates
// it, so the order of the tests does not matter.
TEST(LibnotifyNotifier, NoServerIsAnErrorText) {
    if (PrivateSessionBus::address.empty()) GTEST_SKIP() << "no dbus-daemon";
    sa::LibnotifyNotifier notifier("Parlino Vezoror");
    const auto done = notifier.notify("t", "b");
    ASSERT_FALSE(done) << "nothing on this bus shows notifications";
    EXPECT_FALSE(done.error().empty());
}
