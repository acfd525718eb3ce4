// What a killed skill installation leaves behind, and what the start-up sweep must not take.
#include "skills/packages/install_leftovers.h"

#include "platform/paths.h"
#include "platform/private_temp.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane::skills;

// A folder named as the installer names its staging folders, holding a half-unpacked skill.
fs::path half_unpacked_staging_folder()
{
    fs::create_directories(skill_staging_dir());
    std::string pattern = (skill_staging_dir() / fmt::format("{}XXXXXX", staging_folder_prefix)).string();
    EXPECT_TRUE(::mkdtemp(pattern.data()));
    fs::create_directories(fs::path(pattern) / "skill" / "scripts");
    std::ofstream(fs::path(pattern) / "skill" / "scripts" / "run.sh") << "half";
    return pattern;
}

TEST(SkillInstallLeftovers, AreSweptAndNothingElseIs)
{
    orvane::testing::TempHome home;
    const fs::path staging = half_unpacked_staging_folder();
    const fs::path upload = orvane::platform::create_private_temp_folder(upload_folder_prefix).value();
    std::ofstream(upload / "package.zip") << std::string(1000, 'z');

    // Not leftovers of an installation: other names, a file, and a link to a folder elsewhere.
    const fs::path temp = orvane::platform::private_temp_dir().value();
    const fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directory_symlink(outside, skill_staging_dir() / "pkg-link00");
    std::ofstream(skill_staging_dir() / "pkg-file00") << "a file";
    fs::create_directories(skill_staging_dir() / "pkg-longer-name");
    fs::create_directories(temp / "orvane-tool-rederi-agent-abcdef");

    sweep_skill_install_leftovers();

    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(upload));
    EXPECT_TRUE(fs::is_directory(skill_staging_dir()));
    EXPECT_TRUE(fs::is_symlink(skill_staging_dir() / "pkg-link00"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(skill_staging_dir() / "pkg-file00"));
    EXPECT_TRUE(fs::exists(skill_staging_dir() / "pkg-longer-name"));
    EXPECT_TRUE(fs::exists(temp / "orvane-tool-rederi-agent-abcdef"));
}

}  // namespace
