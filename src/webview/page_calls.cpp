/*
 * Carries a page's message from raw text to its one reply. PageCalls::on_message parses the text,
 * applies the permission hook and the own-window rule, and posts the work to the backend; run then
 * picks the operation by name, handing window operations to run_window, window creation to
 * run_create and names it does not know to the command handler. Arguments are checked here before
 * the backend is called, with errors returned as text for the page. Events leave through emit and
 * emit_to, which share one id counter, and Reply makes sure that an answer goes out at most once
 * and is not forgotten.
 */
#include "webview/page_calls.hpp"

#include "commands/commands.hpp"
#include "webview/protocol.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace vezoror::webview {

namespace {

// The value is a plain int so that one row type, one lookup and one variants serve tables of
// different enums. The caller casts back, and must cast to the enum its table was built from: the
// compiler would accept any other.
struct Named {
    std::string_view name;
    int value;
};

// Operations that need nothing but the window's label. A row added here is enough for run_window
// to pass the action on to Backend::act.
constexpr std::array actions = {
    Named{"window.show", int(WindowAction::show)},
    Named{"window.hide", int(WindowAction::hide)},
    Named{"window.close", int(WindowAction::close)},
    Named{"window.minimize", int(WindowAction::minimize)},
    Named{"window.maximize", int(WindowAction::maximize)},
    Named{"window.unmaximize", int(WindowAction::unmaximize)},
    Named{"window.toggle_maximize", int(WindowAction::toggle_maximize)},
    Named{"window.set_focus", int(WindowAction::set_focus)},
    Named{"window.request_user_attention", int(WindowAction::request_user_attention)},
};

// Setters that take a boolean "value" argument besides the label, which run_window reads before it
// calls Backend::set_flag.
constexpr std::array flags = {
    Named{"window.set_always_on_top", int(WindowFlag::always_on_top)},
    Named{"window.set_skip_taskbar", int(WindowFlag::skip_taskbar)},
    Named{"window.set_ignore_cursor_events", int(WindowFlag::ignore_cursor_events)},
};

// Read-only questions: the answer of Backend::query goes back to the page as it is, without
// passing through done.
constexpr std::array queries = {
    Named{"window.inner_position", int(WindowQuery::inner_position)},
    Named{"window.outer_position", int(WindowQuery::outer_position)},
    Named{"window.inner_size", int(WindowQuery::inner_size)},
    Named{"window.outer_size", int(WindowQuery::outer_size)},
    Named{"window.scale_factor", int(WindowQuery::scale_factor)},
    Named{"window.is_maximized", int(WindowQuery::is_maximized)},
    Named{"window.is_minimized", int(WindowQuery::is_minimized)},
    Named{"window.is_visible", int(WindowQuery::is_visible)},
    Named{"window.is_focused", int(WindowQuery::is_focused)},
    Named{"window.is_always_on_top", int(WindowQuery::is_always_on_top)},
    Named{"window.is_decorated", int(WindowQuery::is_decorated)},
    Named{"window.is_resizable", int(WindowQuery::is_resizable)},
    Named{"window.title", int(WindowQuery::title)},
};

// Matching is exact and case-sensitive, so "NorthEast" is found and "northeast" is refused with
// the list of these names.
constexpr std::array edges = {
    Named{"East", int(ResizeEdge::east)},           Named{"North", int(ResizeEdge::north)},
    Named{"NorthEast", int(ResizeEdge::north_east)}, Named{"NorthWest", int(ResizeEdge::north_west)},
    Named{"South", int(ResizeEdge::south)},          Named{"SouthEast", int(ResizeEdge::south_east)},
    Named{"SouthWest", int(ResizeEdge::south_west)}, Named{"West", int(ResizeEdge::west)},
};

constexpr std::array levels = {
    Named{"trace", int(LogLevel::trace)}, Named{"debug", int(LogLevel::debug)},
    Named{"info", int(LogLevel::info)},   Named{"warn", int(LogLevel::warn)},
    Named{"error", int(LogLevel::error)},
};

// A linear scan that returns the first match. An empty result means the name is not in this table,
// which lets run_window try one table after another with the same name.
template <std::size_t N>
std::optional<int> lookup(const std::array<Named, N>& table, std::string_view name) {
    for (const auto& entry : table)
        if (entry.name == name) return entry.value;
    return std::nullopt;
}

// Joins the names in table order for error texts; the levels table gives "trace, debug, info,
// warn, error".
template <std::size_t N>
std::string variants(const std::array<Named, N>& table) {
    std::string out;
    for (const auto& entry : table) {
        if (!out.empty()) out += ", ";
        out += entry.name;
    }
    return out;
}

// The one window whose page may act on other windows; every other page
// acts on its own window only.
constexpr std::string_view control_label = "control";

// Shared by the permission check's fallback and the own-window rule, so a page reads the same
// words in both cases.
std::string refused(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

// An overlay page holds window grants (close, hide, set position ...) for
// its own window; naming another label would let it act on the control
// window or on another overlay.
OpResult own_window_only(std::string_view caller, const CallMessage& call) {
    // The rule covers the "window." family alone; other names, such as event.emit_to with its
    // target, are governed by their own checks.
    if (caller == control_label || !call.name.starts_with("window.")) return {};
    auto label = call.args.find("label");
    // A missing or non-string label names no other window, so it passes here and is left to
    // run_window, which reads the label itself. From the page of window "a", a label of "a" passes
    // and "b" is refused.
    if (label == call.args.end() || !label->is_string() || label->get_ref<const std::string&>() == caller) return {};
    return std::unexpected(refused(call.name));
}

// Before anything is delivered. The native side's own notices are refused
// here whatever the rules say: pages trust them (a forged destroyed notice
// would make the control page lose track of a live window).
OpResult check_event(const Settings& settings, std::string_view caller, std::string_view event,
                     std::optional<std::string_view> target) {
    if (event.starts_with(native_event_prefix))
        return std::unexpected(fmt::format("event {} is the native side's own; a page cannot send it", event));
    // Without a hook the answer is no: settings that were never given an event check let pages
    // send nothing.
    if (!settings.check_event) return std::unexpected(fmt::format("window {} may not send event {}", caller, event));
    return settings.check_event(caller, event, target);
}

// Both bounds are inclusive: 1 is accepted and 0.5 is refused. The finiteness test is needed
// because NaN compares false with everything and would slip past both range comparisons.
OpResult check_size(std::string_view command, std::string_view key, double value) {
    if (!std::isfinite(value) || value < 1 || value > max_window_size)
        return std::unexpected(invalid_args(command, key, fmt::format("a size must be from 1 to {}", max_window_size)));
    return {};
}

// Negative positions are valid, so the limit applies to the absolute value. It has the same
// signature as check_size because run_window chooses between the two through one function pointer.
OpResult check_coordinate(std::string_view command, std::string_view key, double value) {
    if (!std::isfinite(value) || std::abs(value) > max_window_coordinate)
        return std::unexpected(invalid_args(
            command, key, fmt::format("a position must be from -{0} to {0}", max_window_coordinate)));
    return {};
}

// Turns the outcome of an operation that has no result of its own into an answer: JSON null on
// success, the error text otherwise.
Answer done(OpResult result) {
    if (!result) return std::unexpected(result.error());
    return json(nullptr);
}

// "logical" unless told otherwise: the web UI's own units.
std::expected<bool, std::string> physical_unit(const json& args, std::string_view command) {
    auto unit = arg_optional_string(args, command, "unit");
    if (!unit) return std::unexpected(unit.error());
    // Two layers are unwrapped here: the outer one held an argument error, handled above, and the
    // inner one is empty when the page gave no unit. So no unit and "logical" give false,
    // "physical" gives true, and "px" is an error.
    if (!*unit || **unit == "logical") return false;
    if (**unit == "physical") return true;
    return std::unexpected(invalid_args(
        command, "unit", fmt::format("unknown variant `{}`, expected one of logical, physical", **unit)));
}

}  // namespace

Reply::Reply(std::function<void(const std::string&)> send) : send_(std::move(send)) {}

// A call whose last owner lets go of it unanswered, for instance a posted task discarded before it
// ran, still gets an answer, so the page is not left waiting. After a normal answer send_ is empty
// and nothing happens here.
Reply::~Reply() {
    if (send_) (*this)(std::unexpected(std::string("call dropped: its window went away")));
}

void Reply::operator()(const Answer& answer) {
    if (!send_) return;
    // The callback is taken out before it is used, so a second answer, or one made from inside the
    // callback, finds send_ empty and returns. The destructor relies on the same mark.
    auto send = std::exchange(send_, nullptr);
    send(reply_text(answer));
}

std::string window_not_found(std::string_view label) { return fmt::format("window {} not found", label); }

// Both arguments are kept as references and must outlive this object. The origin is worked out
// once, so a later change to dev_url has no effect on it.
PageCalls::PageCalls(Backend& backend, const Settings& settings) : backend_(backend), settings_(settings) {
    if (!settings.dev_url.empty()) own_origin_ = origin_of(settings.dev_url);
    // Also reached when a development address was given but origin_of found no origin in it; pages
    // are then judged against the built-in origin.
    if (own_origin_.empty()) own_origin_ = std::string(app_origin);
}

bool PageCalls::is_own(std::string_view page_uri) const {
    // The emptiness test keeps an address without an origin from matching an origin that is itself
    // empty.
    return !own_origin_.empty() && origin_of(page_uri) == own_origin_;
}

// The permission decision is made on arrival, with the address the page had then, and is not
// repeated when the posted task runs. What can change in between, such as whether the target
// window still exists, is looked at in run_window.
void PageCalls::on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                        ReplyPtr reply) {
    auto call = parse_message(text);
    if (!call) {
        (*reply)(std::unexpected(call.error()));
        return;
    }
    const bool own = is_own(page_uri);
    // With no hook installed the call is refused, not let through.
    OpResult allowed = settings_.check_access ? settings_.check_access(label, own, call->name)
                                              : OpResult(std::unexpected(refused(call->name)));
    // Runs only after the hook has said yes: it can narrow a grant but not widen one.
    if (allowed) allowed = own_window_only(label, *call);
    if (!allowed) {
        (*reply)(std::unexpected(allowed.error()));
        return;
    }
    // Never inside the signal emission that delivered the message.
    backend_.post([this, caller = std::string(label), call = std::move(*call), reply = std::move(reply)] {
        // No answer yet: a drag in progress answers when it ends.
        if (std::optional<Answer> answer = run(caller, call, reply)) (*reply)(*answer);
    });
}

