/*
 * Checks how the folder look-ups turn environment variables, the passwd entry and the user-dirs
 * list into paths. A parameterised test changes one variable per case inside a temporary home and
 * compares the look-up with an answer built from that same home. Two separate tests put a
 * user-dirs.dirs in the config folder, once as a text file and once as a pipe. The home has to
 * exist before a look-up runs, because the expected paths lie under it.
 */
#include "platform/paths.h"

#include "support/odd_files.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace platform = orvane::platform;

// `variable` is set to `value` (or unset for nullopt) inside a fresh TempHome; `expected` builds
// the answer from that home.
struct FolderCase {
    const char* name;
    const char* variable;
    std::optional<std::string> value;
    // Held as a callable, so the look-up runs after the test has changed the environment and not
    // while the cases are being registered.
    std::function<fs::path()> folder;
    // Takes the home as an argument because it does not exist yet when the case table is built.
    std::function<fs::path(const orvane::testing::TempHome&)> expected;
};
// GoogleTest finds this by argument-dependent look-up, so it must stay in the namespace of
// FolderCase; a failing case then prints its name.
void PrintTo(const FolderCase& value, std::ostream* out) { *out << value.name; }

class Folders : public testing::TestWithParam<FolderCase> {};

TEST_P(Folders, FollowTheEnvironmentAndIgnoreRelativeValues)
{
    // Made before the variable is touched, so the case's value is applied on top of this home.
    orvane::testing::TempHome home;
    const auto& param = GetParam();
    if (param.value)
        setenv(param.variable, param.value->c_str(), 1);
    else
        unsetenv(param.variable);
    EXPECT_EQ(param.folder(), param.expected(home));
}

// Reads the home folder from the effective user's passwd entry, so the answer does not depend on
// HOME, which these cases make relative or unset.
fs::path passwd_home()
{
    return fs::path(getpwuid(geteuid())->pw_dir);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, Folders,
    testing::Values(
        FolderCase{"data_from_xdg", "XDG_DATA_HOME", "/srv/data", platform::data_home,
                   [](const auto&) { return fs::path("/srv/data"); }},
        FolderCase{"data_unset", "XDG_DATA_HOME", std::nullopt, platform::data_home,
                   [](const auto& home) { return home.home() / ".local/share"; }},
        FolderCase{"data_relative", "XDG_DATA_HOME", "relative/data", platform::data_home,
                   [](const auto& home) { return home.home() / ".local/share"; }},
        FolderCase{"config_unset", "XDG_CONFIG_HOME", std::nullopt, platform::config_home,
                   [](const auto& home) { return home.home() / ".config"; }},
        FolderCase{"cache_from_xdg", "XDG_CACHE_HOME", "/srv/cache", platform::cache_home,
                   [](const auto&) { return fs::path("/srv/cache"); }},
        FolderCase{"home_relative_uses_passwd", "HOME", "not/absolute", platform::home_dir,
                   [](const auto&) { return passwd_home(); }},
        FolderCase{"home_unset_uses_passwd", "HOME", std::nullopt, platform::home_dir,
                   [](const auto&) { return passwd_home(); }},
        FolderCase{"app_data", "XDG_DATA_HOME", "/srv/data", platform::app_data_dir,
                   [](const auto&) { return fs::path("/srv/data/com.orvane.app"); }},
        FolderCase{"logs", "XDG_DATA_HOME", "/srv/data", platform::log_dir,
                   [](const auto&) { return fs::path("/srv/data/com.orvane.app/logs"); }},
        FolderCase{"managed_tools", "XDG_DATA_HOME", "/srv/data", platform::managed_tools_dir,
                   [](const auto&) { return fs::path("/srv/data/Orvane/tools"); }},
        FolderCase{"documents_default", "XDG_CONFIG_HOME", std::nullopt, platform::documents_dir,
                   [](const auto& home) { return home.home() / "Documents"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserFolders, ComeFromUserDirsWhenConfigured)
{
    orvane::testing::TempHome home;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // look-ups read it.
    std::ofstream(home.config() / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                       "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n"
                                                       "XDG_DOWNLOAD_DIR=\"/mnt/downloads\"\n";
    // $HOME is expanded to the temporary home, and the UTF-8 name comes through unchanged.
    EXPECT_EQ(platform::documents_dir(), home.home() / "文档");
    EXPECT_EQ(platform::downloads_dir(), fs::path("/mnt/downloads"));
}

// A pipe as the user's folder list (nobody writes it) would hold every caller of these for good.
TEST(UserFolders, APipeAsTheFolderListGivesTheDefaults)
{
    orvane::testing::TempHome home;
    // Opening a pipe for reading normally blocks until a writer opens it, hence the time limit on
    // the look-up below.
    orvane::testing::make_odd_file(orvane::testing::OddFile::Fifo, home.config() / "user-dirs.dirs");
    const auto documents = orvane::testing::answer_within(std::chrono::seconds(10), [] { return platform::documents_dir(); });
    ASSERT_TRUE(documents) << "the look-up waited on the pipe";
    EXPECT_EQ(*documents, home.home() / "Documents");
}

}  // namespace
