/*
 * Exercises the log files on disk: rotation by size, unique names for rotated files, level
 * filtering and the choice of log folder. The tests write real records into temporary folders,
 * flush, and then judge the outcome by file names, sizes and contents. Two of them change
 * process-wide state, namely spdlog's registry and environment variables, and put something
 * neutral or the earlier values back at the end.
 */
#include "app/log_file.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace vezoror::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorting gives a stable order, as directory_iterator promises none.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(LogFile, RotatesPastTenMebibytesKeepsTheOldFileAndDropsDebugAndTrace) {
    TempDir home;
    const fs::path dir = home.path() / "logs";
    ASSERT_TRUE(init_logging(dir));
    auto log = log_target("parlino_vezoror_lib::vezoror_server");
    // Even a logger turned all the way down must not let these through.
    log->set_level(spdlog::level::trace);
    log->debug("debug-marker");
    log->trace("trace-marker");
    spdlog::debug("debug-marker");

    const std::string filler(1000, 'x');
    int n = 0;
    // About 10 MiB of records, then on until the file has been moved aside.
    while (n < 9'000 || files_in(dir).size() < 2) {
        log->info("line {} {}", n++, filler);
    }
    // These go to the fresh file: some fifty records of just over 1,000 bytes stay well below the
    // 200,000 checked later.
    for (int i = 0; i < 50; ++i) log->info("line {} {}", n++, filler);
    log->warn("last-line");
    log->debug("debug-marker");
    // Buffered records must reach the disk before sizes and contents are read.
    log->flush();

    const auto files = files_in(dir);
    ASSERT_EQ(files.size(), 2u);
    const fs::path current = dir / "Parlino Vezoror.log";
    ASSERT_TRUE(fs::exists(current));
    // The rotated file is whichever isn't the current one, so the test doesn't rely on how the two
    // names sort.
    const fs::path rotated = files[0] == current ? files[1] : files[0];
    EXPECT_TRUE(std::regex_match(rotated.filename().string(),
                                 std::regex(R"(Parlino Vezoror_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
        << rotated;
    EXPECT_LE(fs::file_size(rotated), max_log_file_size);
    // Rotation may stop short of the limit by less than one record, about 1,000 bytes plus its
    // prefix, so 2,000 leaves room while still catching an early rotation.
    EXPECT_GT(fs::file_size(rotated), max_log_file_size - 2'000);
    EXPECT_LT(fs::file_size(current), 200'000u);

    const std::string old_text = read_all(rotated), new_text = read_all(current);
    EXPECT_NE(old_text.find("[parlino_vezoror_lib::vezoror_server][info] line 0 "), std::string::npos);
    EXPECT_NE(new_text.find("last-line"), std::string::npos);
    for (const std::string* text : {&old_text, &new_text}) {
        EXPECT_EQ(text->find("debug-marker"), std::string::npos);
        EXPECT_EQ(text->find("trace-marker"), std::string::npos);
    }
    // Every line reached one of the two files: nothing was thrown away.
    EXPECT_NE((old_text + new_text).find("line " + std::to_string(n - 1) + " "), std::string::npos);
    // The registry outlives this test, so the loggers are removed and the default one replaced,
    // which keeps later tests from logging into this folder.
    for (std::string_view target : log_targets) spdlog::drop(std::string(target));
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));
}

TEST(LogFile, EveryRotationInOneSecondKeepsItsOwnFile) {
    TempDir dir;
    auto sink = std::make_shared<KeepAllRotatingFileSink>(dir.path(), "Parlino Vezoror", 1000);
    // With the bare message as pattern, each record takes exactly its text plus a newline, so file
    // sizes can be compared with the collected text.
    sink->set_pattern("%v");
    spdlog::logger log("small", sink);
    std::string all;
    for (int i = 0; i < 40; ++i) {
        // A line has 98 or 99 characters, 99 or 100 bytes with its newline. Forty of them make 10
        // × 99 + 30 × 100 = 3,990 bytes, which needs at least four files of 1,000.
        const std::string line = "record " + std::to_string(i) + std::string(90, '.');
        log.info(line);
        all += line + "\n";
    }
    log.flush();

    std::size_t total = 0;
    std::size_t count = 0;
    for (const auto& file : files_in(dir.path())) {
        EXPECT_LE(fs::file_size(file), 1000u) << file;
        total += fs::file_size(file);
        ++count;
    }
    EXPECT_GE(count, 4u);
    // If two rotations had shared a name, one would have replaced the other and the sum would fall
    // short.
    EXPECT_EQ(total, all.size());
}

TEST(LogFile, RotatedNameTakesACounterWhenTaken) {
    TempDir dir;
    const auto when = std::chrono::system_clock::now();
    const fs::path first = rotated_log_path(dir.path(), "Parlino Vezoror", when);
    // The file has to exist before the second call, which gets the same time and can differ only
    // because the first name is taken.
    std::ofstream(first) << "x";
    const fs::path second = rotated_log_path(dir.path(), "Parlino Vezoror", when);
    EXPECT_NE(first, second);
    EXPECT_EQ(second.parent_path(), dir.path());
    EXPECT_EQ(second.extension(), ".log");
}

TEST(LogFile, LogDirectoryFollowsXdgDataHomeThenHome) {
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    // The values are copied because setenv may invalidate pointers obtained from getenv;
    // afterwards the old pointers are only tested for null.
    const std::string xdg = saved_xdg ? saved_xdg : "", home_value = saved_home ? saved_home : "";

    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;  // empty: an error
    };
    // A null entry unsets the variable, while an empty string sets it to nothing. Unset, empty and
    // relative XDG values must all fall back to HOME, and having neither variable is an error.
    const Case cases[] = {
        {"/data", "/home/u", "/data/zereva.parlino.vezoror/logs"},
        {nullptr, "/home/u", "/home/u/.local/share/zereva.parlino.vezoror/logs"},
        {"relative/dir", "/home/u", "/home/u/.local/share/zereva.parlino.vezoror/logs"},
        {"", "/home/u", "/home/u/.local/share/zereva.parlino.vezoror/logs"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        const auto dir = app_log_dir();
        if (c.expected.empty()) {
            EXPECT_FALSE(dir);
        } else {
            ASSERT_TRUE(dir) << dir.error();
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
    // The null test restores a variable that was unset as unset, not as an empty string.
    saved_xdg ? setenv("XDG_DATA_HOME", xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    saved_home ? setenv("HOME", home_value.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace vezoror::app
