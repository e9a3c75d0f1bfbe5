#include "app/run.hpp"

#include "app/command_bodies.hpp"
#include "app/framework.hpp"
#include "app/idle_inhibit.hpp"
#include "app/log_file.hpp"
#include "app/prune.hpp"
#include "app/shell.hpp"
#include "app/startup_thread.hpp"
#include "app/tray.hpp"
#include "app/wake_lock.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "schedule_alarm/schedule_alarm.hpp"
#include "vezoror_server/embedded_assets.hpp"
#include "vezoror_server/server.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

namespace vezoror::app {

namespace {

constexpr std::string_view control_label = "control";
constexpr std::uint16_t obs_port = 4984;

void stderr_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

// The window operations of one labelled window, as the show and hide
// sequences see them.
class LabelledWindow final : public ControlWindowOps {
public:
    explicit LabelledWindow(std::string_view label) : label_(label) {}
    OpResult set_skip_taskbar(bool skip) override { return framework::window_set_skip_taskbar(label_, skip); }
    OpResult show() override { return framework::window_show(label_); }
    OpResult hide() override { return framework::window_hide(label_); }
    OpResult unminimize() override { return framework::window_unminimize(label_); }
    OpResult set_focus() override { return framework::window_set_focus(label_); }

private:
    std::string label_;
};

class AppShell final : public Shell {
public:
    void show_control() override { app::show_control(); }
    OpResult emit_to_control(std::string_view event) override {
        return framework::emit_to(control_label, event, nullptr);
    }
    void request_exit(int code) override { framework::request_exit(code); }
    void error_line(std::string_view line) override { stderr_line(line); }
};

AppShell& shell() {
    static AppShell instance;
    return instance;
}

// Runs `work` on the main loop and waits for its answer; `fallback` when the
// loop drops the task (the application is ending).
template <class T>
T on_main_and_wait(std::function<T()> work, T fallback) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    framework::post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
    promise.reset();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

// The window side of a fired alarm, called on the alarm thread: window work
// is posted to the main loop, in order.
class AlarmWindows final : public schedule_alarm::AlarmWindowOps {
public:
    void show_control() override { framework::post_to_main([] { app::show_control(); }); }
    bool control_window_exists() override {
        return on_main_and_wait<bool>([] { return framework::has_window(control_label); }, false);
    }
    std::expected<void, std::string> request_attention() override {
        return on_main_and_wait<OpResult>([] { return framework::window_request_user_attention(control_label); },
                                          std::unexpected(std::string("the application is ending")));
    }
    std::expected<void, std::string> emit_schedule_alarm(const std::string& group, const std::string& id) override {
        const nlohmann::json payload = {{"group", group}, {"id", id}};
        return on_main_and_wait<OpResult>(
            [payload] { return framework::emit_to(control_label, schedule_alarm::event_name, payload); },
            std::unexpected(std::string("the application is ending")));
    }
};

struct AppState {
    std::optional<config::AppConfig> config;
    std::shared_ptr<schedule_alarm::Notifier> notifier;
    std::unique_ptr<Tray> tray;
    DesktopIdleInhibitor desktop_idle;
    WakeLock wake_lock{[this] { return keep_awake(); }};

