/*
 * Deletes old files from a log directory, judging them by modification time and not by name, so
 * any regular file placed there can go. It does not descend into subdirectories. Failures become
 * warnings on the application's log target; a file that cannot be removed does not stop the scan.
 */
#include "app/prune.hpp"

#include "app/log_file.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace vezoror::app {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::chrono::system_clock::time_point modification_time(const struct stat& st) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

void prune_old_logs(const std::filesystem::path& directory, std::chrono::system_clock::time_point now) {
    auto log = log_target(lib_target);
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) {
        log->warn("prune_old_logs: read_dir({}) failed: {}", directory.string(), std::strerror(errno));
        return;
    }
    while (dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::filesystem::path path = directory / entry->d_name;
        struct stat st {};
        // lstat: a link is judged as a link, never by what it points at.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const auto modified = modification_time(st);
        // A time stamp ahead of now, as after the clock was set back, gives no usable age, so the
        // file stays.
        if (modified > now) {
            continue;
        }
        // Strictly greater: a file exactly log_max_age old is kept until a later run.
        if (now - modified > log_max_age) {
            if (unlink(path.c_str()) != 0) {
                log->warn("prune_old_logs: remove_file({}) failed: {}", path.string(), std::strerror(errno));
            }
        }
    }
}

void prune_old_logs(const std::filesystem::path& directory) {
    prune_old_logs(directory, std::chrono::system_clock::now());
}

}  // namespace vezoror::app
