/*
 * Looks up embedded web files by path and decompresses them on request. find_asset turns the path
 * into a table key, find_file searches for it, and decode builds the Asset with its content type.
 * app_asset and vezoror_asset read the same table and differ in what a missing file answers.
 * Nothing is cached here, so each request decompresses again.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace vezoror::config {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> content_types{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
    {".webmanifest", "application/manifest+json"},
}};

// The binary search relies on the table being sorted by path in byte order; an unsorted entry
// could be missed.
const EmbeddedFile* find_file(const AssetTable& table, std::string_view path) {
    const EmbeddedFile* end = table.files + table.count;
    const EmbeddedFile* it =
        std::lower_bound(table.files, end, path,
                         [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    // lower_bound stops at the first path not less than the key, which may be another file.
    return it != end && it->path == path ? it : nullptr;
}

std::optional<Asset> decode(const EmbeddedFile& file) {
    Asset asset;
    asset.body.resize(file.size);
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t decoded = file.size;
    const auto result = BrotliDecoderDecompress(file.compressed.size(),
                                                reinterpret_cast<const std::uint8_t*>(file.compressed.data()),
                                                &decoded, reinterpret_cast<std::uint8_t*>(asset.body.data()));
    // A damaged entry is answered as missing rather than served cut short.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
    asset.content_type = std::string(content_type_for(file.path));
    return asset;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    // Looks at the last segment alone, so the dot in "/v1.2/readme" does not count as an
    // extension. For "app.js.map" the last dot decides: ".map".
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto extension = name.substr(dot);
        for (const auto& [ext, type] : content_types) {
            if (ext == extension) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<Asset> find_asset(const AssetTable& table, std::string_view path, bool index_fallback) {
    std::string key;
    if (path.empty() || path.front() != '/') key = "/";
    key += path;
    // A file that is found but fails to decode answers nullopt here, even with index_fallback.
    if (const EmbeddedFile* file = find_file(table, key)) return decode(*file);
    if (!index_fallback) return std::nullopt;
    if (const EmbeddedFile* index = find_file(table, "/index.html")) return decode(*index);
    return std::nullopt;
}

std::optional<Asset> app_asset(std::string_view path) { return find_asset(web_assets(), path, true); }

std::optional<Asset> vezoror_asset(std::string_view path) { return find_asset(web_assets(), path, false); }

}  // namespace vezoror::config
