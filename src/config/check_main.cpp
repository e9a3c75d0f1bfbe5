// Builds the embedded configuration once while the application is built, so
// malformed permission data stops the build instead of the first start.
#include <cstdio>

#include "config/config.hpp"

int main() {
    auto config = vezoror::config::build_app_config();
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 1;
    }
    return 0;
}
