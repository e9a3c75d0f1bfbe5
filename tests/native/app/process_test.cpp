// The real executable under the test's X display: start-up, the hidden
// control window, second start, the tray menu and the exit status.
#include "app_process.hpp"
#include "support.hpp"
#include "x11_desktop.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace vezoror::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* title = "Parlino Vezoror";

// Holds a loopback port, as another program would.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connections of earlier runs may linger in TIME_WAIT on the port;
        // they must not keep us from holding it.
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        held_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
    }
    // False when another program listens there already: just as taken.
    bool held() const { return held_; }
    ~HeldPort() { close(fd_); }

private:
    int fd_ = -1;
    bool held_ = false;
};

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        sandbox.emplace(home.path());
        desktop.emplace();
    }

    bool log_has(const std::string& text) { return read_file(sandbox->log_file()).find(text) != std::string::npos; }

    Window wait_for_control_window(AppProcess& app) {
        std::optional<Window> found;
        EXPECT_TRUE(eventually([&] {
            found = desktop->find_window(app.pid(), title);
            return found && desktop->is_viewable(*found);
        })) << app.stderr_text();
        return found.value_or(0);
    }

    TempDir home;
    std::optional<Sandbox> sandbox;
    std::optional<X11Desktop> desktop;
};

TEST_F(AppProcessTest, StartsWithBothOverlayPortsTakenAndSaysSoOnStandardError) {
    HeldPort first(4984), fallback(4985);
    AppProcess app(*sandbox, "app");
    EXPECT_TRUE(eventually([&] { return log_has("[parlino_vezoror_lib][info] startup: Parlino Vezoror launching"); }))
        << app.stderr_text();
    wait_for_control_window(app);
    EXPECT_TRUE(eventually([&] {
        return app.stderr_text().find("setup: OBS server start failed: failed to bind OBS server at 127.0.0.1:4984 or "
                                      "4985: ") != std::string::npos;
    })) << app.stderr_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.running()) << app.stderr_text();
}

TEST_F(AppProcessTest, CloseHidesTheWindowAndASecondStartShowsItAndEnds) {
    AppProcess app(*sandbox, "app");
    const Window window = wait_for_control_window(app);
    ASSERT_NE(window, 0u);

    desktop->request_close(window);
    EXPECT_TRUE(eventually([&] { return !desktop->is_viewable(window); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app.running());
    EXPECT_FALSE(desktop->is_viewable(window));

    AppProcess second(*sandbox, "second");
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
    EXPECT_TRUE(eventually([&] { return desktop->is_viewable(window); }));
    EXPECT_TRUE(app.running());
    // The second start opened no window of its own.
    EXPECT_FALSE(desktop->find_window(second.pid(), title));
}

TEST_F(AppProcessTest, TrayShowsTheWindowOpensSettingsAndQuitsWithStatusZero) {
    ASSERT_TRUE(desktop->become_tray_manager());
    AppProcess app(*sandbox, "app");
    const Window window = wait_for_control_window(app);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(desktop->wait_for_dock_request(20000)) << "the tray icon never asked to dock";
    std::this_thread::sleep_for(500ms);

    // Left click on a hidden window brings it back. Under a loaded machine
    // the docked icon can take a while to be mapped and take clicks, so the
    // first click is repeated until one lands.
    desktop->request_close(window);
    ASSERT_TRUE(eventually([&] { return !desktop->is_viewable(window); }));
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        desktop->click_tray(1);
        shown = eventually([&] { return desktop->is_viewable(window); }, 2s);
    }
    EXPECT_TRUE(shown);

    // Right button: the menu; its last item is "Quit", the one above "Settings…".
    desktop->request_close(window);
    ASSERT_TRUE(eventually([&] { return !desktop->is_viewable(window); }));
    desktop->click_tray(3);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(desktop->is_viewable(window)) << "the right button must not show the window";
    desktop->press_key("Up");
    desktop->press_key("Up");
    desktop->press_key("Return");
    EXPECT_TRUE(eventually([&] { return log_has("tray: settings"); }, 10s));
    EXPECT_TRUE(eventually([&] { return desktop->is_viewable(window); }, 10s));

    desktop->click_tray(3);
    std::this_thread::sleep_for(300ms);
    desktop->press_key("Up");
    desktop->press_key("Return");
    EXPECT_EQ(app.wait_exit(20s), 0) << app.stderr_text();
    EXPECT_TRUE(log_has("tray: quit (protected=false)"));
}

}  // namespace
}  // namespace vezoror::app::testing
