// Real windows under the X display (xvfb-run in `make test`): each case
// starts the probe application, whose fixture page calls through the real
// bridge and reports what it saw.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

struct ProbeRun {
    int status = -1;
    std::vector<std::string> lines;
    // kind -> label -> data
    std::map<std::string, std::map<std::string, json>> reports;
};

class Probe {
public:
    Probe() {
        char dir[] = "/tmp/vezoror-webview-XXXXXX";
        root_ = mkdtemp(dir);
        id_ = "zereva.parlino.vezoror.probe" + std::to_string(getpid()) + "x" + std::to_string(++count_);
    }
    // A run the driver started ends after the test lets go of it, and its web
    // and network processes write into these folders until they have gone: the
    // folders go once nothing started with this probe's id is left.
    ~Probe() {
        for (int waited = 0; waited < 100 && still_running(); ++waited) usleep(100000);
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        if (error) std::fprintf(stderr, "probe: %s stays: %s\n", root_.c_str(), error.message().c_str());
    }

    bool still_running() const {
        const std::string mark = "PROBE_ID=" + id_;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            FILE* in = std::fopen((entry.path() / "environ").c_str(), "r");
            if (in == nullptr) continue;
            std::string environ;
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) environ.append(chunk, n);
            std::fclose(in);
            for (size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
                if (environ.compare(at, mark.size() + 1, mark + '\0') == 0) return true;
                if (environ.find('\0', at) == std::string::npos) break;
            }
        }
        return false;
    }

    std::string log_path() const { return root_ + "/probe.log"; }

    // Set before a run: more of the environment, as NAME=value words.
    std::string extra_env;

    std::string environment(const std::string& scenario, const std::string& value = "") const {
        // Leak reports of the toolkit's process-lifetime caches are noise here.
        return extra_env + " XDG_DATA_HOME=" + root_ + "/data XDG_CACHE_HOME=" + root_ + "/cache ASAN_OPTIONS=detect_leaks=0 " +
               "PROBE_LOG=" + log_path() + " " +
               "VEZOROR_TEST_MODE=1 PROBE_ID=" + id_ + " PROBE_SCENARIO=" + scenario + " PROBE_VALUE=" + value;
    }

    std::string command(const std::string& scenario, const std::string& value = "", const std::string& args = "") const {
        return environment(scenario, value) + " " + PROBE_PATH + " " + args;
    }

    static bool read_line(FILE* out, ProbeRun& run) {
        char buffer[65536];
        if (!std::fgets(buffer, sizeof buffer, out)) return false;
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        run.lines.push_back(line);
        if (line.starts_with("REPORT ")) {
            json report = json::parse(line.substr(7));
            run.reports[report["kind"]][report["label"]] = report["data"];
        }
        return true;
    }

    ProbeRun run(const std::string& scenario, const std::string& value = "", const std::string& args = "") const {
        ProbeRun result;
        FILE* out = popen(command(scenario, value, args).c_str(), "r");
        while (read_line(out, result)) {
        }
        result.status = WEXITSTATUS(pclose(out));
        return result;
    }

private:
    std::string root_;
    std::string id_;
    static inline int count_ = 0;
};

class WebviewWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (make test runs xvfb-run)";
    }
    Probe probe;
};

std::map<std::string, json> results_by_name(const json& acl) {
    std::map<std::string, json> out;
    for (const auto& r : acl["results"]) out[r["name"]] = r;
    return out;
}

