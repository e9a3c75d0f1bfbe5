// A stand-in for the desktop's screen saver on the session bus, for tests of
// the whole application: owns org.freedesktop.ScreenSaver, prints "ready",
// then one line per call it gets, until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "fake_inhibit_service.hpp"

int main() {
    vezoror::app::testing::FakeInhibitService service(
        "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", 17);
    if (!service.ready()) {
        std::fprintf(stderr,
                     "inhibit_service: could not own org.freedesktop.ScreenSaver on the session bus\n");
        return 1;
    }
    service.on_call([](const std::string& call) {
        std::printf("%s\n", call.c_str());
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
