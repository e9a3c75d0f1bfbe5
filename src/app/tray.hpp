#pragma once

#include "app/shell.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vezoror::app {

// The tray icon with its menu "Open", "Settings…", "Quit". Lives on the main
// thread; the handlers run there.
class Tray {
public:
    using IconHandler = std::function<void(TrayIconEvent)>;
    using MenuHandler = std::function<void(std::string_view id)>;

    static std::expected<std::unique_ptr<Tray>, std::string> create(IconHandler on_icon, MenuHandler on_menu);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vezoror::app