// One start of five windows serves both the permission and the event checks.
TEST_F(WebviewWindows, EachLabelGetsExactlyItsGrantsAndEventsReachOnlyTheirTarget) {
    const ProbeRun run = probe.run("acl");
    ASSERT_EQ(run.status, 0);
    const auto& acl = run.reports.at("acl");
    ASSERT_EQ(acl.size(), 5u);

    // label -> the operations that must succeed; every other one of the
    // page's calls must be refused with the exact text.
    const std::map<std::string, std::vector<std::string>> allowed = {
        {"control", {"set_click_through", "log.write", "window.start_dragging", "webview.create", "window.title"}},
        // Every page but the control window's acts on its own window only:
        // reading the control window's title is refused too.
        {"ov-s1-o1", {"set_click_through", "window.start_resize_dragging", "window.start_dragging"}},
        {"qr-x", {"set_click_through", "window.start_resize_dragging", "window.start_dragging"}},
        {"qr", {"window.start_dragging"}},
        {"controls", {}},
    };
    for (const auto& [label, names] : allowed) {
        SCOPED_TRACE(label);
        const json& report = acl.at(label);
        EXPECT_EQ(report["label"], label);
        EXPECT_TRUE(report["frozen"].get<bool>());
        for (const auto& [name, result] : results_by_name(report)) {
            if (name == "raw" || name == "window.set_position") continue;
            const bool expect_ok = std::find(names.begin(), names.end(), name) != names.end();
            if (expect_ok) {
                EXPECT_TRUE(result.contains("ok")) << name << " " << result.dump();
            } else {
                EXPECT_EQ(result.value("err", ""), "Command " + name + " not allowed by ACL") << name;
                // Rejected with the text itself, not an Error object.
                EXPECT_EQ(result.value("type", ""), "string");
            }
        }
        const auto by_name = results_by_name(report);
        // Malformed input is answered, never dropped.
        EXPECT_EQ(by_name.at("raw")["ok"], R"({"err":"malformed message: not JSON"})");
        if (label != "controls") {
            EXPECT_EQ(by_name.at("window.set_position")["err"],
                      "invalid args `x` for command `window.set_position`: invalid type: string \"left\", expected a "
                      "number");
        }
    }
    EXPECT_EQ(results_by_name(acl.at("control")).at("window.title")["ok"], "Parlino Vezoror");
    // The native log got the control window's line only.
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "LOG 2 webview hello from control"), run.lines.end());
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& l) { return l.starts_with("LOG"); }),
              1);

    const auto& events = run.reports.at("events");
    ASSERT_EQ(events.size(), 5u);
    for (const auto& [label, seen] : events) {
        SCOPED_TRACE(label);
        std::vector<std::string> names = seen;
        names.erase(std::remove(names.begin(), names.end(), "start-events"), names.end());
        if (label == "ov-s1-o1") {
            EXPECT_EQ(names, (std::vector<std::string>{"only-you", "everyone"}));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"everyone"});
        }
    }
    // The native emit_to reached the control window only.
    EXPECT_EQ(events.at("control")[0], "start-events");
}

// A page in an overlay window forging the native side's notices, the
// control window's events or another overlay's configuration is refused,
// and none of it reaches the control page or the other overlay; its move
// notice still reaches the control page, and only it.
TEST_F(WebviewWindows, AnOverlayPageSendsOnlyItsMoveNoticeAndOnlyToTheControlWindow) {
    const ProbeRun run = probe.run("forge");
    ASSERT_EQ(run.status, 0);
    const json& results = run.reports.at("forgery").at("ov-s1-o1");
    const std::string native = "event vezoror://window-destroyed is the native side's own; a page cannot send it";
    const std::vector<std::string> expected = {
        native,
        native,
        "event quit-requested may only be sent by the control window",
        "event quit-requested may only be sent by the control window",
        "event open-settings may only be sent by the control window",
        "event schedule-alarm may only be sent by the control window",
        "window ov-s1-o1 may not send event vezoror-config:o2",
        "window ov-s1-o1 may not send event vezoror-config:o2",
        "window ov-s1-o1 may not send event vezoror-moved to every window",
        "window ov-s1-o1 may not send event vezoror-moved to ov-s1-o2",
        "",
        "",
    };
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(results[i].dump());
        if (expected[i].empty()) {
            EXPECT_TRUE(results[i].contains("ok"));
        } else {
            EXPECT_EQ(results[i].value("err", ""), expected[i]);
        }
    }
    const auto& seen = run.reports.at("seen");
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& [label, events] : seen) {
        SCOPED_TRACE(label);
        std::vector<json> own;
        for (const auto& e : events) {
            // Nothing forged got through, not even as a native notice.
            EXPECT_FALSE(e["payload"].is_object() && e["payload"].contains("forged")) << e.dump();
            if (!e["event"].get<std::string>().starts_with("vezoror://")) own.push_back(e);
            if (e["event"] == "vezoror://window-destroyed") ADD_FAILURE() << e.dump();
        }
        if (label == "control") {
            // Each with the window that sent it, whatever overlay its payload names.
            EXPECT_EQ(own, (std::vector<json>{{{"event", "vezoror-moved"},
                                               {"payload", {{"vezororId", "o1"}, {"x", 10}, {"y", 20}}},
                                               {"sender", "ov-s1-o1"}},
                                              {{"event", "vezoror-moved"},
                                               {"payload", {{"vezororId", "o2"}, {"x", 777}, {"y", 555}}},
                                               {"sender", "ov-s1-o1"}}}));
        } else {
            EXPECT_TRUE(own.empty()) << json(own).dump();
        }
    }
}

