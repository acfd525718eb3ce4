#include "tools/install/package_backup.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

void plant(const fs::path& folder, std::string_view version)
{
    fs::create_directories(folder);
    std::ofstream(folder / "package.json") << R"({"version": ")" << version << R"("})";
}

std::string version_in(const fs::path& folder)
{
    std::ifstream in(folder / "package.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What killed runs leave, and what the next start makes of it: the newest backup of a package
// without its folder goes back (also in a scope); a package that has its folder keeps it and its
// backups; a name that only looks like a backup is left alone.
TEST(PackageBackup, TheNextStartPutsBackTheNewestCopyOfAPackageWithoutItsFolder)
{
    testing::TempHome home;
    const fs::path modules = home.root() / "lib" / "node_modules";
    plant(modules / "rederi-agent.old-100", "1.0.0");
    plant(modules / "rederi-agent.old-200", "1.1.0");
    plant(modules / "@openai" / "codex.old-300", "0.46.0");
    plant(modules / "opencode-ai", "2.0.0");
    plant(modules / "opencode-ai.old-50", "1.0.0");
    plant(modules / "notes.old-draft", "x");

    auto restored = restore_interrupted_packages(modules);
    std::ranges::sort(restored);
    EXPECT_EQ(restored, (std::vector<fs::path>{modules / "@openai" / "codex", modules / "rederi-agent"}));
    EXPECT_NE(version_in(modules / "rederi-agent").find("1.1.0"), std::string::npos);
    EXPECT_NE(version_in(modules / "@openai" / "codex").find("0.46.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(modules / "rederi-agent.old-100"));
    EXPECT_NE(version_in(modules / "opencode-ai").find("2.0.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(modules / "opencode-ai.old-50"));
    EXPECT_FALSE(fs::exists(modules / "notes"));
    EXPECT_TRUE(restore_interrupted_packages(modules).empty());
    EXPECT_TRUE(restore_interrupted_packages(home.root() / "missing").empty());
}

// A later run that fails and clears backups keeps the newest one while the package has no folder:
// it is the only copy left.
TEST(PackageBackup, ClearingBackupsNeverRemovesTheLastCopyOfAPackageWithoutItsFolder)
{
    testing::TempHome home;
    const fs::path package = home.root() / "lib" / "node_modules" / "rederi-agent";
    plant(package.parent_path() / "rederi-agent.old-100", "1.0.0");
    plant(package.parent_path() / "rederi-agent.old-200", "1.1.0");
    remove_package_backups(package);
    EXPECT_FALSE(fs::exists(package.parent_path() / "rederi-agent.old-100"));
    EXPECT_TRUE(fs::exists(package.parent_path() / "rederi-agent.old-200"));

    plant(package, "1.2.0");
    remove_package_backups(package);
    EXPECT_FALSE(fs::exists(package.parent_path() / "rederi-agent.old-200"));
}

}  // namespace
}  // namespace orvane::tools
