// The URL scheme's desktop entry, and its registration through the real xdg-mime.
#include "app/url_scheme.h"

#include "core/process/child_process.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>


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
    ::testing::Values(ExecCase{"plain", "/usr/bin/orvane", "/usr/bin/orvane %u"},
                      ExecCase{"percent_doubled", "/opt/100%/orvane", "/opt/100%%/orvane %u"},
                      ExecCase{"with_blanks", "/opt/My Apps/orvane", R"("/opt/My Apps/orvane" %u)"},
                      ExecCase{"reserved_character_quoted", "/opt/a~b/orvane", R"("/opt/a~b/orvane" %u)"},
                      ExecCase{"percent_doubled_inside_quotes", "/opt/100% (x)/orvane", R"("/opt/100%% (x)/orvane" %u)"},
                      ExecCase{"shell_characters_escaped", "/opt/a\"b$c`d/orvane", R"("/opt/a\\"b\\$c\\`d/orvane" %u)"},
                      ExecCase{"backslash_twice_escaped", "/opt/a\\b/orvane", R"("/opt/a\\\\b/orvane" %u)"},
                      ExecCase{"line_break_refused", "/opt/a\nb/orvane", std::nullopt},
                      ExecCase{"empty_refused", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A link opened as the system opens it, through xdg-open with the entry made the scheme's handler:
// in xdg-open's generic mode (plain window managers), which takes the Exec line's first word as the
// program, quotes and all, and in a desktop's mode (gio), which reads the line by the desktop entry
// rules. A path with a blank needs the quotes, so generic mode cannot start it at all.
struct OpenCase {
    const char* name;
    const char* folder;   // of the stand-in program, under the test's root
    bool generic;
};
class OpenThroughXdgOpen : public ::testing::TestWithParam<OpenCase> {};
TEST_P(OpenThroughXdgOpen, HandsTheLinkToTheProgram)
{
    testing::TempHome home;
    const auto record = home.root() / "opened.txt";
    const auto write_script = [](const std::filesystem::path& path, const std::string& body) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    const auto program = home.root() / GetParam().folder / "orvane";
    write_script(program, "printf '%s\\n' \"$*\" >> '" + record.string() + "'");
    // Never a real browser: xdg-open falls back to $BROWSER when no handler serves.
    write_script(home.root() / "browser", "echo browser >> '" + record.string() + "'; exit 1");
    const auto entry = url_handler_entry(program);
    ASSERT_TRUE(entry);
    std::filesystem::create_directories(home.data() / "applications");
    std::ofstream(home.data() / "applications" / url_handler_entry_name, std::ios::binary) << *entry;
    SpawnOptions mime;
    mime.argv = {"xdg-mime", "default", url_handler_entry_name, "x-scheme-handler/tarnwell"};
    ASSERT_TRUE(run_captured(mime).value().status.success());

    std::filesystem::create_directories(home.root() / "system-data");
    SpawnOptions open;
    open.argv = {"xdg-open", "tarnwell://install?slug=demo"};
    open.set_environment = {{"XDG_DATA_DIRS", (home.root() / "system-data").string()},
                            {"BROWSER", (home.root() / "browser").string()},
                            {"DISPLAY", ":orvane-none"},
                            {"GIO_USE_VFS", "local"}};
    open.unset_environment = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP"};
    if (GetParam().generic)
        open.unset_environment.push_back("XDG_CURRENT_DESKTOP");
    else
        open.set_environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    RunOptions limits;
    limits.timeout = std::chrono::seconds(30);
    const auto opened = run_captured(open, limits);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->status.code, 0) << opened->stderr_text;
    EXPECT_TRUE(testing::eventually(std::chrono::seconds(10), [&] { return !read_file(record).empty(); }));
    EXPECT_EQ(read_file(record), "tarnwell://install?slug=demo\n");
}
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenThroughXdgOpen,
    ::testing::Values(OpenCase{"plain_path_generic_mode", "bin", true},
                      OpenCase{"plain_path_desktop_mode", "bin", false},
                      OpenCase{"path_with_a_blank_desktop_mode", "My Apps", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlScheme, RegistersTheRunningProgramAsTheSchemeHandler)
{
    testing::TempHome home;
    register_url_scheme();
    const std::string entry = read_file(home.data() / "applications" / url_handler_entry_name);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/tarnwell;\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=" + exec_line(platform::current_executable().value()).value() + "\n"), std::string::npos);
    // xdg-mime keeps the user's default handlers in mimeapps.list.
    EXPECT_NE(read_file(home.config() / "mimeapps.list").find(std::string("x-scheme-handler/tarnwell=") +
                                                              url_handler_entry_name),
              std::string::npos);
}

// A start of the same program changes neither file: the user's mimeapps.list keeps its inode and
// time, as does the entry. A changed entry is written again.
TEST(UrlScheme, AStartOfTheSameProgramRewritesNothing)
{
    testing::TempHome home;
    register_url_scheme();
    const auto list = home.config() / "mimeapps.list";
    const auto entry = home.data() / "applications" / url_handler_entry_name;
    struct stat list_before {}, entry_before {};
    ASSERT_EQ(::stat(list.c_str(), &list_before), 0);
    ASSERT_EQ(::stat(entry.c_str(), &entry_before), 0);
    const std::string listed = read_file(list);

    register_url_scheme();
    struct stat list_after {}, entry_after {};
    ASSERT_EQ(::stat(list.c_str(), &list_after), 0);
    ASSERT_EQ(::stat(entry.c_str(), &entry_after), 0);
    EXPECT_EQ(list_after.st_ino, list_before.st_ino);
    EXPECT_EQ(list_after.st_mtim.tv_nsec, list_before.st_mtim.tv_nsec);
    EXPECT_EQ(entry_after.st_ino, entry_before.st_ino);
    EXPECT_EQ(read_file(list), listed);

    { std::ofstream(entry) << "[Desktop Entry]\nExec=/old/program %u\n"; }
    register_url_scheme();
    EXPECT_NE(read_file(entry).find("Exec=" + exec_line(platform::current_executable().value()).value() + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace orvane::app