// Runs as a posted task, after the checks in on_message. Names are tried in order and the rest go
// to the command handler, except that an unknown "window." name ends in run_window and does not
// reach it.
std::optional<Answer> PageCalls::run(const std::string& caller, const CallMessage& call,
                                  const ReplyPtr& reply) {
    const std::string& name = call.name;
    const json& args = call.args;
    // The caller is not passed on, because own_window_only has already settled whose window may be
    // named.
    if (name.starts_with("window.")) return run_window(name, args, reply);
    if (name == "webview.create") return run_create(args);
    if (name == "event.emit") {
        auto event = arg_string(args, name, "event");
        if (!event) return std::unexpected(event.error());
        if (event->empty()) return std::unexpected(invalid_args(name, "event", "an event name is required"));
        if (auto ok = check_event(settings_, caller, *event, std::nullopt); !ok) return std::unexpected(ok.error());
        // A payload the page left out is sent as null. The caller goes along as the sender, which
        // tells page events from native ones.
        return done(emit(*event, args.value("payload", json(nullptr)), caller));
    }
    if (name == "event.emit_to") {
        auto target = arg_string(args, name, "target");
        if (!target) return std::unexpected(target.error());
        auto event = arg_string(args, name, "event");
        if (!event) return std::unexpected(event.error());
        if (event->empty()) return std::unexpected(invalid_args(name, "event", "an event name is required"));
        // The target takes part in the decision, so the hook can allow an event towards one window
        // and refuse it towards another.
        if (auto ok = check_event(settings_, caller, *event, *target); !ok) return std::unexpected(ok.error());
        return done(emit_to(*target, *event, args.value("payload", json(nullptr)), caller));
    }
    if (name == "log.write") {
        auto level_name = arg_string(args, name, "level");
        if (!level_name) return std::unexpected(level_name.error());
        auto level = lookup(levels, *level_name);
        if (!level)
            return std::unexpected(invalid_args(
                name, "level", fmt::format("unknown variant `{}`, expected one of {}", *level_name, variants(levels))));
        auto message = arg_string(args, name, "message");
        if (!message) return std::unexpected(message.error());
        auto target = arg_optional_string(args, name, "target");
        if (!target) return std::unexpected(target.error());
        // Without a sink the message is dropped and the page still gets its null answer, so
        // logging does not fail for that reason. A line without a target is filed under "webview".
        if (log_sink_) log_sink_(LogLevel(*level), *message, target->value_or("webview"));
        return json(nullptr);
    }
    if (name == "opener.open_url") {
        auto url = arg_string(args, name, "url");
        if (!url) return std::unexpected(url.error());
        // A missing allow-list hook refuses each address; the backend sees only addresses the hook
        // accepted.
        if (!settings_.url_allowed || !settings_.url_allowed(*url))
            return std::unexpected(fmt::format("Not allowed to open url {}", *url));
        return done(backend_.open_uri(*url));
    }
    if (name == "app.name") return json(settings_.name);
    if (name == "app.version") return json(settings_.version);
    if (name == "app.identifier") return json(settings_.identifier);
    // Until set_command_handler has been called, application commands are answered as not found.
    if (!command_handler_) return std::unexpected(fmt::format("Command {} not found", name));
    return command_handler_(commands::CallContext{caller}, name, args);
}

