#include "webview/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace vezoror::webview {
namespace {

TEST(SafeFileName, KeepsPlainNamesAndFlattensEverythingElse) {
    const std::tuple<std::string, std::string> cases[] = {
        {"session-abc-qr.png", "session-abc-qr.png"},
        {"session-../x\a-qr.png", "session-._x_-qr.png"},
        {"../../etc/passwd", "_._etc_passwd"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"..hidden", "hidden"},
        {"...", ""},
        {"", ""},
        {"a....b..png", "a.b.png"},
        {"tab\there\nnul", "tab_here_nul"},
        {std::string("nul\0byte", 8), "nul_byte"},
        // One '_' per character, whatever its length in UTF-8.
        {"sesi\xc3\xb3n \xf0\x9f\x99\x82.png", "sesi_n__.png"},
        // Bytes that are no UTF-8 still become one '_' each.
        {"a\x80\x80z", "a__z"},
        {"Keep_this-1.PNG", "Keep_this-1.PNG"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_file_name(suggested), safe) << suggested;
}

TEST(FreeFileName, NumbersBeforeTheExtensionUntilAFreeNameTurnsUp) {
    std::set<std::string> taken = {"session-abc-qr.png", "session-abc-qr-1.png", "notes", "archive.tar.gz"};
    const auto is_taken = [&taken](const std::string& name) { return taken.contains(name); };
    EXPECT_EQ(free_file_name("fresh.png", is_taken), "fresh.png");
    EXPECT_EQ(free_file_name("session-abc-qr.png", is_taken), "session-abc-qr-2.png");
    EXPECT_EQ(free_file_name("notes", is_taken), "notes-1");
    EXPECT_EQ(free_file_name("archive.tar.gz", is_taken), "archive.tar-1.gz");
    EXPECT_EQ(free_file_name(
                  "x.png", [](const std::string&) { return true; }, 3),
              std::nullopt);
}

}  // namespace
}  // namespace vezoror::webview