TEST_F(WebviewWindows, PagesAreASecureContextAndOnlyTheControlWindowGetsTheMicrophone) {
    const ProbeRun run = probe.run("secure");
    ASSERT_EQ(run.status, 0);
    const auto& secure = run.reports.at("secure");
    for (const auto& label : {"control", "ov-s1-o1"}) {
        SCOPED_TRACE(label);
        const json& r = secure.at(label);
        EXPECT_EQ(r["origin"], "vezoror://app");
        EXPECT_TRUE(r["isSecureContext"].get<bool>());
        EXPECT_EQ(r["getUserMedia"], "function");
        EXPECT_EQ(r["audioWorkletNode"], "function");
        EXPECT_EQ(r["worklet"], true);
        EXPECT_EQ(r["randomUUID"], "string");
        // The security policy header came with the page: no inline script.
        EXPECT_FALSE(r["inlineRan"].get<bool>());
        EXPECT_EQ(r["video"], "NotAllowedError");
    }
    EXPECT_EQ(secure.at("control")["audioTracks"], 1);
    EXPECT_EQ(secure.at("ov-s1-o1")["audioError"], "NotAllowedError");
}

TEST_F(WebviewWindows, NavigationToAnotherOriginIsRefused) {
    const ProbeRun run = probe.run("navigate");
    ASSERT_EQ(run.status, 0);
    const json& r = run.reports.at("navigate").at("control");
    EXPECT_EQ(r["after"], r["before"]);
    EXPECT_TRUE(r["after"].get<std::string>().starts_with("vezoror://app/"));
}

TEST_F(WebviewWindows, LocalStorageSurvivesARestart) {
    const ProbeRun first = probe.run("storage-write", "v42");
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.reports.at("storage").at("control")["wrote"], "kept-v42");
    const ProbeRun second = probe.run("storage-read");
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.reports.at("storage").at("control")["read"], "kept-v42");
}

TEST_F(WebviewWindows, HiddenWindowsKeepTheirTimersRunning) {
    const ProbeRun run = probe.run("hidden");
    ASSERT_EQ(run.status, 0);
    const json& r = run.reports.at("hidden").at("control");
    EXPECT_EQ(r["visibility"], "hidden");
    // 3 s of a 100 ms interval; a throttled hidden page manages under 10.
    EXPECT_GE(r["ticks"].get<int>(), 20);
}

TEST_F(WebviewWindows, WindowOperationsTakeEffectAndNativeNoticesReachThePages) {
    const ProbeRun run = probe.run("geometry");
    ASSERT_EQ(run.status, 0);
    const json& r = run.reports.at("geometry").at("control");
    EXPECT_EQ(r["resized"], (json{{"label", "control"}, {"width", 640}, {"height", 480}}));
    EXPECT_EQ(r["innerSize"], (json{{"width", 640}, {"height", 480}}));
    // Never below the window's minimum size.
    EXPECT_EQ(r["clamped"], (json{{"label", "control"}, {"width", 560}, {"height", 350}}));
    EXPECT_EQ(r["moved"], (json{{"label", "control"}, {"x", 50}, {"y", 60}}));
    EXPECT_EQ(r["outerPosition"], (json{{"x", 50}, {"y", 60}}));
    EXPECT_EQ(r["onTop"], true);
    EXPECT_EQ(r["listed"], (json{"control", "ov-tmp"}));
    EXPECT_EQ(r["closeRequested"], (json{{"label", "ov-tmp"}}));
    EXPECT_EQ(r["destroyed"], (json{{"label", "ov-tmp"}}));
    EXPECT_EQ(r["listedAfter"], (json{"control"}));
    EXPECT_EQ(r["closeUnseen"], (json{{"name", "window.close"}, {"ok", nullptr}}));
    EXPECT_EQ(r["unseenCloseRequested"], (json{{"label", "ov-unseen"}}));
    EXPECT_EQ(r["unseenDestroyed"], (json{{"label", "ov-unseen"}}));
    EXPECT_EQ(r["listedAfterUnseen"], (json{"control"}));
    EXPECT_EQ(r["hiddenVisible"], false);
    EXPECT_EQ(r["shownVisible"], true);
}

// At scale 2 a window of 16384 logical pixels would be 32768 physical ones,
// beyond what the engine and X11 make; set_size and set_position refuse such
// figures, and creation does too.
TEST_F(WebviewWindows, ACreatedWindowMustFitInPhysicalPixelsAtTheScreensScale) {
    probe.extra_env = "GDK_SCALE=2";
    const ProbeRun run = probe.run("create-bounds");
    ASSERT_EQ(run.status, 0);
    const json& r = run.reports.at("create-bounds").at("control");
    ASSERT_EQ(r["scale"], 2);
    EXPECT_EQ(r["wide"].value("err", ""), "size 16384 x 100 is beyond 16384 physical pixels");
    EXPECT_EQ(r["far"].value("err", ""), "position 32767, 0 is beyond 32767 physical pixels");
    EXPECT_TRUE(r["fits"].contains("ok")) << r["fits"].dump();
    EXPECT_EQ(r["listed"], (json{"control", "ov-fits"}));
}

TEST_F(WebviewWindows, EventsAndTasksFromAnotherThreadArriveInOrder) {
    const ProbeRun run = probe.run("threads");
    ASSERT_EQ(run.status, 0);
    const json& r = run.reports.at("threads").at("control");
    EXPECT_EQ(r["count"], 300);
    EXPECT_TRUE(r["inOrder"].get<bool>());
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "POSTED true"), run.lines.end());
}

// A loopback port nobody listens on right now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST_F(WebviewWindows, WebDriverDrivesTheRunningApplication) {
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v curl >/dev/null") != 0)
        GTEST_SKIP() << "needs WebKitWebDriver and curl";
    const std::string port = std::to_string(free_port());
    const std::string url = "http://127.0.0.1:" + port;
    // The driver starts the binary itself, with our environment and --automation.
    FILE* driver = popen(
        ("env " + probe.environment("drive") + " WebKitWebDriver --port=" + port + " >/dev/null 2>&1 & echo $!").c_str(),
        "r");
    char pid_text[32] = {0};
    ASSERT_NE(std::fgets(pid_text, sizeof pid_text, driver), nullptr);
    pclose(driver);
    const std::string driver_pid(pid_text, std::strcspn(pid_text, "\n"));
    std::string session;
    for (int attempt = 0; attempt < 50 && session.empty(); ++attempt) {
        const std::string body = json{{"capabilities",
                                       {{"alwaysMatch",
                                         {{"webkitgtk:browserOptions", {{"binary", PROBE_PATH}, {"args", {"--automation"}}}}}}}}}
                                     .dump();
        const json answer = json::parse(
            shell("curl -s -X POST " + url + "/session -H 'Content-Type: application/json' -d '" + body + "'"), nullptr,
            false);
        if (answer.is_object() && answer["value"].contains("sessionId")) session = answer["value"]["sessionId"];
        if (session.empty()) usleep(200000);
    }
    ASSERT_FALSE(session.empty()) << "no session";
    // Scripts stay free of single quotes: they travel inside the shell's.
    const auto execute = [&](const std::string& kind, const std::string& script) {
        const std::string body = json{{"script", script}, {"args", json::array()}}.dump();
        return json::parse(shell("curl -s -X POST " + url + "/session/" + session + "/execute/" + kind +
                                 " -H 'Content-Type: application/json' -d '" + body + "'"),
                           nullptr, false);
    };
    EXPECT_EQ(execute("sync", "return window.__VEZOROR__ && window.__VEZOROR__.label")["value"], "control");
    EXPECT_EQ(execute("async", "const done = arguments[arguments.length - 1];"
                               "window.__VEZOROR__.invoke(\"app.version\", {}).then(done, done)")["value"],
              "0.1.0");
    EXPECT_EQ(execute("async", "const done = arguments[arguments.length - 1];"
                               "window.__VEZOROR__.invoke(\"keychain_clear\", {}).then(done, done)")["value"],
              "Command keychain_clear not allowed by ACL");

    // A user's click on a link to a new window goes to the URL opener (whose
    // allow-list refuses it here); the view stays on its page.
    const std::string page = execute("sync", "return location.href")["value"];
    const json found = json::parse(shell("curl -s -X POST " + url + "/session/" + session +
                                         "/element -H 'Content-Type: application/json' -d "
                                         "'{\"using\":\"css selector\",\"value\":\"#blank\"}'"),
                                   nullptr, false);
    ASSERT_TRUE(found["value"].is_object()) << found.dump();
    const std::string element = found["value"].begin().value();
    shell("curl -s -X POST " + url + "/session/" + session + "/element/" + element +
          "/click -H 'Content-Type: application/json' -d '{}'");
    std::string asked;
    for (int attempt = 0; attempt < 50 && asked.empty(); ++attempt) {
        asked = shell("cat " + probe.log_path() + " 2>/dev/null");
        if (asked.empty()) usleep(100000);
    }
    EXPECT_EQ(asked, "OPEN https://blocked.example/\n");
    EXPECT_EQ(execute("sync", "return location.href")["value"], page);
    EXPECT_EQ(execute("sync", "return window.__VEZOROR__.label")["value"], "control");
    shell("curl -s -X DELETE " + url + "/session/" + session);
    shell("kill " + driver_pid);
}

// The web processes listed by the probe at each of its "WEBPROCS" lines.
std::vector<std::vector<int>> web_process_lists(const ProbeRun& run) {
    std::vector<std::vector<int>> lists;
    for (const auto& l : run.lines) {
        if (!l.starts_with("WEBPROCS")) continue;
        std::vector<int> pids;
        std::istringstream in(l.substr(8));
        for (int pid; in >> pid;) pids.push_back(pid);
        lists.push_back(pids);
    }
    return lists;
}

TEST_F(WebviewWindows, OverlayWindowsShareOneWebProcessAndItsCrashSparesTheControlWindow) {
    const ProbeRun run = probe.run("processes", "", "2>&1");
    ASSERT_EQ(run.status, 0);
    const auto lists = web_process_lists(run);
    ASSERT_EQ(lists.size(), 3u);
    // Three overlays and the control window: two processes, the control
    // window's first.
    ASSERT_EQ(lists[0].size(), 2u);
    const int control_process = lists[0][0];
    const auto ended = [&](const std::string& label) {
        return std::count_if(run.lines.begin(), run.lines.end(), [&](const std::string& l) {
            return l.starts_with("webview " + label + ": web process ended (crashed), reloading");
        });
    };
    // Killing the overlays' process ended every overlay page and no other.
    for (const auto& label : {"ov-s1-a", "ov-s1-b", "ov-s1-c"}) EXPECT_EQ(ended(label), 1) << label;
    EXPECT_EQ(ended("control"), 0);
    for (const auto& pids : lists) EXPECT_EQ(pids.front(), control_process);
    // The overlays came back together in one new process and reported
    // again, and one more overlay joined it.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "READY"), 8);
    EXPECT_EQ(lists[1].size(), 2u);
    EXPECT_NE(lists[1].back(), lists[0].back());
    EXPECT_EQ(lists[2], lists[1]);
}

