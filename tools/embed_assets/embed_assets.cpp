// Turns every file under a folder into a C++ table of brotli-compressed
// entries keyed by "/<relative path>", for config/assets.hpp.
//
//   embed_assets <folder> <output.cpp> <function name>
//
// A missing folder gives an empty table, so a fresh checkout configures and
// builds before the web UI has been built. The output is only rewritten when
// its text changes, and nothing is compressed again while the listing (names,
// sizes, modification times) stays the same, so running on every build is
// cheap and does not make dependents rebuild.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bump when the generated text changes shape, so old outputs are rewritten.
constexpr const char* format_version = "embed_assets 1";

struct Entry {
    std::string key;  // "/assets/x.js"
    fs::path file;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

bool write_if_changed(const fs::path& path, const std::string& text) {
    if (auto old = read_file(path); old && *old == text) return true;
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Octal escapes take at most three digits, so no following character can be
// swallowed into an escape, whatever the bytes are.
void append_octal(std::string& out, unsigned char c) {
    static const char* digits = "01234567";
    out += '\\';
    out += digits[(c >> 6) & 7];
    out += digits[(c >> 3) & 7];
    out += digits[c & 7];
}

void append_literal(std::string& out, std::string_view bytes) {
    out += '"';
    std::size_t on_line = 0;
    for (unsigned char c : bytes) {
        if (on_line == 48) {
            out += "\"\n    \"";
            on_line = 0;
        }
        append_octal(out, c);
        ++on_line;
    }
    out += '"';
}

// Keys stay readable; anything but plain name characters is escaped.
void append_key(std::string& out, std::string_view key) {
    out += '"';
    for (unsigned char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("/._-@+~").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            append_octal(out, c);
        }
    }
    out += '"';
}

std::optional<std::string> compress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::int64_t mtime_of(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(time.time_since_epoch().count());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_assets <folder> <output.cpp> <function name>\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];
    const std::string function = argv[3];

    std::vector<Entry> entries;
    std::error_code ec;
    if (fs::exists(root, ec)) {
        if (!fs::is_directory(root, ec)) {
            std::cerr << "embed_assets: " << root << " is not a folder\n";
            return 1;
        }
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            Entry entry;
            entry.file = it->path();
            entry.key = "/" + fs::relative(it->path(), root).generic_string();
            entry.size = it->file_size();
            entry.mtime = mtime_of(it->path());
            entries.push_back(std::move(entry));
        }
        if (ec) {
            std::cerr << "embed_assets: listing " << root << " failed: " << ec.message() << "\n";
            return 1;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::ostringstream listing;
    listing << format_version << "\n" << function << "\n" << mtime_of(argv[0]) << "\n";
    for (const auto& entry : entries) {
        listing << entry.key << "\t" << entry.size << "\t" << entry.mtime << "\n";
    }
    const fs::path listing_path = output.string() + ".listing";
    if (fs::exists(output) && read_file(listing_path) == listing.str()) return 0;

    std::string text;
    text += "// Generated by embed_assets from the built web UI. Do not edit.\n";
    text += "#include \"config/assets.hpp\"\n\nnamespace vezoror::config {\n\nnamespace {\n\n";
    // Each file on a thread of its own: the highest quality is slow, and the
    // build waits for this step.
    std::vector<std::future<std::optional<std::string>>> packed;
    for (auto& entry : entries) {
        packed.push_back(std::async(std::launch::async, [&entry]() -> std::optional<std::string> {
            const auto data = read_file(entry.file);
            if (!data) return std::nullopt;
            entry.size = data->size();
            return compress(*data);
        }));
    }
    std::vector<std::optional<std::string>> results;
    for (auto& future : packed) results.push_back(future.get());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!results[i]) {
            std::cerr << "embed_assets: reading or compressing " << entries[i].file << " failed\n";
            return 1;
        }
        text += "constexpr char data_" + std::to_string(i) + "[] =\n    ";
        append_literal(text, *results[i]);
        text += ";\n\n";
    }
    if (!entries.empty()) {
        text += "constexpr EmbeddedFile files[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            text += "    {";
            append_key(text, entries[i].key);
            const auto name = "data_" + std::to_string(i);
            text += ", {" + name + ", sizeof(" + name + ") - 1}, " + std::to_string(entries[i].size) + "},\n";
        }
        text += "};\n\n";
    }
    text += "}  // namespace\n\nconst AssetTable& " + function + "() {\n";
    text += entries.empty() ? "  static const AssetTable table{nullptr, 0};\n"
                            : "  static const AssetTable table{files, std::size(files)};\n";
    text += "  return table;\n}\n\n}  // namespace vezoror::config\n";

    if (!write_if_changed(output, text) || !write_if_changed(listing_path, listing.str())) {
        std::cerr << "embed_assets: writing " << output << " failed\n";
        return 1;
    }
    return 0;
}
