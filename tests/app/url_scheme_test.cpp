// The URL scheme's desktop entry, and its registration through the real xdg-mime.
#include "app/url_scheme.h"

#include "platform/paths.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>


namespace orvane::app {
namespace {

using orvane::testing::read_file;

std::optional<std::string> exec_line(const std::filesystem::path& program)
{
    auto entry = url_handler_entry(program);
    if (!entry)
        return std::nullopt;
    const std::size_t start = entry->find("\nExec=") + 6;
    return entry->substr(start, entry->find('\n', start) - start);
}

struct ExecCase {
    const char* name;
    std::string program;
    std::optional<std::string> exec;
};
class UrlHandlerExec : public ::testing::TestWithParam<ExecCase> {};
TEST_P(UrlHandlerExec, QuotesTheProgramAsOneArgumentBeforeTheLink)
{
    EXPECT_EQ(exec_line(GetParam().program), GetParam().exec);
}
INSTANTIATE_TEST_SUITE_P(
    Programs, UrlHandlerExec,
    ::testing::Values(ExecCase{"plain", "/usr/bin/orvane", R"("/usr/bin/orvane" %u)"},
                      ExecCase{"with_blanks", "/opt/My Apps/orvane", R"("/opt/My Apps/orvane" %u)"},
                      ExecCase{"percent_doubled", "/opt/100%/orvane", R"("/opt/100%%/orvane" %u)"},
                      ExecCase{"shell_characters_escaped", "/opt/a\"b$c`d/orvane", R"("/opt/a\\"b\\$c\\`d/orvane" %u)"},
                      ExecCase{"backslash_twice_escaped", "/opt/a\\b/orvane", R"("/opt/a\\\\b/orvane" %u)"},
                      ExecCase{"line_break_refused", "/opt/a\nb/orvane", std::nullopt},
                      ExecCase{"empty_refused", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlScheme, RegistersTheRunningProgramAsTheSchemeHandler)
{
    testing::TempHome home;
    register_url_scheme();
    const std::string entry = read_file(home.data() / "applications" / url_handler_entry_name);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/tarnwell;\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + platform::current_executable().value().string() + "\" %u\n"), std::string::npos);
    // xdg-mime keeps the user's default handlers in mimeapps.list.
    EXPECT_NE(read_file(home.config() / "mimeapps.list").find(std::string("x-scheme-handler/tarnwell=") +
                                                              url_handler_entry_name),
              std::string::npos);
}

}  // namespace
}  // namespace orvane::app