// An overlay page that ends its web process at every load: the overlays'
// shared process comes back five times, then the page gets a process of
// its own, where its crashes end no other overlay, and once its own budget
// is spent the control page hears that the window stays without its page.
TEST_F(WebviewWindows, AnOverlayPageThatKeepsCrashingEndsOnlyItselfAndTheControlPageHearsWhenItStops) {
    const ProbeRun run = probe.run("crash-loop", "", "2>&1");
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> bad;
    for (const auto& l : run.lines) {
        const std::string prefix = "webview ov-s1-bad: web process ended (crashed), ";
        if (l.starts_with(prefix)) bad.push_back(l.substr(prefix.size(), l.find(" (", prefix.size()) - prefix.size()));
        EXPECT_FALSE(l.starts_with("webview ov-s1-good: web process ended")) << l;
        EXPECT_FALSE(l.starts_with("webview control: web process ended")) << l;
    }
    const std::vector<std::string> expected = {"reloading",
                                               "reloading",
                                               "reloading",
                                               "reloading",
                                               "reloading",
                                               "reloading in a process of its own",
                                               "reloading",
                                               "reloading",
                                               "reloading",
                                               "reloading",
                                               "not reloading"};
    EXPECT_EQ(bad, expected);
    EXPECT_EQ(run.reports.at("stopped").at("control"), (json{{"label", "ov-s1-bad"}}));
    // The other overlay loaded once and still runs in its process.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "REPORT {\"data\":{},\"kind\":\"ready\",\"label\":\"ov-s1-good\"}"),
              1);
    std::string good;
    for (const auto& l : run.lines)
        if (l.starts_with("GOOD ")) good = l.substr(5);
    ASSERT_FALSE(good.empty());
    const auto lists = web_process_lists(run);
    ASSERT_FALSE(lists.empty());
    EXPECT_NE(std::find(lists.back().begin(), lists.back().end(), std::stoi(good)), lists.back().end());
}

// The control page ends its web process at every load. Once its budget is
// spent nothing on the page can say so: a native dialog does, and its Reload
// loads the page again.
TEST_F(WebviewWindows, AControlWindowNoLongerReloadedAsksTheHostAndReloadsOnRequest) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool (make deps installs it)";
    ProbeRun run;
    FILE* out = popen(probe.command("control-crash-loop", "", "2>&1").c_str(), "r");
    bool asked = false;
    while (Probe::read_line(out, run)) {
        if (run.lines.back() != "webview control: asking the host to reload it") continue;
        asked = true;
        // Found once it is mapped; Return is the dialog's default, Reload.
        EXPECT_EQ(std::system("xdotool search --sync --onlyvisible --name 'control window stopped' "
                              "windowfocus --sync key Return"),
                  0);
    }
    run.status = WEXITSTATUS(pclose(out));
    EXPECT_TRUE(asked);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> ended;
    for (const auto& l : run.lines)
        if (l.starts_with("webview control: web process ended (crashed), ")) ended.push_back(l);
    ASSERT_EQ(ended.size(), 6u);
    EXPECT_NE(ended.back().find("not reloading"), std::string::npos) << ended.back();
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "webview control: reloading at the host's request"),
              run.lines.end());
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "RELOADED"), run.lines.end());
}

TEST_F(WebviewWindows, ASecondStartShowsTheFirstInstanceAndExitsZero) {
    ProbeRun first;
    FILE* out = popen(probe.command("second").c_str(), "r");
    while (Probe::read_line(out, first) && first.lines.back() != "READY") {
    }
    ASSERT_EQ(first.lines.back(), "READY");
    // WebKitWebDriver's own option must not be refused.
    const int second = std::system((probe.command("acl", "", "--automation --extra=1") + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(second), 0);
    while (Probe::read_line(out, first)) {
    }
    first.status = WEXITSTATUS(pclose(out));
    EXPECT_EQ(first.status, 0);
    const auto has = [&](const std::string& text) {
        return std::find_if(first.lines.begin(), first.lines.end(),
                            [&](const std::string& l) { return l.find(text) != std::string::npos; }) != first.lines.end();
    };
    EXPECT_TRUE(has("SECOND ")) << "the running instance was not told";
    EXPECT_TRUE(has("--automation --extra=1"));
    EXPECT_TRUE(has("VISIBLE true"));
    // The second start opened no window of its own: no page reported from it.
    EXPECT_EQ(first.reports.count("acl"), 0u);
}

}  // namespace
