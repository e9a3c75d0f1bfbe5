// A small application on the web-view layer for the real-window tests: it
// opens the fixture page in windows with the labels a scenario needs and
// prints what the pages report, one "REPORT <json>" line each.
//
// Environment: PROBE_ID (application id), PROBE_SCENARIO, PROBE_VALUE.

#include "commands/commands.hpp"
#include "probe_pages.hpp"
#include "webview/from_config.hpp"
#include "webview/webview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vezoror::webview;

namespace {

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The web processes this application started, oldest first.
std::vector<int> web_processes() {
    std::vector<std::pair<unsigned long long, int>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), {});
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (!stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
        // After the name: state, parent, ... and the start time as field 22.
        std::vector<std::string> fields;
        std::string field;
        for (char c : stat.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (fields.size() < 20 || std::stoi(fields[1]) != getpid()) continue;
        found.emplace_back(std::stoull(fields[19]), std::stoi(name));
    }
    std::sort(found.begin(), found.end());
    std::vector<int> pids;
    for (const auto& [start, pid] : found) pids.push_back(pid);
    return pids;
}

void print_web_processes() {
    std::string text;
    for (int pid : web_processes()) text += fmt::format(" {}", pid);
    line("WEBPROCS" + text);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = env("PROBE_SCENARIO", "acl");
    Settings settings;
    settings.name = "Parlino Vezoror";
    settings.version = "0.1.0";
    settings.identifier = env("PROBE_ID", "zereva.parlino.vezoror.probe");
    settings.csp = "default-src 'self'; script-src 'self'; connect-src 'self'";
    // The application's own permission sets, plus the probe's report
    // channel for every page of our origin.
    auto built = vezoror::config::build_app_config();
    if (!built) {
        line("CONFIG " + built.error());
        return 4;
    }
    const Settings from_config = settings_from_config(std::make_shared<const vezoror::config::AppConfig>(*built));
    settings.check_access = [acl = from_config.check_access](std::string_view label, bool own,
                                                             std::string_view op) -> OpResult {
        if (op == "probe_report" && own) return {};
        return acl(label, own, op);
    };
    // The application's event rules, plus the probe's own "probe-" events
    // from any page to the control window.
    settings.check_event = [rules = from_config.check_event](std::string_view label, std::string_view event,
                                                             std::optional<std::string_view> target) -> OpResult {
        if (event.starts_with("probe-") && target == "control") return {};
        return rules(label, event, target);
    };
    // Nothing is opened; what was asked goes to PROBE_LOG for the test to see.
    settings.url_allowed = [log = env("PROBE_LOG", "")](std::string_view url) {
        if (FILE* file = log.empty() ? nullptr : std::fopen(log.c_str(), "a")) {
            std::fprintf(file, "OPEN %.*s\n", int(url.size()), url.data());
            std::fclose(file);
        }
        return false;
    };
    // The web UI's platform modules, bundled at build time.
    std::string platform_js;
    if (std::ifstream file{PROBE_PLATFORM_JS}) platform_js.assign(std::istreambuf_iterator<char>(file), {});
    settings.asset = [platform_js](std::string_view path) -> std::optional<Asset> {
        if (path == "/probe.js") return Asset{std::string(probe::probe_js), "text/javascript"};
        if (path == "/platform.js") return Asset{platform_js, "text/javascript"};
        if (path == "/worklet.js") return Asset{std::string(probe::worklet_js), "text/javascript"};
        return Asset{std::string(probe::page_html), "text/html"};
    };

    const std::string page = fmt::format("probe.html?scenario={}&value={}", scenario, env("PROBE_VALUE", ""));
    WindowSettings control;
    control.label = "control";
    control.url = page;
    control.width = 400;
    control.height = 300;
    control.visible = scenario != "hidden";
    // The window-manager scenarios keep the control window out of the way
    // of the overlays; the test ends them.
    const bool window_manager = scenario.starts_with("wm-");
    if (window_manager) {
        control.x = 600;
        control.y = 500;
        control.title = "control";
        if (scenario == "wm-click") {
            control.x = 0;
            control.y = 0;
            control.width = 600;
        }
        if (scenario == "wm-behind") {
            control.x = 0;
            control.y = 0;
            control.width = 1600;
            control.height = 1000;
        }
        line(fmt::format("PID {}", getpid()));
    }
    if (scenario == "geometry") {
        control.min_width = 560;
        control.min_height = 350;
    }
    settings.windows.push_back(control);

    Application app(settings);
    std::map<std::string, int> reports;
    std::thread producer;
    std::vector<int> posted;
    int good_process = 0;
    const int labels = scenario == "acl" ? 5 : scenario == "secure" ? 2 : scenario == "forge" ? 3 : 1;

    app.set_log_sink([](LogLevel level, std::string_view message, std::string_view target) {
        line(fmt::format("LOG {} {} {}", int(level), target, message));
    });
    app.set_command_handler([&](const vezoror::commands::CallContext& caller, std::string_view name,
                                const json& args) -> Answer {
        if (name == "set_click_through") {
            auto done = app.set_ignore_cursor_events(caller.label, args.value("enabled", false));
            if (!done) return std::unexpected(done.error());
            return json(nullptr);
        }
        if (name != "probe_report") return std::unexpected(fmt::format("Command {} not found", name));
        const std::string kind = args.value("kind", "");
        line("REPORT " + json{{"label", caller.label}, {"kind", kind}, {"data", args.value("data", json())}}.dump());
        const int count = ++reports[kind];
        const int own_count = ++reports[kind + " of " + caller.label];
        if (kind == "ready") line("READY");
        // Three overlay windows and the control window: the overlays' web
        // process is killed, they reload, and one more overlay opens.
        if (kind == "ready" && scenario == "processes") {
            if (count == 4) {
                print_web_processes();
                const auto pids = web_processes();
                if (!pids.empty()) kill(pids.back(), SIGKILL);
            } else if (count == 7) {
                print_web_processes();
                WindowSettings w = control;
                w.label = "ov-s1-d";
                (void)app.create_window(w);
            } else if (count == 8) {
                print_web_processes();
                app.request_exit(0);
            }
        }
        // One overlay page whose process is killed at every load: five
        // times in the shared process, then in a process of its own, where
        // a second overlay, opened meanwhile, is not touched by its crashes.
        if (kind == "ready" && scenario == "crash-loop") {
            const auto kill_bad = [&] {
                print_web_processes();
                auto pids = web_processes();
                std::erase(pids, good_process);
                if (pids.size() > 1) kill(pids.back(), SIGKILL);
            };
            if (caller.label == "ov-s1-good") {
                good_process = web_processes().back();
                line(fmt::format("GOOD {}", good_process));
                kill_bad();
            } else if (caller.label == "ov-s1-bad") {
                if (own_count == 7) {
                    WindowSettings w = control;
                    w.label = "ov-s1-good";
                    (void)app.create_window(w);
                } else {
                    kill_bad();
                }
            }
        }
        if (kind == "stopped" && scenario == "crash-loop") print_web_processes();
        // The control page ends its web process at each of its first six
        // loads; the last is not reloaded until the host says so.
        if (kind == "ready" && scenario == "control-crash-loop" && caller.label == "control") {
            if (own_count <= 6) {
                const auto pids = web_processes();
                if (!pids.empty()) kill(pids.back(), SIGKILL);
            } else {
                line("RELOADED");
                app.request_exit(0);
            }
        }
        if (kind == "ready" && scenario == "threads") {
            // Events and tasks from another thread arrive on the main loop in order.
            producer = std::thread([&app, &posted] {
                for (int i = 0; i < 300; ++i) {
                    (void)app.emit_to("control", "tick", i);
                    app.post_to_main([&posted, i] { posted.push_back(i); });
                }
                app.post_to_main([&posted] {
                    bool in_order = posted.size() == 300;
                    for (std::size_t i = 0; in_order && i < posted.size(); ++i) in_order = posted[i] == int(i);
                    line(fmt::format("POSTED {}", in_order));
                });
            });
        }
        if (kind == "acl" && count == labels) app.emit_to("control", "start-events", nullptr);
        // Every page listens: one overlay tries to forge events; once it has,
        // every page tells what reached it.
        if (kind == "ready" && scenario == "forge" && count == labels)
            (void)app.emit_to("ov-s1-o1", "start-forgery", nullptr);
        if (kind == "forgery") (void)app.emit("finish", nullptr);
        if (kind == "seen" && count == labels) app.request_exit(0);
        if (kind != "acl" && kind != "ready" && kind != "forgery" && scenario != "forge" && count == labels &&
            !window_manager)
            app.request_exit(0);
        return json(nullptr);
    });
    app.on_setup([&]() -> OpResult {
        if (scenario == "acl") {
            for (auto label : {"ov-s1-o1", "qr", "qr-x", "controls"}) {
                WindowSettings w = control;
                w.label = label;
                if (auto made = app.create_window(w); !made) return made;
            }
        }
        if (scenario == "secure") {
            WindowSettings w = control;
            w.label = "ov-s1-o1";
            if (auto made = app.create_window(w); !made) return made;
        }
        if (scenario == "crash-loop") {
            WindowSettings w = control;
            w.label = "ov-s1-bad";
            if (auto made = app.create_window(w); !made) return made;
        }
        if (scenario == "forge") {
            for (auto label : {"ov-s1-o1", "ov-s1-o2"}) {
                WindowSettings w = control;
                w.label = label;
                if (auto made = app.create_window(w); !made) return made;
            }
        }
        if (scenario == "processes") {
            for (auto label : {"ov-s1-a", "ov-s1-b", "ov-s1-c"}) {
                WindowSettings w = control;
                w.label = label;
                if (auto made = app.create_window(w); !made) return made;
            }
        }
        if (scenario == "second") return app.hide("control");
        return {};
    });
    app.on_second_instance([&](std::vector<std::string> args, std::string) {
        std::string joined;
        for (const auto& a : args) joined += " " + a;
        line("SECOND" + joined);
        (void)app.show("control");
        (void)app.set_focus("control");
        line(fmt::format("VISIBLE {}", app.is_visible("control").value_or(false)));
        app.request_exit(0);
    });

    // From another thread on purpose: the post must reach the main loop.
    std::thread([&app] {
        std::this_thread::sleep_for(std::chrono::seconds(90));
        app.post_to_main([&app] {
            line("TIMEOUT");
            app.request_exit(3);
        });
    }).detach();

    const int status = app.run(argc, argv);
    if (producer.joinable()) producer.join();
    line(fmt::format("EXIT {}", status));
    std::fflush(stdout);
    // The detached timer thread still refers to `app`.
    std::_Exit(status);
}
