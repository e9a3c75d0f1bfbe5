/*
 * Tests how the application configuration is put together from embedded JSON texts, domain names
 * and icon pixels. The first tests build it and compare the resulting record with literal values:
 * identity, control window, icon, content security policies and permissions. The last one breaks
 * the sources in one way at a time and expects the build to fail with a message naming the place.
 * Where the domains show up in the expected text, test_sources() replaces them with fixed ones, so
 * the result does not depend on the domains the build was given.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vezoror::config {
namespace {

using nlohmann::ordered_json;

// The second name contains a hyphen and both web names contain a dot, so the policy test shows how
// each character comes out in the generated URL pattern.
const Domains test_domains{.cloud_web_primary = "alpha.example",
                           .cloud_web_secondary = "beta-two.example",
                           .cloud_provider = "amazonaws.com"};

// Returns a fresh set of sources on each call, with only the domains replaced; the JSON texts and
// the icon remain the embedded ones.
ConfigSources test_sources() {
    auto sources = embedded_sources();
    sources.domains = test_domains;
    return sources;
}

TEST(AppConfig, EmbeddedConfigurationBuilds) {
    auto config = build_app_config();
    // Fatal, since the lines below read through config, which holds no value after a failed build.
    ASSERT_TRUE(config.has_value()) << config.error();

    EXPECT_EQ(config->identity.product_name, "Parlino Vezoror");
    EXPECT_EQ(config->identity.version, "0.1.0");
    EXPECT_EQ(config->identity.identifier, "zereva.parlino.vezoror");
    EXPECT_EQ(config->identity.authors, "ParlinoZereva");
    EXPECT_EQ(config->identity.description, "Live translation overlay");
    EXPECT_EQ(config->identity.package_name, "parlino-overlay");
    EXPECT_EQ(config->identity.package_version, "0.1.0");
    EXPECT_EQ(config->development.dev_url, "http://localhost:1420");
    EXPECT_EQ(config->development.frontend_dist, "../dist");
    // Compared as a list, so the order of the icons counts too.
    EXPECT_EQ(config->bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(config->domains.cloud_provider, "amazonaws.com");
}

TEST(AppConfig, ControlWindowDefinition) {
    auto config = build_app_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    const auto& w = config->control_window;
    EXPECT_EQ(w.label, "control");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Parlino Vezoror");
    // Comparing pairs reports width and height together. The minimum of 1120 by 700 has to stay
    // within this size, because the loader refuses a minimum above it.
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1120, 700));
    EXPECT_TRUE(w.center && w.maximized && w.visible && w.transparent && w.shadow);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus);
    EXPECT_FALSE(w.fullscreen || w.always_on_top || w.skip_taskbar);
    EXPECT_TRUE(w.drag_drop_enabled);
}

TEST(AppConfig, DefaultIconIsARoundedSquareWithTheInitial) {
    auto config = build_app_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    const auto& icon = config->default_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    // 32 by 32 pixels with four bytes each make 4096. These size checks are fatal because the
    // pixel helper below indexes without a bounds check.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto pixel = [&](int x, int y) {
        // Rows are stored one after another from the top, four bytes per pixel: pixel (3, 16)
        // starts at (16 * 32 + 3) * 4 = 2060. The values are returned as int so that a failure
        // prints numbers instead of characters.
        const auto* p = &icon.rgba[(y * 32 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // The fourth byte is the opacity; zero in the four corners is what makes the square look
    // rounded.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    }
    EXPECT_EQ(pixel(3, 16), (std::vector<int>{49, 46, 129, 255}));     // background
    EXPECT_EQ(pixel(12, 16), (std::vector<int>{211, 223, 255, 255}));  // stem of the letter
}

TEST(AppConfig, PoliciesByteForByte) {
    auto config = build_app_config_from(test_sources());
    ASSERT_TRUE(config.has_value()) << config.error();
    // Shared by both expectations below, since development adds nothing to connect-src. Each web
    // domain appears with https and wss, the provider domain with https alone.
    const std::string connect =
        "connect-src 'self' https://*.alpha.example wss://*.alpha.example https://*.beta-two.example "
        "wss://*.beta-two.example https://*.amazonaws.com ws://localhost:* wss://localhost:* "
        "http://localhost:* https://localhost:*";
    EXPECT_EQ(config->csp.release,
              "default-src 'self'; script-src 'self'; style-src 'self'; "
              "media-src 'self' https://*.amazonaws.com blob:; "
              "img-src 'self' data: https://*.amazonaws.com; font-src 'self' data:; " +
                  connect);
    // Differs from the release policy in two places: script-src gains 'unsafe-eval' and style-src
    // gains 'unsafe-inline'. The order of directives and of their values is part of the
    // comparison.
    EXPECT_EQ(config->csp.development,
              "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "media-src 'self' https://*.amazonaws.com blob:; "
              "img-src 'self' data: https://*.amazonaws.com; font-src 'self' data:; " +
                  connect);
    EXPECT_EQ(config->url_allow_pattern,
              R"(https://([a-z0-9-]+\.)+(alpha\.example|beta-two\.example)(/.*)?)");
}

TEST(AppConfig, PermissionManifestHasOnePermissionPerCommandButClear) {
    auto config = build_app_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    std::vector<std::string> application;
    for (const auto& permission : config->permissions) {
        // Selects the application's own permissions: their identifiers begin with "allow-", while
        // a framework one carries a prefix first, as in "window:allow-...".
        if (permission.identifier.starts_with("allow-")) application.push_back(permission.identifier);
    }
    EXPECT_EQ(application.size(), 14u);
    EXPECT_EQ(std::count(application.begin(), application.end(), "allow-keychain-clear"), 0);
    // The identifier is the command name with underscores turned into hyphens, so
    // obs_get_server_info becomes allow-obs-get-server-info.
    EXPECT_EQ(std::count(application.begin(), application.end(), "allow-obs-get-server-info"), 1);
    // Fatal, as the next lines index the list. A label matching "qr-*" falls under groups 1 and 2
    // and gets the grants of both, which access_test.cpp relies on. The malformed cases below
    // address groups by these same positions.
    ASSERT_EQ(config->capabilities.size(), 3u);
    EXPECT_EQ(config->capabilities[0].windows, std::vector<std::string>{"control"});
    EXPECT_EQ(config->capabilities[1].windows, (std::vector<std::string>{"ov-*", "qr-*"}));
    EXPECT_EQ(config->capabilities[2].windows, (std::vector<std::string>{"qr", "qr-*"}));
}

// Each case breaks the embedded data in one way; the build of the record must
// fail, naming the place, instead of running with what could be read.
struct Breakage {
    const char* name;
    // Receives the sources and the three parsed documents. A case normally edits a document; it
    // touches the sources directly for the domains, the icon or raw text that must not parse. Of
    // the JSON texts only app_json may be replaced that way, because the loop overwrites the other
    // two afterwards.
    std::function<void(ConfigSources&, ordered_json& app, ordered_json& policy, ordered_json& permissions)>
        apply;
    // A fragment of the error message, not the whole of it; it should be specific enough that a
    // failure for another reason doesn't pass.
    const char* expected;
};

TEST(AppConfig, MalformedDataFailsTheBuild) {
    // The early cases show how strict the reader is: a missing key gets no default, an extra key
    // is refused rather than ignored, and the string "1280" is not converted to a number. A
    // minimum width of 2000 fails against the width of 1280. The last case drops one icon byte,
    // leaving 4095 of 4096.
    const std::vector<Breakage> cases{
        {"broken json", [](auto& s, auto&, auto&, auto&) { s.app_json = "{\"identity\":"; },
         "app.json: is not valid JSON"},
        {"missing key", [](auto&, auto& app, auto&, auto&) { app["controlWindow"].erase("decorations"); },
         "app.json.controlWindow: \"decorations\" is missing"},
        {"misspelt key", [](auto&, auto& app, auto&, auto&) { app["controlWindow"]["decoration"] = false; },
         "unknown key \"decoration\""},
        {"wrong type", [](auto&, auto& app, auto&, auto&) { app["controlWindow"]["width"] = "1280"; },
         "app.json.controlWindow.width: must be a positive whole number"},
        {"minimum above size",
         [](auto&, auto& app, auto&, auto&) { app["controlWindow"]["minWidth"] = 2000; },
         "the minimum size exceeds the size"},
        {"upper-case domain",
         [](auto& s, auto&, auto&, auto&) { s.domains.cloud_web_primary = "Alpha.example"; },
         "VEZOROR_CLOUD_WEB_DOMAIN_PRIMARY: \"Alpha.example\" is not a lower-case domain name"},
        {"domain with a quote", [](auto& s, auto&, auto&, auto&) { s.domains.cloud_provider = "x'.com"; },
         "VEZOROR_CLOUD_PROVIDER_DOMAIN"},
        {"same web domains",
         [](auto& s, auto&, auto&, auto&) { s.domains.cloud_web_secondary = "alpha.example"; },
         "must differ"},
        {"unknown placeholder",
         [](auto&, auto&, auto& policy, auto&) {
             // Differs from the real placeholder only in its lower-case p; it must stop the build
             // instead of ending up in the policy as literal text.
             policy["csp"]["release"][0].push_back("https://*.{cloudprovider}");
         },
         "unknown placeholder {cloudprovider}"},
        {"changed url pattern",
         [](auto&, auto&, auto& policy, auto&) {
             policy["openUrlPattern"] = "https://.*({cloudWebDomains})";
         },
         "policy.json.openUrlPattern: must be"},
        {"addition to a missing directive",
         [](auto&, auto&, auto& policy, auto&) {
             // The first element of an addition names the directive it extends, so this one points
             // at a directive the release policy lacks.
             policy["csp"]["developmentAdditions"][0][0] = "worker-src";
         },
         "directive worker-src is not in the release policy"},
        {"permission for keychain_clear",
         [](auto&, auto&, auto&, auto& permissions) {
             // In nlohmann/json a braced list of pairs that each start with a string becomes an
             // object, and the inner one-string list becomes an array, so this adds a well-formed
             // entry that fails only because of the command it allows.
             permissions["application"].push_back(
                 {{"identifier", "allow-keychain-clear"}, {"allow", {"keychain_clear"}}});
         },
         "no permission may allow keychain_clear"},
        {"command permission missing",
         [](auto&, auto&, auto&, auto& permissions) { permissions["application"].erase(0); },
         "no permission for exit_app"},
        {"permission misnamed",
         [](auto&, auto&, auto&, auto& permissions) {
             // Entry 0 is the permission for exit_app, as the case before shows by removing it.
             // The new value is a real command, so the complaint is about the mismatch with the
             // identifier, not about an unknown name.
             permissions["application"][0]["allow"][0] = "set_wake_lock";
         },
         "exactly the command it is named after"},
        {"unknown operation",
         [](auto&, auto&, auto&, auto& permissions) {
             permissions["framework"][1]["allow"].push_back("window.unminimize");
         },
         "unknown operation \"window.unminimize\""},
        {"unknown permission in a group",
         [](auto&, auto&, auto&, auto& permissions) {
             // Group 1 is the one for overlay windows; the message has to give that index.
             permissions["capabilities"][1]["permissions"].push_back("window:allow-fly");
         },
         "permissions.json.capabilities[1]: unknown permission \"window:allow-fly\""},
        {"group without windows",
         [](auto&, auto&, auto&, auto& permissions) {
             // A group without windows would match no label, so its grants would silently reach
             // nobody.
             permissions["capabilities"][2]["windows"] = ordered_json::array();
         },
         "capabilities[2].windows: must be a non-empty list of strings"},
        {"event rules missing", [](auto&, auto&, auto&, auto& permissions) { permissions.erase("events"); },
         "permissions.json: \"events\" is missing"},
        {"overlays granted what only the control window sends",
         [](auto&, auto&, auto&, auto& permissions) {
             // The added text is a pattern, while the message names the event quit-requested: the
             // loader has to test its reserved events against each pattern, as comparing the
             // strings would miss this.
             permissions["events"]["senders"][1]["events"].push_back("quit-*");
         },
         "events.senders[1]: event \"quit-requested\" is the control window's alone"},
        {"event rule without targets",
         [](auto&, auto&, auto&, auto& permissions) {
             // Leaving out the targets is an error and is not read as permission to send anywhere.
             permissions["events"]["senders"][1].erase("targets");
         },
         "events.senders[1]: \"targets\" is missing"},
        {"short icon",
         [](auto& s, auto&, auto&, auto&) { s.default_icon_rgba = s.default_icon_rgba.substr(1); },
         "icons/32x32.rgba"},
    };
    for (const auto& breakage : cases) {
        // Sources and documents are made anew for each case, so one breakage can't carry over into
        // the next. Parsing comes before the change is applied, which lets a case put invalid JSON
        // into app_json without throwing here.
        auto sources = test_sources();
        auto app = ordered_json::parse(sources.app_json);
        auto policy = ordered_json::parse(sources.policy_json);
        auto permissions = ordered_json::parse(sources.permissions_json);
        breakage.apply(sources, app, policy, permissions);
        // Kept in named variables that live until the end of the loop body, so the texts outlast
        // the build call even if the sources merely refer to them.
        const std::string app_text = app.dump(), policy_text = policy.dump(),
                          permissions_text = permissions.dump();
        // If the case replaced app_json itself, that broken text must stay; otherwise the text is
        // taken from the edited document. Without this condition the "broken json" case would be
        // overwritten with valid JSON and the build would succeed.
        if (sources.app_json == embedded_sources().app_json) sources.app_json = app_text;
        sources.policy_json = policy_text;
        sources.permissions_json = permissions_text;
        auto config = build_app_config_from(sources);
        // Fatal because error() may only be read when there is no value; the first breakage that
        // builds therefore ends the test.
        ASSERT_FALSE(config.has_value()) << breakage.name;
        EXPECT_NE(config.error().find(breakage.expected), std::string::npos)
            << breakage.name << ": " << config.error();
        EXPECT_TRUE(config.error().starts_with("malformed application configuration: ")) << breakage.name;
    }
}

}  // namespace
}  // namespace vezoror::config