    // GTK reaches the GNOME session manager (or the portal inside a sandbox);
    // other desktops take the request through their own freedesktop services.
    WakeLock::Release keep_awake() {
        constexpr const char* reason = "Keeping the screen on";
        if (const unsigned cookie = framework::inhibit_idle(reason); cookie != 0) {
            return [cookie] { framework::uninhibit(cookie); };
        }
        if (desktop_idle.inhibit(product_name, reason)) return [this] { desktop_idle.uninhibit(); };
        return {};
    }
    std::shared_ptr<schedule_alarm::ScheduleAlarmState> alarms;
    std::unique_ptr<AppCommandBodies> bodies;
};

AppState& state() {
    static AppState instance;
    return instance;
}

void on_second_instance() { show_control(); }

// The control window is never closed: a close request hides it to the tray.
bool control_window_event_handler() {
    hide_control();
    return true;
}

void start_logging() {
    auto dir = app_log_dir();
    if (!dir) {
        stderr_line("logging: app_log_dir failed: " + dir.error());
        return;
    }
    if (auto started = init_logging(*dir); !started) {
        stderr_line("logging: " + started.error());
    }
}

std::expected<void, std::string> setup() {
    auto log = log_target(lib_target);
    log->info("startup: {} launching", product_name);

    if (auto dir = app_log_dir(); !dir) {
        log->warn("setup: app_log_dir failed: {}", dir.error());
    } else {
        prune_old_logs(*dir);
    }

    auto tray = Tray::create([](TrayIconEvent event) { on_tray_icon_event(shell(), event); },
                             [](std::string_view id) { on_tray_menu_event(shell(), id); });
    if (!tray) return std::unexpected(tray.error());
    state().tray = std::move(*tray);
    // With the control window hidden, the tray alone keeps the process up.
    framework::hold();

    if (!framework::has_window(control_label)) {
        stderr_line("setup: control window not found");
    } else {
        if (auto maximized = framework::window_maximize(control_label); !maximized) {
            stderr_line("setup: window.maximize failed: " + maximized.error());
        }
        if (auto installed = framework::on_close_requested(control_label, control_window_event_handler);
            !installed) {
            stderr_line("setup: close handler failed: " + installed.error());
        }
    }

    // The state exists before its thread, and the commands see it only after
    // the thread holds its reference.
    auto alarms = std::make_shared<schedule_alarm::ScheduleAlarmState>();
    schedule_alarm::spawn_alarm_thread(alarms, std::make_shared<AlarmWindows>(), state().notifier);
    state().alarms = alarms;
    state().bodies = std::make_unique<AppCommandBodies>(state().wake_lock, alarms);

    auto assets = std::make_shared<vezoror_server::EmbeddedAssets>();
    if (auto started = vezoror_server::start_obs_server(obs_port, std::move(assets)); !started) {
        stderr_line("setup: OBS server start failed: " + started.error());
    }
    return {};
}

commands::Answer invoke_handler(const commands::CallContext& caller, std::string_view name,
                                const nlohmann::json& args) {
    // Calls are delivered on the main thread after setup has returned.
    if (!state().bodies) return std::unexpected(commands::command_not_found(name));
    return commands::dispatch(*state().bodies, caller, name, args);
}

void native_log(framework::LogLevel level, std::string_view target, std::string_view message) {
    static constexpr spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug,
                                                            spdlog::level::info, spdlog::level::warn,
                                                            spdlog::level::err};
    const auto spd_level = levels[static_cast<int>(level)];
    // Pages name their own targets; only known ones get a logger, so a page
    // cannot grow the logger registry without bound.
    for (std::string_view known : log_targets) {
        if (known == target) {
            log_target(known)->log(spd_level, "{}", message);
            return;
        }
    }
    log_target("webview")->log(spd_level, "{}: {}", target, message);
}

}  // namespace

void show_control() {
    if (!framework::has_window(control_label)) {
        stderr_line("show_control: control window not found");
        return;
    }
    LabelledWindow window(control_label);
    show_control_on(window, shell());
}

void hide_control() {
    LabelledWindow window(control_label);
    hide_control_on(window, shell());
}

int run(int argc, char** argv) {
    // The overlay server serves every connection on a thread of its own, and
    // glibc gives a new thread an arena of its own (up to eight per core),
    // which keeps the largest block it ever held: a page bundle decoded for
    // a browser source, some hundreds of KiB. Once one such block is freed,
    // glibc also stops handing blocks that large to mmap. So each time the
    // sources connected again (a LAN switch, OBS reloading them) the process
    // grew by about a MiB, up to the arena limit. Two arenas and a fixed
    // mmap threshold keep large blocks out of the arenas and returned at
    // once; the threads wait on sockets far more than on malloc's lock.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Registrations, in order: the URL opener comes with the web-view layer
    // (configured below from the allow-list), then logging, notifications and
    // single-instance handling (also the layer's, through its hook).
    start_logging();
    state().notifier = std::make_shared<schedule_alarm::LibnotifyNotifier>(std::string(product_name));

    framework::Hooks hooks;
    hooks.setup = setup;
    hooks.second_instance = on_second_instance;
    hooks.exit_requested = [](int) { return on_exit_requested(shell()); };
    hooks.command = invoke_handler;
    hooks.log = native_log;

    // The configuration is built on a thread of its own with a large stack,
    // and the main thread waits for it at once.
    std::optional<std::string> config_error;
    auto started = run_on_startup_thread("create-config", [&] {
        auto built = config::build_app_config();
        if (built) {
            state().config = std::move(*built);
        } else {
            config_error = built.error();
        }
    });
    if (!started) {
        stderr_line("failed to spawn the start-up thread with an 8 MiB stack: " + started.error());
        std::abort();
    }
    if (config_error) {
        constexpr std::string_view what = "creating the generated configuration failed";
        stderr_line(config_error->starts_with(what) ? *config_error : std::string(what) + ": " + *config_error);
        std::exit(101);
    }

    return framework::run(argc, argv, *state().config, std::move(hooks));
}

}  // namespace vezoror::app
