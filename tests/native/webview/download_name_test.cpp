/*
 * Table-driven tests for the two steps that turn a suggested download name into one that can be
 * created on disk. safe_file_name flattens and shortens the text; free_file_name takes a name and
 * a predicate telling which names are in use, and numbers the name until one is free. The two
 * share a byte budget, so the long-name test also feeds one into the other.
 */
#include "webview/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace vezoror::webview {
namespace {

TEST(SafeFileName, KeepsPlainNamesAndFlattensEverythingElse) {
    // The expected names fit three rules: an odd character becomes '_', a run of dots shrinks to
    // one, and a leading dot goes. So "../../etc/passwd" reads as ".._.._etc_passwd", then
    // "._._etc_passwd", then "_._etc_passwd".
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

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Over 255 bytes a name cannot be created at all: lstat fails, the name
// counts as free and the engine's write fails.
TEST(SafeFileName, LongNamesAreCutToFitWithTheirExtensionAndRoomForANumber) {
    const std::string a200(200, 'a'), a300(300, 'a');
    // The stem gets at most 200 bytes and the extension 50 with its dot, hence "x." plus 49
    // letters; five more for "-1000" fill 255 exactly. In the dot case the cut at 200 leaves 199
    // letters and a dot, and the dot goes.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"stem of exactly the limit", a200 + ".png", a200 + ".png"},
        {"long stem keeps its extension", a300 + ".png", a200 + ".png"},
        {"no extension", a300, a200},
        {"long extension is cut too", "x." + a300, "x." + std::string(49, 'a')},
        {"a cut never ends on a dot", std::string(199, 'b') + ".c" + a300 + ".png",
         std::string(199, 'b') + ".png"},
        // Counted after each character became its one '_'.
        {"characters beyond ASCII", std::string(150, 'd') + repeated("\xc3\xb3", 100) + ".png",
         std::string(150, 'd') + std::string(50, '_') + ".png"},
    };
    for (const auto& [what, suggested, expected] : cases) {
        SCOPED_TRACE(what);
        const std::string safe = safe_file_name(suggested);
        EXPECT_EQ(safe, expected);
        EXPECT_LE(safe.size() + std::string("-1000").size(), 255u);
    }
    // What free_file_name makes of a capped name still fits.
    const auto numbered = free_file_name(safe_file_name(a300 + ".png"), [](const std::string& n) {
        // Taken until number 1000, so the search has to reach the widest suffix the budget allows
        // for.
        return !n.ends_with("-1000.png");
    });
    ASSERT_TRUE(numbered.has_value());
    EXPECT_LE(numbered->size(), 255u);
}

TEST(FreeFileName, NumbersBeforeTheExtensionUntilAFreeNameTurnsUp) {
    std::set<std::string> taken = {"session-abc-qr.png", "session-abc-qr-1.png", "notes", "archive.tar.gz"};
    const auto is_taken = [&taken](const std::string& name) { return taken.contains(name); };
    EXPECT_EQ(free_file_name("fresh.png", is_taken), "fresh.png");
    EXPECT_EQ(free_file_name("session-abc-qr.png", is_taken), "session-abc-qr-2.png");
    EXPECT_EQ(free_file_name("notes", is_taken), "notes-1");
    EXPECT_EQ(free_file_name("archive.tar.gz", is_taken), "archive.tar-1.gz");
    // With every name taken the search ends after the given 3 tries and yields nothing.
    EXPECT_EQ(free_file_name(
                  "x.png", [](const std::string&) { return true; }, 3),
              std::nullopt);
}

}  // namespace
}  // namespace vezoror::webview
