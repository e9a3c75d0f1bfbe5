#pragma once

// The table of embedded web files, generated at build time by
// tools/embed_assets from the built web UI. Each file is stored
// brotli-compressed and decompressed when it is asked for.

#include <cstddef>
#include <optional>
#include <string_view>

#include "config/config.hpp"

namespace vezoror::config {

struct EmbeddedFile {
    std::string_view path;        // "/index.html", "/assets/<name>-<hash>.<ext>"
    std::string_view compressed;  // brotli stream
    std::size_t size;             // bytes after decompression
};

struct AssetTable {
    const EmbeddedFile* files;  // sorted by path
    std::size_t count;
};

// The files of the built web UI.
const AssetTable& web_assets();

// By the end of the path; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// "index.html" names "/index.html". With `index_fallback` a path that names
// no file answers "/index.html" (when the table has one).
std::optional<Asset> find_asset(const AssetTable& table, std::string_view path, bool index_fallback);

}  // namespace vezoror::config
