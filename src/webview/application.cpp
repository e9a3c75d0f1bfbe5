#include "webview/webview.hpp"

#include <cstdlib>
#include <string_view>

namespace vezoror::webview {

bool test_mode_from_env() {
    const char* value = std::getenv("VEZOROR_TEST_MODE");
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace vezoror::webview
