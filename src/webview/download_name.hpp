#pragma once

// Where a page's download may land: one plain file name in the download
// directory, never an existing file. GTK-free, so the rules are tested headless.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vezoror::webview {

// The name a download gets when the page suggests nothing usable.
inline constexpr std::string_view fallback_download_name = "download";

// Every character but an ASCII letter or digit, '-', '_' or '.' becomes '_'
// (one '_' per UTF-8 character), a run of dots becomes one dot, and a leading
// dot goes: the result names one file inside the directory, never a path, a
// hidden file or "..". Empty when nothing is left. A long name is cut to
// fit the file system's 255-byte names with room for free_file_name's
// number: the stem (before the last dot) to `max_stem_bytes`, the extension
// to `max_extension_bytes` with its dot, never inside a UTF-8 character.
std::string safe_file_name(std::string_view suggested);

inline constexpr std::size_t max_stem_bytes = 200;
inline constexpr std::size_t max_extension_bytes = 50;

// `name` itself when `taken` says it is free, else "<stem>-1<ext>",
// "<stem>-2<ext>", ... (ext from the last dot); nothing once `limit` tries
// are taken.
std::optional<std::string> free_file_name(std::string_view name,
                                          const std::function<bool(const std::string&)>& taken,
                                          int limit = 1000);

}  // namespace vezoror::webview
