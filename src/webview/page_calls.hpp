#pragma once

// Page-call dispatch: the one choke point of every call from a page: who is
// calling (the view's label, the page's origin), may it (the permission
// check), then the operation, run later on the main loop, and exactly one
// reply. (The overlay server's HTTP routing is vezoror_server/router.hpp.)
//
// A call is one of two kinds. A framework operation (`window.*`, `event.*`,
// `log.write`, `opener.open_url`, `app.*`, `webview.create`; listed in
// config/operations.hpp) is the web-view layer's own: it acts on windows,
// views or events, needs nothing of the application, and runs here. An
// application command (snake_case, listed in commands/names.hpp) is the
// application's behaviour (the keychain, the overlay server, alarms, the wake
// lock ...): it is handed to the command handler, commands::dispatch. A new
// call that any page of any application could want, and that only touches
// the web-view layer, is a framework operation; anything that needs the
// application's services or state is an application command. Either kind is
// granted to windows in config/permissions.json, under "framework" or
// "application".

#include "webview/backend.hpp"
#include "webview/protocol.hpp"
#include "webview/webview.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vezoror::webview {

class PageCalls {
public:
    PageCalls(Backend& backend, const Settings& settings);

    void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
    void set_log_sink(LogSink sink) { log_sink_ = std::move(sink); }

    // The origin our pages come from: the development server's, or ours.
    const std::string& own_origin() const { return own_origin_; }
    bool is_own(std::string_view page_uri) const;

    // One message from the page at `page_uri` in window `label`; the label
    // and the URI come from the view, never from the message.
    void on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                    ReplyPtr reply);

    // Main thread. A payload beyond the limits of one message is delivered
    // to no window and answers an error. `sender`: the label of the window
    // whose page sent it; none for the native side's own events.
    OpResult emit(std::string_view event, const json& payload,
                  std::optional<std::string_view> sender = std::nullopt);
    OpResult emit_to(std::string_view label, std::string_view event, const json& payload,
                     std::optional<std::string_view> sender = std::nullopt);
    OpResult create_window(const WindowSettings& settings);

private:
    // nullopt: the answer comes later through `reply`.
    std::optional<Answer> run(const std::string& caller, const CallMessage& call, const ReplyPtr& reply);
    std::optional<Answer> run_window(const std::string& name, const json& args, const ReplyPtr& reply);
    Answer run_create(const json& args);

    Backend& backend_;
    const Settings& settings_;
    std::string own_origin_;
    CommandHandler command_handler_;
    LogSink log_sink_;
    std::uint64_t next_event_id_ = 1;
};

}  // namespace vezoror::webview
