/*
 * Checks url_allowed against a JSON table of URLs to accept and to refuse, with the {D}
 * placeholder filled in by each of two configured domains. The fixture builds a fresh config from
 * the embedded sources with test domains swapped in. One test holds the matcher to the table, the
 * next holds it to the regular expression in the same config, and the last feeds it very long
 * input.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "config/config.hpp"

namespace vezoror::config {
namespace {

// The search resumes behind the inserted domain, so inserted text is not scanned again and the
// loop ends for any domain.
std::string substitute(std::string text, const std::string& domain) {
    for (auto at = text.find("{D}"); at != std::string::npos; at = text.find("{D}", at)) {
        text.replace(at, 3, domain);
        at += domain.size();
    }
    return text;
}

nlohmann::json load_cases() {
    std::ifstream in(URL_CASES_FILE);
    return nlohmann::json::parse(in);
}

class AllowList : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sources = embedded_sources();
        sources.domains = {.cloud_web_primary = "alpha.example",
                           .cloud_web_secondary = "beta-two.example",
                           .cloud_provider = "amazonaws.com"};
        auto built = build_app_config_from(sources);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an unset
        // config.
        ASSERT_TRUE(built.has_value()) << built.error();
        config = std::move(*built);
    }
    AppConfig config;
};

TEST_F(AllowList, SharedTableOfUrls) {
    const auto cases = load_cases();
    // An empty list would let the loop below pass without checking a URL.
    ASSERT_FALSE(cases["accept"].empty());
    for (const std::string domain : {"alpha.example", "beta-two.example"}) {
        for (const auto& url : cases["accept"]) {
            EXPECT_TRUE(url_allowed(config, substitute(url, domain))) << substitute(url, domain);
        }
        for (const auto& url : cases["refuse"]) {
            EXPECT_FALSE(url_allowed(config, substitute(url, domain))) << substitute(url, domain);
        }
    }
}

// The matcher and the pattern the web UI compiles must not drift apart.
TEST_F(AllowList, MatcherAgreesWithThePattern) {
    const std::regex pattern(config.url_allow_pattern, std::regex::ECMAScript);
    const auto cases = load_cases();
    for (const std::string domain : {"alpha.example", "beta-two.example"}) {
        for (const auto* list : {&cases["accept"], &cases["refuse"]}) {
            for (const auto& entry : *list) {
                const std::string url = substitute(entry, domain);
                // std::regex works on bytes and cannot see U+2028 as one line break.
                if (url.find("\xE2\x80\xA8") != std::string::npos) continue;
                // regex_match must cover the whole URL, so a pattern that fits only a part counts
                // as a refusal.
                EXPECT_EQ(url_allowed(config, url), std::regex_match(url, pattern)) << url;
            }
        }
    }
}

TEST_F(AllowList, LongUrlsAreMatchedWithoutRecursion) {
    // 1 << 20 is 1048576 characters; a matcher that recursed once per character could run out of
    // stack here.
    const std::string url = "https://a.alpha.example/" + std::string(1 << 20, 'x');
    EXPECT_TRUE(url_allowed(config, url));
    EXPECT_FALSE(url_allowed(config, url + "\n"));
    EXPECT_FALSE(url_allowed(config, "https://" + std::string(1 << 20, 'a') + ".alpha.example:1/"));
}

}  // namespace
}  // namespace vezoror::config
