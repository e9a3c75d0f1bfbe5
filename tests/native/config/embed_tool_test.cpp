// Runs the real embedding tool on scratch folders.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder of its own, named after the process id and the test name, so
// test processes running side by side do not touch each other's files.
class EmbedTool : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("embed_assets_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run skips TearDown, and process ids come round again, so leftovers under the
        // same name are cleared first.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Goes through the shell; the single quotes keep spaces in paths intact, so no path may itself
    // hold a single quote. The result is the raw status of std::system, which is why tests compare
    // it only with zero.
    int run(const fs::path& dist, const fs::path& out) {
        const std::string command = std::string("'") + EMBED_ASSETS_TOOL + "' '" + dist.string() + "' '" +
                                    out.string() + "' scratch_assets";
        return std::system(command.c_str());
    }

    // Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an
    // empty string.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // tool starts.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path root;
};

TEST_F(EmbedTool, MissingFolderGivesAnEmptyTable) {
    const fs::path out = root / "out.cpp";
    ASSERT_EQ(run(root / "no-dist", out), 0);
    const std::string text = read(out);
    EXPECT_NE(text.find("static const AssetTable table{nullptr, 0};"), std::string::npos);
    EXPECT_NE(text.find("const AssetTable& scratch_assets()"), std::string::npos);
}

TEST_F(EmbedTool, AFileInPlaceOfTheFolderFails) {
    write(root / "dist", "not a folder");
    EXPECT_NE(run(root / "dist", root / "out.cpp"), 0);
    EXPECT_FALSE(fs::exists(root / "out.cpp"));
}

TEST_F(EmbedTool, RewritesOnlyWhenTheFolderChanges) {
    const fs::path dist = root / "dist";
    const fs::path out = root / "out.cpp";
    write(dist / "index.html", "<p>one</p>");
    ASSERT_EQ(run(dist, out), 0);
    const std::string first = read(out);
    // Push the output into the past, so any rewrite would be seen.
    const auto past = fs::last_write_time(out) - std::chrono::hours(1);
    fs::last_write_time(out, past);

    ASSERT_EQ(run(dist, out), 0);
    EXPECT_EQ(fs::last_write_time(out), past);

    write(dist / "assets" / "new-abcdefgh.js", "x");
    ASSERT_EQ(run(dist, out), 0);
    const std::string second = read(out);
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("new-abcdefgh.js"), std::string::npos);

    // The emptied assets folder stays behind, yet the output must return to its first bytes, so an
    // empty folder may leave no trace in the table.
    fs::remove(dist / "assets" / "new-abcdefgh.js");
    ASSERT_EQ(run(dist, out), 0);
    EXPECT_EQ(read(out), first);
}

TEST_F(EmbedTool, OddFileNamesStayValidLiterals) {
    const fs::path dist = root / "dist";
    // The name on disk is a"b\c.txt. Octal 042 is the quote and 134 the backslash.
    write(dist / "a\"b\\c.txt", "q");
    ASSERT_EQ(run(dist, root / "out.cpp"), 0);
    const std::string text = read(root / "out.cpp");
    // '"' and '\' appear only as octal escapes inside the key literal.
    EXPECT_NE(text.find("\"/a\\042b\\134c.txt\""), std::string::npos);
}

}  // namespace