std::optional<Answer> PageCalls::run_window(const std::string& name, const json& args,
                                         const ReplyPtr& reply) {
    // Comes before the label is read, since this is the one window operation that takes none.
    if (name == "window.list") return json(backend_.labels());
    auto label = arg_string(args, name, "label");
    if (!label) return std::unexpected(label.error());
    // Tested before the operation is looked up, so an unknown operation on a missing window
    // reports the window, not the command.
    if (!backend_.exists(*label)) return std::unexpected(window_not_found(*label));

    if (auto action = lookup(actions, name)) return done(backend_.act(*label, WindowAction(*action)));
    if (auto flag = lookup(flags, name)) {
        auto value = arg_bool(args, name, "value");
        if (!value) return std::unexpected(value.error());
        return done(backend_.set_flag(*label, WindowFlag(*flag), *value));
    }
    if (auto query = lookup(queries, name)) return backend_.query(*label, WindowQuery(*query));
    // Both operations take two numbers and a unit, so they share one path and differ in argument
    // names, range check and backend call. All arguments are read and checked before the backend
    // is touched: a good width with a bad height changes nothing.
    if (name == "window.set_position" || name == "window.set_size") {
        const bool position = name == "window.set_position";
        auto a = arg_number(args, name, position ? "x" : "width");
        if (!a) return std::unexpected(a.error());
        auto b = arg_number(args, name, position ? "y" : "height");
        if (!b) return std::unexpected(b.error());
        auto physical = physical_unit(args, name);
        if (!physical) return std::unexpected(physical.error());
        // The limits apply to the number as the page sent it, in either unit; the unit itself is
        // passed on to the backend.
        const auto check = position ? check_coordinate : check_size;
        if (auto ok = check(name, position ? "x" : "width", *a); !ok) return std::unexpected(ok.error());
        if (auto ok = check(name, position ? "y" : "height", *b); !ok) return std::unexpected(ok.error());
        if (position) return done(backend_.set_position(*label, *a, *b, *physical));
        return done(backend_.set_size(*label, *a, *b, *physical));
    }
    if (name == "window.start_dragging" || name == "window.start_resize_dragging") {
        // Stays empty for start_dragging, which moves the window; a resize must name one of the
        // eight edges.
        std::optional<ResizeEdge> edge;
        if (name == "window.start_resize_dragging") {
            auto direction = arg_string(args, name, "direction");
            if (!direction) return std::unexpected(direction.error());
            auto found = lookup(edges, *direction);
            if (!found)
                return std::unexpected(invalid_args(
                    name, "direction",
                    fmt::format("unknown variant `{}`, expected one of {}", *direction, variants(edges))));
            edge = ResizeEdge(*found);
        }
        // The callback holds its own copy of the reply pointer, because the posted task and its
        // copy are gone before the drag ends. The empty return tells on_message not to answer now.
        backend_.start_drag(*label, edge, [reply](OpResult result) { (*reply)(done(result)); });
        return std::nullopt;
    }
    return std::unexpected(fmt::format("Command {} not found", name));
}

Answer PageCalls::run_create(const json& args) {
    constexpr std::string_view name = "webview.create";
    auto label = arg_string(args, name, "label");
    if (!label) return std::unexpected(label.error());
    auto url = arg_optional_string(args, name, "url");
    if (!url) return std::unexpected(url.error());
    WindowSettings settings;
    settings.label = *label;
    settings.url = url->value_or("index.html");
    // Looked up only after contains, because operator[] on a const JSON object must not be given a
    // missing key. The helpers below test in the same order for that reason.
    const json options = args.contains("options") ? args["options"] : json::object();
    // An options value of null is accepted and means the same as none: the helpers then leave the
    // defaults alone.
    if (!options.is_object() && !options.is_null())
        return std::unexpected(wrong_type(name, "options", options, "a map"));
    // Absent and null both keep the default. The value goes through a callback because x and y are
    // optional fields while width and height are plain numbers.
    auto number = [&](std::string_view key, auto assign) -> OpResult {
        if (!options.is_object() || !options.contains(key) || options[key].is_null()) return {};
        const json& value = options[key];
        if (!value.is_number()) return std::unexpected(wrong_type(name, key, value, "a number"));
        assign(value.get<double>());
        return {};
    };
    auto flag = [&](std::string_view key, bool& field) -> OpResult {
        if (!options.is_object() || !options.contains(key) || options[key].is_null()) return {};
        const json& value = options[key];
        if (!value.is_boolean()) return std::unexpected(wrong_type(name, key, value, "a boolean"));
        field = value.get<bool>();
        return {};
    };
    // The whole list is evaluated before the loop starts, so later options are still read after a
    // bad one. The page gets the first error in list order, and the half-filled settings are
    // discarded with the return.
    for (OpResult step : {
             number("x", [&](double v) { settings.x = v; }),
             number("y", [&](double v) { settings.y = v; }),
             number("width", [&](double v) { settings.width = v; }),
             number("height", [&](double v) { settings.height = v; }),
             flag("transparent", settings.transparent),
             flag("decorations", settings.decorations),
             flag("alwaysOnTop", settings.always_on_top),
             flag("skipTaskbar", settings.skip_taskbar),
             flag("resizable", settings.resizable),
             flag("focus", settings.focus),
             flag("visible", settings.visible),
             flag("shadow", settings.shadow),
         }) {
        if (!step) return std::unexpected(step.error());
    }
    if (options.is_object() && options.contains("title") && !options["title"].is_null()) {
        if (!options["title"].is_string()) return std::unexpected(wrong_type(name, "title", options["title"], "a string"));
        settings.title = options["title"].get<std::string>();
    }
    // Ranges are checked once all options are in, so the default width and height pass the same
    // test as given ones. A position is checked only if the page gave one.
    for (OpResult step : {
             check_size(name, "width", settings.width),
             check_size(name, "height", settings.height),
             settings.x ? check_coordinate(name, "x", *settings.x) : OpResult{},
             settings.y ? check_coordinate(name, "y", *settings.y) : OpResult{},
         }) {
        if (!step) return std::unexpected(step.error());
    }
    return done(create_window(settings));
}

