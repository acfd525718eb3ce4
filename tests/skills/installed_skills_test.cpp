/*
 * Checks how skills on disk and the bundled catalogue are read, each test in its own temporary
 * home. The first builds skill folders by hand, then compares the installed list, the tool entries
 * and the README lookup over the same folders. The second rewrites skills.json in two places
 * between calls, so its steps depend on their order.
 */
#include "skills/library/installed_skills.h"

#include "skills/library/bundled_skills.h"
#include "support/temp_home.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace orvane;
using namespace orvane::skills;
namespace fs = std::filesystem;

TEST(InstalledSkills, ListsFoldersSortedByBytesWithTheirState)
{
    orvane::testing::TempHome home;
    EXPECT_TRUE(get_installed_skills().value().empty());
    EXPECT_TRUE(get_tool_skills().value().empty());
    const auto dir = skills_dir();
    for (const char* name : {"b", "B2", "a"})
        fs::create_directories(dir / name);
    // A plain file beside the folders must not be listed, so the count below stays 3.
    std::ofstream(dir / "x.zip") << "zip";
    std::ofstream(dir / "a/SKILL.md") << "# My Skill\r\n\r\n  Does things  \r\n";
    std::ofstream(dir / "b/SKILL.md") << "---\nname: x\n---\n# Title\n";
    std::ofstream(dir / "b/.saved_only") << "1";

    const auto installed = get_installed_skills().value();
    ASSERT_EQ(installed.size(), 3u);
    // Byte order puts 'B' (0x42) before 'a' (0x61), hence B2, a, b. B2 counts as saved only
    // because it has no SKILL.md.
    EXPECT_EQ(installed[0].slug, "B2");
    EXPECT_TRUE(installed[0].saved_only);
    EXPECT_EQ(installed[1].slug, "a");
    EXPECT_FALSE(installed[1].saved_only);
    // b has a SKILL.md, but its .saved_only marker decides.
    EXPECT_TRUE(installed[2].saved_only);

    auto entries = get_tool_skills().value();
    ASSERT_EQ(entries.size(), 3u);
    // Sorted here so that the indexes below don't rest on the order of the returned entries.
    std::ranges::sort(entries, {}, &SkillEntry::slug);
    EXPECT_EQ(entries[0].name, "B2");
    EXPECT_EQ(entries[0].description, "");
    EXPECT_EQ(entries[1].name, "My Skill");
    EXPECT_EQ(entries[1].description, "Does things");
    EXPECT_EQ(entries[2].name, "Title");
    // Front matter isn't interpreted: the "---" line is passed over and the first text line
    // becomes the description.
    EXPECT_EQ(entries[2].description, "name: x");
    EXPECT_EQ(entries[2].source, "market");

    // Without a blank after '#' the line is no heading, so the name falls back to the slug.
    EXPECT_EQ(skill_entry_from_readme("s", "#Title").name, "s");
    // Windows Notepad starts the file with a byte order mark: the heading is still the first line.
    EXPECT_EQ(skill_entry_from_readme("s", "\xEF\xBB\xBF# 记事本\r\n说明").name, "记事本");
    EXPECT_EQ(get_skill_readme("a").value(), "# My Skill\r\n\r\n  Does things  \r\n");
    EXPECT_EQ(get_skill_readme("../a").error().text, "未找到 SKILL.md (../a 可能未正确安装)");
}

TEST(BundledSkills, AFileReplacesTheTableAndABadOneFallsThrough)
{
    orvane::testing::TempHome home;
    const auto table = get_bundled_skills(std::nullopt);
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table[0].slug, "agent-email");
    EXPECT_EQ(table[0].author, "DIzor");
    EXPECT_EQ(table[10].slug, "hermes");
    for (const auto& entry : table)
        EXPECT_EQ(entry.version, "1.0.0");

    const auto resources = home.tmp() / "resources";
    fs::create_directories(resources);
    fs::create_directories(home.app_data());
    std::ofstream(resources / "skills.json") << "{not json";
    std::ofstream(home.app_data() / "skills.json") << R"({"skills":[{"slug":"a","name":"A","source":"x"}]})";
    const auto from_data = get_bundled_skills(resources);
    ASSERT_EQ(from_data.size(), 1u);
    // The file's own source "x" is overridden, and the missing description reads as empty.
    EXPECT_EQ(from_data[0].source, "bundled");
    EXPECT_EQ(from_data[0].description, "");

    std::ofstream(resources / "skills.json") << R"({"skills":[]})";
    // An empty list is a valid answer and doesn't fall through to the data folder.
    EXPECT_TRUE(get_bundled_skills(resources).empty());
    std::ofstream(resources / "skills.json") << R"({"skills":[{"slug":"a"}]})";
    EXPECT_EQ(get_bundled_skills(resources).size(), 1u);  // refused whole: the data folder's file answers
}

}  // namespace
