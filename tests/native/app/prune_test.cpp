/*
 * Runs prune_old_logs against real temporary directories and checks both what is left on disk and
 * what was logged. Files get chosen modification times first, then the function runs, then
 * existence checks follow. The age test passes its own `now`, so ages are exact to the nanosecond
 * and do not depend on how long the test takes. CapturedLog has to exist before the call, since it
 * records only while it lives.
 */
#include "app/prune.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <fstream>

namespace vezoror::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::CapturedLog;
using testing::TempDir;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Sets a path's modification time (the link itself for a symbolic link).
void set_mtime(const fs::path& path, system_clock::time_point when) {
    // utimensat takes whole seconds plus a remainder below one billion, so 1765000000.123456789 s
    // is split into {1765000000, 123456789}.
    const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    timespec times[2];
    times[0] = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PruneOldLogs, DeletesOnlyRegularFilesOlderThanSevenDays) {
    TempDir dir, outside;
    // A whole number of seconds plus a fraction, so the nanosecond edge is real.
    const auto now = system_clock::time_point(seconds(1'765'000'000) + nanoseconds(123'456'789));
    const auto week = seconds(604800);

    struct Case {
        const char* name;
        system_clock::duration age;
        bool kept;
    };
    // The limit is strict: an age of exactly 604800 s is kept and one nanosecond more is deleted.
    // Negative ages put a file in the future, which has to count as young.
    const Case files[] = {
        {"eight-days.log", hours(24 * 8), false},
        {"exactly-seven-days.log", week, true},
        {"seven-days-and-1ns.log", week + nanoseconds(1), false},
        {"one-second.log", seconds(1), true},
        {"now.log", nanoseconds(0), true},
        {"future.log", -hours(1), true},
        {"far-future.log", -hours(24 * 400), true},
    };
    for (const Case& c : files) {
        touch(dir.path() / c.name);
        set_mtime(dir.path() / c.name, now - c.age);
    }
    fs::create_directory(dir.path() / "old-folder");
    touch(dir.path() / "old-folder" / "inner.log");
    set_mtime(dir.path() / "old-folder" / "inner.log", now - hours(24 * 30));
    // Set after inner.log is made, because adding an entry refreshes the folder's own modification
    // time.
    set_mtime(dir.path() / "old-folder", now - hours(24 * 30));
    // The target lies outside the pruned directory, so it could only be lost by following the
    // link.
    const fs::path target = outside.path() / "target.log";
    touch(target);
    set_mtime(target, now - hours(24 * 30));
    fs::create_symlink(target, dir.path() / "link.log");
    set_mtime(dir.path() / "link.log", now - hours(24 * 30));

    CapturedLog log;
    prune_old_logs(dir.path(), now);

    for (const Case& c : files) {
        EXPECT_EQ(fs::exists(dir.path() / c.name), c.kept) << c.name;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "old-folder" / "inner.log"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.log"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(log.lines().empty());
}

TEST(PruneOldLogs, UnlistableDirectoryGivesOneWarningAndDeletesNothing) {
    TempDir dir;
    const fs::path not_a_dir = dir.path() / "logs";
    touch(not_a_dir);
    // Old enough to be deleted if the path itself were taken for a log file.
    set_mtime(not_a_dir, system_clock::now() - hours(24 * 30));
    const fs::path missing = dir.path() / "missing";

    struct Case {
        fs::path path;
        std::string error;
    };
    for (const Case& c : {Case{not_a_dir, "Not a directory"}, Case{missing, "No such file or directory"}}) {
        // A new recorder for each path, so the comparison below proves exactly one line per
        // failure.
        CapturedLog log;
        prune_old_logs(c.path);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"warning prune_old_logs: read_dir(" + c.path.string() + ") failed: " + c.error});
    }
    EXPECT_TRUE(fs::exists(not_a_dir));
}

}  // namespace
}  // namespace vezoror::app