// Serves both run_create and native callers, so the label and address rules live here and hold for
// both. Each test comes before Backend::create, so a refusal leaves no window behind.
OpResult PageCalls::create_window(const WindowSettings& settings) {
    if (!is_plain_label(settings.label))
        return std::unexpected(fmt::format("invalid window label \"{}\" (letters, digits, -, /, : and _ only)",
                                           settings.label));
    if (backend_.exists(settings.label))
        return std::unexpected(fmt::format("a window with the label {} already exists", settings.label));
    // Resolved against our own origin, so a relative address such as "index.html" gets its base
    // from the origin chosen in the constructor.
    auto url = resolve_page_url(settings.url, own_origin_);
    if (!url) return std::unexpected(url.error());
    if (auto made = backend_.create(settings, *url); !made) return made;
    // Sent after the window exists, and without a sender, which marks it as native. Its result is
    // not looked at: the window is there even if the notice fails.
    emit(window_created_event, json{{"label", settings.label}});
    return {};
}

// One script is built and run in each window, the sender's included, so all of them see the same
// event id. The id is used up even when the script cannot be built, so ids may have gaps.
OpResult PageCalls::emit(std::string_view event, const json& payload, std::optional<std::string_view> sender) {
    auto script = dispatch_script(event, payload, next_event_id_++, sender);
    if (!script) return std::unexpected(script.error());
    for (const auto& label : backend_.labels()) backend_.evaluate(label, *script);
    return {};
}

OpResult PageCalls::emit_to(std::string_view label, std::string_view event, const json& payload,
                         std::optional<std::string_view> sender) {
    auto script = dispatch_script(event, payload, next_event_id_++, sender);
    if (!script) return std::unexpected(script.error());
    // A target that does not exist is not an error: the event reaches nobody and the call
    // succeeds.
    if (backend_.exists(label)) backend_.evaluate(label, *script);
    return {};
}

}  // namespace vezoror::webview
