// What a killed skill installation leaves behind, and what the start-up sweep must not take.
#include "skills/packages/install_leftovers.h"

#include "platform/paths.h"
#include "platform/private_temp.h"
#include "skills/library/installed_skills.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>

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

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a reinstall killed between its two renames (or just after them) leaves: the old skill, with
// a file the user added, set aside in a staging folder, and the skill's own folder present or not.
TEST(SkillInstallLeftovers, SetAsideSkillIsPutBackWhenItsFolderIsMissing)
{
    struct Case {
        const char* label;
        std::optional<std::string> recorded_name;  // what the staging folder names; none: no record
        bool installed_present;                     // the new version already in place
        bool expect_old_in_place;
        bool expect_staging_kept;
    };
    const Case cases[] = {
        {"killed between the renames", "note-taker", false, true, false},
        {"killed after both renames", "note-taker", true, false, false},
        {"no record of where it was", std::nullopt, false, false, true},
        {"record names a path, not a folder", "../elsewhere", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        orvane::testing::TempHome home;
        const fs::path staging = half_unpacked_staging_folder();
        const fs::path old_copy = staging / set_aside_folder_name;
        fs::create_directories(old_copy / "notes");
        std::ofstream(old_copy / "SKILL.md") << "old version";
        std::ofstream(old_copy / "notes" / "mine.md") << "the user's own";
        if (c.recorded_name)
            std::ofstream(staging / set_aside_name_file) << *c.recorded_name;
        const fs::path target = skills_dir() / "note-taker";
        if (c.installed_present) {
            fs::create_directories(target);
            std::ofstream(target / "SKILL.md") << "new version";
        }

        sweep_skill_install_leftovers();

        EXPECT_EQ(fs::exists(staging), c.expect_staging_kept);
        if (c.expect_old_in_place) {
            EXPECT_EQ(file_text(target / "SKILL.md"), "old version");
            EXPECT_EQ(file_text(target / "notes" / "mine.md"), "the user's own");
        } else if (c.installed_present) {
            EXPECT_EQ(file_text(target / "SKILL.md"), "new version");
            EXPECT_FALSE(fs::exists(target / "notes"));
        } else {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(fs::exists(skills_dir().parent_path() / "elsewhere"));
        }
        if (c.expect_staging_kept) {
            EXPECT_EQ(file_text(old_copy / "notes" / "mine.md"), "the user's own");
        }
    }
}

}  // namespace
