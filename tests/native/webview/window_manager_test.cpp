// Overlay windows under a real window manager: each case brings up its own
// X server (Xvfb) with openbox (or none), starts the probe application, works
// the pointer with xdotool and reads the windows back with xprop, xwininfo
// and the root window's pixels.

#include "x11_pixels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint32_t desktop_colour = 0x3366cc;

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// A child process of ours with extra environment; ended (TERM, then KILL)
// when the handle goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            for (const auto& entry : env) putenv(const_cast<char*>(entry.c_str()));
            if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            if (out_fd < 0) dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// One X server of the test's own, with openbox and a compositor when asked.
class Desktop {
public:
    Desktop(bool window_manager, bool compositor) {
        int fds[2];
        if (pipe(fds) != 0) return;
        xvfb_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2400x1600x24",
                                     "-nolisten", "tcp", "-noreset"},
            std::vector<std::string>{});
        close(fds[1]);
        char number[16] = {0};
        FILE* in = fdopen(fds[0], "r");
        if (std::fgets(number, sizeof number, in)) display_ = ":" + std::string(number, std::strcspn(number, "\n"));
        std::fclose(in);
        if (display_.empty()) return;
        env_ = {"DISPLAY=" + display_};
        if (window_manager) {
            wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, env_);
            ready_ = eventually([&] { return x("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; });
        } else {
            ready_ = true;
        }
        if (compositor) {
            vezoror::webview::testing::set_root_colour(display_, desktop_colour);
            compositor_ = std::make_unique<Child>(std::vector<std::string>{"xcompmgr"}, env_);
            std::this_thread::sleep_for(500ms);
        }
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }
    const std::vector<std::string>& env() const { return env_; }

    // Runs an X client against this display.
    std::string x(const std::string& command) const { return shell("DISPLAY=" + display_ + " " + command + " 2>/dev/null"); }

    // The client window titled exactly `title`.
    std::string window(const std::string& title) const {
        std::string id;
        eventually([&] {
            const std::string out = x("xdotool search --name '^" + title + "$'");
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        });
        return id;
    }

    // xdotool's geometry of a window: {x, y, width, height}, physical.
    json geometry(const std::string& id) const {
        json out = json::object();
        const std::string text = x("xdotool getwindowgeometry --shell " + id);
        for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
            std::smatch m;
            if (std::regex_search(text, m, std::regex(std::string("\\b") + key + "=(-?\\d+)")))
                out[key] = std::stoi(m[1]);
        }
        return json{{"x", out.value("X", -1)}, {"y", out.value("Y", -1)}, {"width", out.value("WIDTH", -1)},
                    {"height", out.value("HEIGHT", -1)}};
    }

    void pointer(const std::string& actions) const { x("xdotool " + actions); }

private:
    std::unique_ptr<Child> xvfb_, wm_, compositor_;
    std::string display_;
    std::vector<std::string> env_;
    bool ready_ = false;
};

// The probe application on a desktop, its report lines read as they come.
class Probe {
public:
    Probe(const Desktop& desktop, const std::string& scenario, int scale = 1) {
        char dir[] = "/tmp/vezoror-wm-XXXXXX";
        root_ = mkdtemp(dir);
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> env = desktop.env();
        for (std::string entry : {"XDG_DATA_HOME=" + root_ + "/data", "XDG_CACHE_HOME=" + root_ + "/cache",
                                  std::string("ASAN_OPTIONS=detect_leaks=0"), std::string("VEZOROR_TEST_MODE=1"),
                                  "PROBE_ID=zereva.parlino.vezoror.wm" + std::to_string(getpid()),
                                  "PROBE_SCENARIO=" + scenario, "GDK_SCALE=" + std::to_string(scale),
                                  std::string("GDK_BACKEND=x11")})
            env.push_back(entry);
        // A private session bus: the application id must not meet another run's.
        child_ = std::make_unique<Child>(std::vector<std::string>{"dbus-run-session", "--", PROBE_PATH}, env, fds[1]);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            FILE* in = fdopen(fd, "r");
            char buffer[65536];
            while (std::fgets(buffer, sizeof buffer, in)) {
                std::string line(buffer);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                std::lock_guard lock(mutex_);
                if (line.starts_with("REPORT ")) {
                    json report = json::parse(line.substr(7), nullptr, false);
                    if (report.is_object()) reports_.push_back(report);
                }
                lines_.push_back(line);
                changed_.notify_all();
            }
            std::fclose(in);
        });
    }

    ~Probe() {
        child_->stop();
        if (reader_.joinable()) reader_.join();
        std::filesystem::remove_all(root_);
    }

    // The data of the first report of `kind` from window `label`.
    std::optional<json> wait_for(const std::string& label, const std::string& kind,
                                 std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        std::optional<json> found;
        changed_.wait_for(lock, limit, [&] {
            found = find(label, kind);
            return found.has_value();
        });
        return found;
    }

    bool has(const std::string& label, const std::string& kind) {
        std::lock_guard lock(mutex_);
        return find(label, kind).has_value();
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

private:
    std::optional<json> find(const std::string& label, const std::string& kind) const {
        for (const auto& r : reports_)
            if (r["label"] == label && r["kind"] == kind) return r["data"];
        return std::nullopt;
    }

    std::string root_;
    std::unique_ptr<Child> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<json> reports_;
};

class WindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xmessage", "xcompmgr", "dbus-run-session"})
            if (!have(tool)) GTEST_SKIP() << "needs " << tool << " (make deps installs it)";
    }
};

TEST_F(WindowManager, AnOverlayWindowIsAboveOutOfTheTaskbarUndecoratedTransparentAndWhereItWasAsked) {
    Desktop desktop(true, true);
    ASSERT_TRUE(desktop.ready());
    Probe probe(desktop, "wm-look");
    const auto created = probe.wait_for("control", "created");
    ASSERT_TRUE(created) << probe.output();
    // The second construction under a label in use ends in creation-error,
    // with native's refusal; the first in created, told once to the pages.
    EXPECT_EQ((*created)["first"], (json{{"created", {{"label", "ov-look"}}}}));
    EXPECT_EQ((*created)["second"], (json{{"error", "a window with the label ov-look already exists"}}));
    EXPECT_EQ((*created)["notices"], 1);
    ASSERT_TRUE(probe.wait_for("ov-look", "painted")) << probe.output();

    const std::string id = desktop.window("ov-look");
    ASSERT_FALSE(id.empty());
    const std::string state = desktop.x("xprop -id " + id + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    // Motif hints: flags with the decorations bit, and no decorations.
    const std::string motif = desktop.x("xprop -id " + id + " _MOTIF_WM_HINTS");
    EXPECT_NE(motif.find("= 0x2, 0x0, 0x0"), std::string::npos) << motif;
    const std::string info = desktop.x("xwininfo -id " + id);
    EXPECT_NE(info.find("Depth: 32"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  200"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  150"), std::string::npos) << info;

    // The red box at the window's corner, the root colour through the rest.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(vezoror::webview::testing::root_pixel(desktop.display(), 250, 200), 0xff0000u);
    EXPECT_EQ(vezoror::webview::testing::root_pixel(desktop.display(), 400, 300), desktop_colour);
    EXPECT_EQ(vezoror::webview::testing::root_pixel(desktop.display(), 1500, 1200), desktop_colour);

    // A close: exactly one destroyed, to the handle and as a notice.
    desktop.pointer("mousemove 700 600 click 1");
    const auto closed = probe.wait_for("control", "closed");
    ASSERT_TRUE(closed) << probe.output();
    EXPECT_EQ((*closed)["destroyed"], 1);
    EXPECT_EQ((*closed)["notices"], 1);
    EXPECT_EQ((*closed)["listed"], json{"control"});
}

// The host keeps the streaming software in front of the control window. A
// window that has lost the focus must still draw only what changes: WebKit
// would otherwise drop what it drew ten seconds after going inactive and
// draw the whole page again.
TEST_F(WindowManager, AWindowThatLostTheFocusDrawsOnlyWhatChanges) {
    Desktop desktop(true, false);
    ASSERT_TRUE(desktop.ready());
    Probe probe(desktop, "wm-behind");
    ASSERT_TRUE(probe.wait_for("control", "painted")) << probe.output();
    const std::string control = desktop.window("control");
    ASSERT_FALSE(control.empty());

    // Another application takes the focus, beside the window rather than over it.
    Child other({"xmessage", "-geometry", "300x100+1900+1300", "in front"}, desktop.env());
    const std::string front = desktop.window("xmessage");
    ASSERT_FALSE(front.empty());
    desktop.x("xdotool windowactivate --sync " + front);
    ASSERT_TRUE(eventually([&] { return desktop.x("xdotool getactivewindow").starts_with(front); }))
        << desktop.x("xdotool getactivewindow");
    // The page still hears that it lost the focus.
    const auto blurred = probe.wait_for("control", "blurred", 10s);
    ASSERT_TRUE(blurred) << probe.output();
    EXPECT_EQ((*blurred)["hasFocus"], false);

    // Past whatever the change of focus itself draws.
    std::this_thread::sleep_for(1s);
    // Past the ten seconds after which an inactive view's drawing was dropped.
    const auto drawn = vezoror::webview::testing::drawn_during(desktop.display(), std::stoul(control), 13s);
    ASSERT_TRUE(drawn) << "no DAMAGE extension on " << desktop.display();
    // The first report covers the whole window; the box changes ten times a
    // second, so the window keeps drawing it.
    std::vector<vezoror::webview::testing::Drawn> later;
    for (const auto& rect : *drawn)
        if (rect.at >= 500ms) later.push_back(rect);
    EXPECT_GE(later.size(), 60u);
    long largest = 0;
    std::string where;
    for (const auto& rect : later) {
        if (long(rect.width) * rect.height <= largest) continue;
        largest = long(rect.width) * rect.height;
        where = std::to_string(rect.width) + "x" + std::to_string(rect.height) + " at " + std::to_string(rect.at.count()) + " ms";
    }
    // The box is 20x20; nothing near the window's 1600x1000 is drawn again.
    EXPECT_LE(largest, 200L * 200L) << "largest drawn: " << where;
}

TEST_F(WindowManager, ClickThroughPassesClicksToTheWindowBelowAndOffThePageGetsThem) {
    Desktop desktop(true, false);
    ASSERT_TRUE(desktop.ready());
    Probe probe(desktop, "wm-click");
    ASSERT_TRUE(probe.wait_for("ov-click", "through-on")) << probe.output();
    std::this_thread::sleep_for(300ms);
    desktop.pointer("mousemove 150 150 click 1");
    EXPECT_TRUE(probe.wait_for("control", "press-1", 5s)) << probe.output();
    EXPECT_FALSE(probe.has("ov-click", "press"));
    // The control page's first press turned click-through off.
    ASSERT_TRUE(probe.wait_for("ov-click", "through-off", 5s)) << probe.output();
    std::this_thread::sleep_for(300ms);
    desktop.pointer("mousemove 150 150 click 1");
    EXPECT_TRUE(probe.wait_for("ov-click", "press", 5s)) << probe.output();
    EXPECT_FALSE(probe.has("control", "press-2"));
}

struct DragCase {
    const char* name;
    bool window_manager;
    int scale;
    int button = 1;
    // Moving on at once, before the page has even seen the press: the drag
    // the page asks for then arrives while the pointer is already away.
    bool moves_at_once = false;
};

void PrintTo(const DragCase& c, std::ostream* out) { *out << c.name; }

class OverlayDrags : public WindowManager, public ::testing::WithParamInterface<DragCase> {};

TEST_P(OverlayDrags, SettleAfterTheButtonComesUpWhereTheWindowManagerPutTheWindow) {
    const DragCase c = GetParam();
    const std::string down = "mousedown " + std::to_string(c.button), up = "mouseup " + std::to_string(c.button);
    Desktop desktop(c.window_manager, false);
    ASSERT_TRUE(desktop.ready());
    Probe probe(desktop, "wm-drag", c.scale);
    ASSERT_TRUE(probe.wait_for("ov-drag", "painted")) << probe.output();
    const std::string id = desktop.window("ov-drag");
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(300ms);
    const json before = desktop.geometry(id);
    // Created at logical (100, 80).
    EXPECT_EQ(before["x"], 100 * c.scale) << before.dump();
    EXPECT_EQ(before["y"], 80 * c.scale) << before.dump();

    const int px = before["x"].get<int>() + 60 * c.scale, py = before["y"].get<int>() + 60 * c.scale;
    desktop.pointer("mousemove " + std::to_string(px) + " " + std::to_string(py));
    std::this_thread::sleep_for(200ms);
    if (c.button == 1) {
        // Presses held while the page asks for a drag, but not moved: the
        // page still gets its double-click, and the window stays.
        desktop.pointer("mousedown 1 sleep 0.12 mouseup 1 sleep 0.05 mousedown 1 sleep 0.12 mouseup 1");
        EXPECT_TRUE(probe.wait_for("ov-drag", "dblclick", 5s)) << probe.output();
        EXPECT_EQ(desktop.geometry(id), before);
        std::this_thread::sleep_for(600ms);
    }

    // A move drag by an odd number of physical pixels, held before release.
    int steps = 6;
    if (c.moves_at_once) {
        desktop.pointer(down + " mousemove_relative -- 25 13");
        --steps;
    } else {
        desktop.pointer(down);
        ASSERT_TRUE(probe.wait_for("ov-drag", "pressed-" + std::to_string(c.button - 1), 5s)) << probe.output();
    }
    for (int step = 0; step < steps; ++step) {
        desktop.pointer("mousemove_relative -- 25 13");
        std::this_thread::sleep_for(60ms);
    }
    desktop.pointer("mousemove_relative -- 1 1");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(probe.has("ov-drag", "dragged")) << "settled before the button came up";
    desktop.pointer(up);
    const auto dragged = probe.wait_for("ov-drag", "dragged", 10s);
    ASSERT_TRUE(dragged) << probe.output();

    const json after = desktop.geometry(id);
    EXPECT_EQ(after["x"], before["x"].get<int>() + 151) << after.dump();
    EXPECT_EQ(after["y"], before["y"].get<int>() + 79) << after.dump();
    EXPECT_EQ((*dragged)["outer"], (json{{"x", after["x"]}, {"y", after["y"]}}));
    EXPECT_EQ((*dragged)["scale"], c.scale);

    // A window created at that place divided by the scale lands on it.
    const auto again = probe.wait_for("control", "again", 15s);
    ASSERT_TRUE(again) << probe.output();
    EXPECT_EQ((*again)["outer"], (*dragged)["outer"]);
    const json placed = desktop.geometry(desktop.window("ov-again"));
    EXPECT_EQ(placed["x"], after["x"]) << placed.dump();
    EXPECT_EQ(placed["y"], after["y"]) << placed.dump();

    // A resize drag from the corner handle also settles after the release.
    const int rx = after["x"].get<int>() + after["width"].get<int>() - 10,
              ry = after["y"].get<int>() + after["height"].get<int>() - 10;
    desktop.pointer("mousemove " + std::to_string(rx) + " " + std::to_string(ry));
    std::this_thread::sleep_for(200ms);
    desktop.pointer(down);
    for (int step = 0; step < 4; ++step) {
        desktop.pointer("mousemove_relative -- 20 10");
        std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(probe.has("ov-drag", "resized"));
    desktop.pointer(up);
    const auto resized = probe.wait_for("ov-drag", "resized", 10s);
    ASSERT_TRUE(resized) << probe.output();
    const json grown = desktop.geometry(id);
    EXPECT_EQ((*resized)["size"], (json{{"width", grown["width"]}, {"height", grown["height"]}}));
    EXPECT_GT(grown["width"].get<int>(), after["width"].get<int>() + 40) << grown.dump();
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverlayDrags,
                         ::testing::Values(DragCase{"openbox_scale_1", true, 1}, DragCase{"openbox_scale_2", true, 2},
                                           DragCase{"no_window_manager", false, 1},
                                           // Whichever button is down drives the drag.
                                           DragCase{"openbox_middle_button", true, 1, 2},
                                           DragCase{"openbox_moved_at_once", true, 1, 1, true},
                                           DragCase{"no_window_manager_moved_at_once", false, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowManager, ADragRegionMovesTheWindowWhileClicksAndDoubleClicksReachThePage) {
    Desktop desktop(true, false);
    ASSERT_TRUE(desktop.ready());
    Probe probe(desktop, "wm-region");
    ASSERT_TRUE(probe.wait_for("ov-region", "painted")) << probe.output();
    const std::string id = desktop.window("ov-region");
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(300ms);
    const json before = desktop.geometry(id);
    const int x = before["x"], y = before["y"];
    // The button inside the bar keeps its click.
    desktop.pointer("mousemove " + std::to_string(x + 260) + " " + std::to_string(y + 40) + " click 1");
    EXPECT_TRUE(probe.wait_for("ov-region", "click", 5s)) << probe.output();
    // A double-click on the bar's title reaches the page, and moves nothing.
    desktop.pointer("mousemove " + std::to_string(x + 60) + " " + std::to_string(y + 40) +
                    " click --repeat 2 --delay 80 1");
    const auto twice = probe.wait_for("ov-region", "dblclick", 5s);
    ASSERT_TRUE(twice) << probe.output();
    EXPECT_EQ((*twice)["on"], "bar");
    EXPECT_EQ(desktop.geometry(id), before);
    // Press-and-move on the title moves the window.
    desktop.pointer("mousedown 1");
    for (int step = 0; step < 8; ++step) {
        desktop.pointer("mousemove_relative -- 20 10");
        std::this_thread::sleep_for(60ms);
    }
    desktop.pointer("mouseup 1");
    ASSERT_TRUE(eventually([&] { return desktop.geometry(id)["x"].get<int>() > x + 100; }, 5s))
        << desktop.geometry(id).dump();
    const json after = desktop.geometry(id);
    EXPECT_GT(after["y"].get<int>(), y + 50);
}

}  // namespace
