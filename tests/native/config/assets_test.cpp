/*
 * Tests the lookup of web files that the build embeds in compressed form. A small fixture table
 * with known contents is used to check exact paths, bytes, content types, the fallback to the
 * index page and damaged or empty tables. The last tests turn to the application's own table and
 * skip themselves when it holds no index page, since its contents depend on whether the web UI was
 * built first.
 */
#include "config/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vezoror::config {

// Generated from fixture_dist/ by the build.
const AssetTable& fixture_assets();

namespace {

// Joins the two parts without a separator, so the relative path must bring its own leading slash.
// Binary mode keeps the bytes unchanged on platforms that translate line endings. A file that
// can't be opened yields an empty string, which then shows up as a body mismatch.
std::string read_fixture(const std::string& relative) {
    std::ifstream in(std::string(FIXTURE_DIST) + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(EmbeddedAssets, EveryFileAndNothingElse) {
    const auto& table = fixture_assets();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < table.count; ++i) paths.emplace_back(table.files[i].path);
    // Comparing whole vectors pins the order as well as the contents; the damaged-entry test below
    // relies on index 2 being /index.html.
    EXPECT_EQ(paths, (std::vector<std::string>{"/assets/index-Ab12Cd34.js", "/assets/logo-Zz_9-x0Q.png",
                                               "/index.html"}));
    for (std::size_t i = 0; i < table.count; ++i) {
        // Stored compressed, not as the plain bytes.
        EXPECT_EQ(table.files[i].compressed.find("<html"), std::string_view::npos);
    }
}

TEST(EmbeddedAssets, ExactBytesAndContentTypes) {
    struct Case {
        const char* path;
        const char* file;
        const char* type;
    };
    // The path is what gets asked for and the file is what should come back: a request with or
    // without its leading slash must find the same entry.
    for (const Case& c :
         {Case{"/index.html", "/index.html", "text/html"}, Case{"index.html", "/index.html", "text/html"},
          Case{"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js", "text/javascript"},
          Case{"assets/logo-Zz_9-x0Q.png", "/assets/logo-Zz_9-x0Q.png", "image/png"}}) {
        // For a file that exists the fallback flag must make no difference.
        for (bool fallback : {true, false}) {
            auto asset = find_asset(fixture_assets(), c.path, fallback);
            ASSERT_TRUE(asset.has_value()) << c.path;
            EXPECT_EQ(asset->body, read_fixture(c.file)) << c.path;
            EXPECT_EQ(asset->content_type, c.type) << c.path;
        }
    }
}

TEST(EmbeddedAssets, FallbackServesTheIndexStrictLookupServesNothing) {
    const std::string index = read_fixture("/index.html");
    // None of these is an exact entry: "/" and "" are not aliases of the index, a folder is not a
    // file, case counts, and "//index.html" has one slash too many. With the fallback even the
    // missing script is answered with the index page as text/html; without it the answer is empty.
    for (const char* path : {"/", "", "/missing", "/assets/missing.js", "/unknown.html", "/tab/s1/vezoror/o1",
                             "/INDEX.HTML", "/assets", "//index.html"}) {
        auto fallback = find_asset(fixture_assets(), path, true);
        ASSERT_TRUE(fallback.has_value()) << path;
        EXPECT_EQ(fallback->body, index) << path;
        EXPECT_EQ(fallback->content_type, "text/html") << path;
        EXPECT_FALSE(find_asset(fixture_assets(), path, false).has_value()) << path;
    }
}

TEST(EmbeddedAssets, EmptyTableAnswersNothingEvenWithFallback) {
    // The fallback page comes from the same table, so an empty table has nothing to fall back to,
    // and its null pointer must not be read.
    const AssetTable empty{nullptr, 0};
    EXPECT_FALSE(find_asset(empty, "/index.html", true));
    EXPECT_FALSE(find_asset(empty, "/x", true));
}

TEST(EmbeddedAssets, DamagedEntryIsNotServedCutShort) {
    // Half of the real compressed index page stands in for a damaged entry. The path still
    // matches, so the refusal has to come from unpacking the data, not from the search.
    const std::string_view body = fixture_assets().files[2].compressed;
    const EmbeddedFile damaged[] = {{"/index.html", body.substr(0, body.size() / 2), 99}};
    EXPECT_FALSE(find_asset(AssetTable{damaged, 1}, "/index.html", false));
}

TEST(ContentTypes, ByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension is looked for in the last path segment, so "/dir.js/file" counts as having
    // none. A missing or unlisted extension gives application/octet-stream.
    for (const Case& c :
         {Case{"/a.html", "text/html"}, Case{"/a.js", "text/javascript"}, Case{"/a.css", "text/css"},
          Case{"/a.json", "application/json"}, Case{"/a.svg", "image/svg+xml"}, Case{"/a.png", "image/png"},
          Case{"/a.woff2", "font/woff2"}, Case{"/a.wasm", "application/wasm"},
          Case{"/a.bin", "application/octet-stream"}, Case{"/noext", "application/octet-stream"},
          Case{"/dir.js/file", "application/octet-stream"}}) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

// The application's own table: only what can be said whatever the web UI
// currently holds.
TEST(EmbeddedAssets, ApplicationLookups) {
    if (!vezoror_asset("/index.html")) GTEST_SKIP() << "the web UI was not built before this build";
    // The two lookups differ on an unknown path: app_asset falls back to the index page,
    // vezoror_asset returns nothing.
    EXPECT_EQ(app_asset("/no/such/page")->body, vezoror_asset("/index.html")->body);
    EXPECT_FALSE(vezoror_asset("/no/such/page"));
    EXPECT_FALSE(vezoror_asset("/"));
}

// The capture worklet is loaded as an audio worklet module by its hashed name,
// so the build must carry exactly one compiled script of it.
TEST(EmbeddedAssets, ApplicationCarriesOneCaptureWorkletScript) {
    if (!vezoror_asset("/index.html")) GTEST_SKIP() << "the web UI was not built before this build";
    const auto& table = web_assets();
    std::vector<std::string> worklets;
    for (std::size_t i = 0; i < table.count; ++i) {
        const std::string_view path = table.files[i].path;
        // The hash in the middle changes with the content, so only the two ends are compared.
        // Requiring ".js" at the end leaves out companions such as a ".js.map" file.
        if (path.starts_with("/assets/pcm-worklet-processor-") && path.ends_with(".js"))
            worklets.emplace_back(path);
    }
    // Must be fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(worklets.size(), 1u);
    for (bool fallback : {true, false}) {
        const auto asset = find_asset(table, worklets.front(), fallback);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->content_type, "text/javascript");
        // A worklet module has to call registerProcessor to offer its processor, so finding that
        // name shows the body is the script and not the index page served in its place.
        EXPECT_NE(asset->body.find("registerProcessor"), std::string::npos);
        EXPECT_NE(asset->body.find("audio-processor-worklet"), std::string::npos);
    }
}

}  // namespace
}  // namespace vezoror::config
