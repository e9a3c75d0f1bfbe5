/*
 * Steers the downloads of a WebKit context into one folder under names that are free. watch hooks
 * the start of each download; an allowed one gets a Pending, which its later signal handlers
 * share, and every Pending of one watch points to the same Watcher. The destination handler
 * reserves the chosen path there, and the reservation lasts until the download fails, finishes or
 * is destroyed. The reserved set has no lock, so all handlers must run on one thread.
 */
#include "webview/downloads.hpp"

#include <fmt/format.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "webview/download_name.hpp"

namespace vezoror::webview::downloads {

namespace {

void error_line(std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); }

struct Watcher {
    MayDownload may_download;
    // Destinations of downloads still being written: two quick downloads of
    // one name must not both choose the same free file.
    std::set<std::string> reserved;
};

// One allowed download, alive as long as its WebKitDownload.
struct Pending {
    // Shared ownership keeps the reserved set alive for downloads that outlast the context's
    // signal handler.
    std::shared_ptr<Watcher> watcher;
    std::string path;

    ~Pending() { release(); }
    void release() {
        // An empty path means nothing is reserved. Emptying it first makes repeated calls
        // harmless: failed, finished and the destructor may all release the same download.
        if (!path.empty()) watcher->reserved.erase(std::exchange(path, {}));
    }
};

constexpr const char* pending_key = "vezoror-download";

// lstat, not a plain existence test: a dangling symbolic link is taken too,
// or the download would be written wherever it points.
bool present(const std::string& path) {
    GStatBuf info;
    return g_lstat(path.c_str(), &info) == 0;
}

// TRUE tells WebKit that the destination is settled here. It is returned after a cancel too, so
// that no default handler picks a place instead.
gboolean download_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    const std::string dir = directory();
    // An existing folder counts as success and keeps its mode; 0700 applies only to folders made
    // here.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        error_line(fmt::format("webview: download refused: the folder {} cannot be made", dir));
        webkit_download_cancel(download);
        return TRUE;
    }
    // The suggestion comes from the page: it names nothing but one file here.
    std::string name = safe_file_name(suggested ? suggested : "");
    // A suggestion of "../../a b.txt" arrives here as "_._a_b.txt", while "..." leaves nothing and
    // takes the fallback.
    if (name.empty()) name = fallback_download_name;
    auto& reserved = pending->watcher->reserved;
    const auto path_of = [&dir](const std::string& file) {
        g_autofree char* joined = g_build_filename(dir.c_str(), file.c_str(), nullptr);
        return std::string(joined);
    };
    const auto free = free_file_name(name, [&](const std::string& file) {
        const std::string path = path_of(file);
        // The set covers files the engine has yet to create, the disk all others: with a.txt on
        // disk and a-1.txt reserved, the answer is a-2.txt.
        return reserved.contains(path) || present(path);
    });
    if (!free) {
        error_line(fmt::format("webview: download refused: no free name like {} in {}", name, dir));
        webkit_download_cancel(download);
        return TRUE;
    }
    pending->path = path_of(*free);
    // From here on every way out must release the path, or the name stays taken for as long as the
    // Watcher lives.
    reserved.insert(pending->path);
    g_autoptr(GError) error = nullptr;
    g_autofree char* uri = g_filename_to_uri(pending->path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        error_line(fmt::format("webview: download refused: {}", error ? error->message : "no file address"));
        pending->release();
        webkit_download_cancel(download);
        return TRUE;
    }
    // Also refused by the engine should the file appear meanwhile.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    return TRUE;
}

void download_failed_cb(WebKitDownload*, GError* error, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // Logged before the release, which empties the path.
    error_line(fmt::format("webview: download to {} failed: {}", pending->path,
                           error ? error->message : "unknown error"));
    pending->release();
}

// Also emitted after a failure.
void download_finished_cb(WebKitDownload*, gpointer data) { static_cast<Pending*>(data)->release(); }

void context_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto& watcher = *static_cast<std::shared_ptr<Watcher>*>(data);
    // The view may be null here, so the predicate has to cope with that. A refused download never
    // gets a Pending or handlers.
    if (!watcher->may_download(webkit_download_get_web_view(download))) {
        error_line("webview: download refused: only the control window saves files");
        webkit_download_cancel(download);
        return;
    }
    auto* pending = new Pending{watcher, {}};
    // The download owns its Pending and deletes it when it is finalized, so the raw pointer given
    // to the three handlers stays valid whenever they run.
    g_object_set_data_full(G_OBJECT(download), pending_key, pending,
                           [](gpointer p) { delete static_cast<Pending*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(download_decide_destination_cb), pending);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed_cb), pending);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished_cb), pending);
}

}  // namespace

std::string directory() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(g_get_home_dir());
}

void watch(WebKitWebContext* context, MayDownload may_download) {
    // Signal data is a plain pointer, hence a shared_ptr on the heap. Deleting it when the handler
    // is disconnected drops one owner; any Pending still alive keeps the Watcher.
    auto* watcher =
        new std::shared_ptr<Watcher>(std::make_shared<Watcher>(Watcher{std::move(may_download), {}}));
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(context_download_started_cb), watcher,
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Watcher>*>(p); }, GConnectFlags(0));
}

}  // namespace vezoror::webview::downloads
