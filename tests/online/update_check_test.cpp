/*
 * Checks how the latest version and its package link are read out of a download page, first on
 * page texts alone, then through a peer that serves one. Version and link are searched for
 * separately; a page that names a version but has no usable link still yields one, built from that
 * version and the site's address. The link can be read again for the version it offers.
 */
#include "online/update_check.h"

#include "core/json.h"
#include "peers/http_peer.h"

#include <gtest/gtest.h>

namespace {

using orvane::online::find_latest_version;
using orvane::testing::HttpPeer;

// Has no slash at the end: one is put between it and the page's relative link.
constexpr const char* base = "https://dl.example.test";

// One page text and what must come out of it. An empty version or link means that none was found.
struct PageCase {
    const char* name;
    const char* page;
    const char* version;
    const char* download_url;
};

class LatestVersionOfAPage : public testing::TestWithParam<PageCase> {};

// The two results may disagree: a page naming Orvane 2.0.0 ahead of a link to the 1.0.0 package
// gives version 2.0.0 with that older link.
TEST_P(LatestVersionOfAPage, TakesTheFirstMatchOfEachPatternIndependently)
{
    const auto& c = GetParam();
    const auto latest = find_latest_version(c.page, base);
    EXPECT_EQ(latest.version, c.version);
    EXPECT_EQ(latest.download_url, c.download_url);
}

// A link on the page is preferred, an absolute one ahead of a relative one even if it comes later.
// Otherwise the version found builds it, as 1.2.3 does; with neither, both results stay empty.
INSTANTIATE_TEST_SUITE_P(Pages, LatestVersionOfAPage, testing::Values(
    PageCase{"relative_link", R"(<a href="wp-content/downloads/Orvane_0.3.0_amd64.deb">)", "0.3.0",
             "https://dl.example.test/wp-content/downloads/Orvane_0.3.0_amd64.deb"},
    PageCase{"bare_version_builds_the_link", "Release v1.2.3 is out", "1.2.3",
             "https://dl.example.test/wp-content/downloads/Orvane_1.2.3_amd64.deb"},
    PageCase{"earlier_name_with_two_numbers", "Tarnwell CN v0.2", "0.2",
             "https://dl.example.test/wp-content/downloads/Orvane_0.2_amd64.deb"},
    PageCase{"earlier_name_percent_encoded", "Tarnwell%20CN_0.2.1", "0.2.1",
             "https://dl.example.test/wp-content/downloads/Orvane_0.2.1_amd64.deb"},
    // An ideographic space is white space too.
    PageCase{"earlier_name_unicode_space", "Tarnwell\u3000CN v0.4.0", "0.4.0",
             "https://dl.example.test/wp-content/downloads/Orvane_0.4.0_amd64.deb"},
    PageCase{"bare_version_needs_three_numbers", "Release v1.2", "", ""},
    PageCase{"first_absolute_link_wins", "Orvane 2.0.0 https://a.test/Orvane_1.0.0_amd64.deb https://a.test/Orvane_2.0.0_amd64.deb",
             "2.0.0", "https://a.test/Orvane_1.0.0_amd64.deb"},
    PageCase{"absolute_after_relative", "wp-content/downloads/x.deb then https://b.test/y.deb", "", "https://b.test/y.deb"},
    PageCase{"query_cut_off", R"(<a href="https://b.test/Orvane_1.0.0_amd64.deb?ref=1">)", "1.0.0",
             "https://b.test/Orvane_1.0.0_amd64.deb"},
    PageCase{"space_in_file_name_does_not_match", "https://b.test/my file.deb", "", ""},
    PageCase{"windows_installer_is_not_the_linux_package", "https://b.test/Orvane_1.0.0_x64-setup.exe", "1.0.0",
             "https://dl.example.test/wp-content/downloads/Orvane_1.0.0_amd64.deb"},
    PageCase{"nothing_matches", "<html>nothing here</html>", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckLatestVersion, ScansTheDownloadPageWhateverItsStatus)
{
    HttpPeer peer;
    peer.on("GET", "/orvane-cn/", [](const auto&, auto& response) {
        response.status = 404;
        response.body = "<h1>Not found</h1> but Orvane_0.9.1_amd64.deb is mentioned";
    });
    const auto latest = orvane::online::check_latest_version(peer.url());
    ASSERT_TRUE(latest) << latest.error().text;
    EXPECT_EQ(latest->version, "0.9.1");
    // The page gives a file name without a folder, so the link is built on the address that was
    // asked.
    EXPECT_EQ(latest->download_url, peer.url("/wp-content/downloads/Orvane_0.9.1_amd64.deb"));
    EXPECT_EQ(orvane::dump_json(orvane::json(*latest)),
              R"({"download_url":")" + latest->download_url + R"(","version":"0.9.1"})");
    // The download is held to the version offered with its link.
    EXPECT_EQ(orvane::online::offered_version(latest->download_url), "0.9.1");
    // A package whose file name holds no version gives no value, not an empty text.
    EXPECT_EQ(orvane::online::offered_version(peer.url("/wp-content/downloads/other.deb")), std::nullopt);
}

TEST(CheckLatestVersion, FailsWithTheClientsTextWhenNobodyAnswers)
{
    std::string dead;
    {
        // The peer closes with this block, and the saved address then has nobody behind it.
        HttpPeer peer;
        dead = peer.url();
    }
    const auto latest = orvane::online::check_latest_version(dead);
    ASSERT_FALSE(latest);
    EXPECT_TRUE(latest.error().text.starts_with("网络请求失败")) << latest.error().text;
}

}  // namespace
