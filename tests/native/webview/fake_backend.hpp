/*
 * Takes the place of a real platform and records what it is told to do, so that tests can read the
 * effects back. Calls change plain fields at once and report success, while posted tasks and drags
 * stay open until a test calls drain or settles pending_drag. Nothing is locked, so one thread has
 * to do all the work.
 */
#pragma once

// A platform without a display: windows are records, posted tasks wait in a
// queue until the test runs them, evaluated scripts are kept per window.

#include "webview/backend.hpp"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

namespace vezoror::webview::testing {

struct FakeWindow {
    WindowSettings settings;
    std::string url;
    std::vector<std::string> scripts;
    std::vector<std::string> actions;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    double x = 0, y = 0, width = 0, height = 0;
    bool physical = false;
};

class FakeBackend : public Backend {
public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }

    // Runs what was posted, including what those tasks post.
    void drain() {
        // Each task leaves the queue before it runs, so what it posts lands behind the tasks
        // already waiting and still runs in this call. A task that kept posting itself would never
        // let the loop end.
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }

    std::vector<std::string> labels() const override { return order; }
    bool exists(std::string_view label) const override { return windows.contains(std::string(label)); }

    OpResult create(const WindowSettings& settings, const std::string& url) override {
        FakeWindow window;
        window.settings = settings;
        window.url = url;
        // The label has to be new: a second create would replace the record but list the label
        // twice in `order`.
        windows[settings.label] = std::move(window);
        order.push_back(settings.label);
        return {};
    }

    OpResult act(std::string_view label, WindowAction action) override {
        window(label).actions.push_back(fmt::format("{}", int(action)));
        last_action = action;
        return {};
    }

    OpResult set_flag(std::string_view label, WindowFlag flag, bool value) override {
        // Other flags are accepted and leave no trace.
        if (flag == WindowFlag::always_on_top) window(label).always_on_top = value;
        if (flag == WindowFlag::ignore_cursor_events) window(label).ignore_cursor_events = value;
        return {};
    }

    OpResult set_position(std::string_view label, double x, double y, bool physical) override {
        auto& w = window(label);
        w.x = x;
        w.y = y;
        w.physical = physical;
        return {};
    }

    OpResult set_size(std::string_view label, double width, double height, bool physical) override {
        auto& w = window(label);
        w.width = width;
        w.height = height;
        w.physical = physical;
        return {};
    }

    void start_drag(std::string_view, std::optional<ResizeEdge> edge,
                    std::function<void(OpResult)> done) override {
        // An empty edge means a plain move. `done` is kept uncalled, so the test decides whether
        // the drag ends (call it) or its window goes away (drop it).
        drag_edge = edge;
        pending_drag = std::move(done);
    }

    Answer query(std::string_view label, WindowQuery query) const override {
        // at() throws for an unknown label, whereas evaluate ignores one.
        if (query == WindowQuery::title) return json(windows.at(std::string(label)).settings.title);
        if (query == WindowQuery::is_always_on_top) return json(windows.at(std::string(label)).always_on_top);
        // Fixed figures, whatever set_size has stored.
        if (query == WindowQuery::inner_size) return json{{"width", 800}, {"height", 600}};
        return json(false);
    }

    void evaluate(std::string_view label, const std::string& script) override {
        auto it = windows.find(std::string(label));
        if (it != windows.end()) it->second.scripts.push_back(script);
    }

    OpResult open_uri(const std::string& url) override {
        opened.push_back(url);
        return {};
    }

    FakeWindow& window(std::string_view label) { return windows.at(std::string(label)); }

    std::deque<std::function<void()>> tasks;
    // Sorted by label, while `order` keeps the order of creation. References to a window stay
    // valid when others are added.
    std::map<std::string, FakeWindow> windows;
    std::vector<std::string> order;
    std::vector<std::string> opened;
    std::optional<WindowAction> last_action;
    std::optional<ResizeEdge> drag_edge;
    std::function<void(OpResult)> pending_drag;
};

}  // namespace vezoror::webview::testing
