/*
 * Checks the decision navigation_for makes from an address alone, with no window or web view
 * involved. Each table row becomes its own named test, which passes the address in and compares
 * the result with one of three outcomes: load it here, hand it outside, or refuse it.
 */
#include "shell/gtk/gtk_navigation.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

// `name` becomes part of the gtest name, so it must be unique in the table and hold only letters,
// digits and underscores.
struct NavigationCase {
    const char* name;
    const char* uri;
    Navigation expected;
};

class WindowNavigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(WindowNavigation, StaysOnTheProgramsPagesAndSendsTheWebToTheBrowser)
{
    EXPECT_EQ(navigation_for(GetParam().uri), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WindowNavigation,
    ::testing::Values(
        NavigationCase{"own_page", "orvane://app/index.html", Navigation::Allow},
        NavigationCase{"own_route", "orvane://app/index.html?window=skill-overlay", Navigation::Allow},
        NavigationCase{"inline_frame", "about:srcdoc", Navigation::Allow},
        NavigationCase{"blank", "about:blank", Navigation::Allow},
        NavigationCase{"preview_localhost", "http://localhost:5173/", Navigation::Allow},
        NavigationCase{"preview_loopback_https", "https://127.0.0.1:8443/app", Navigation::Allow},
        NavigationCase{"loopback_without_port", "http://127.0.0.1/", Navigation::Allow},
        NavigationCase{"web_site", "https://example.com/", Navigation::OpenOutside},
        NavigationCase{"mail", "mailto:someone@example.com", Navigation::OpenOutside},
        NavigationCase{"userinfo_trick", "http://localhost:80@example.com/", Navigation::OpenOutside},
        NavigationCase{"look_alike_host", "http://localhost.example.com/", Navigation::OpenOutside},
        NavigationCase{"other_app_host", "orvane://other/index.html", Navigation::Refuse},
        NavigationCase{"local_file", "file:///etc/passwd", Navigation::Refuse},
        NavigationCase{"script", "javascript:alert(1)", Navigation::Refuse},
        NavigationCase{"empty", "", Navigation::Refuse}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell
