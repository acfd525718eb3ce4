/*
 * Builds small zip archives in a temporary home and checks what preview_local_skill makes of them.
 * The parameterized cases compare the name, slug and description derived from packages that can be
 * previewed. A separate test compares the error texts for a package with no SKILL.md, one whose
 * SKILL.md cannot be read as text, and an archive that does not exist.
 */
#include "skills/packages/skill_preview.h"

#include "core/files/zip_archive.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane;
using namespace orvane::skills;

struct PreviewCase {
    // Becomes the last part of the generated test's name, so it must be unique here and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<ZipEntry> entries;
    std::string file_name;
    std::string want_name, want_slug, want_description;
};
class Preview : public ::testing::TestWithParam<PreviewCase> {};

ZipEntry file(std::string name, std::string text)
{
    return {std::move(name), ZipEntryKind::File, 0644, std::move(text)};
}

TEST_P(Preview, DerivesNameSlugAndDescriptionFromSkillMd)
{
    orvane::testing::TempHome home;
    const auto& param = GetParam();
    const auto zip = home.tmp() / param.file_name;
    ASSERT_TRUE(write_zip_file(zip, param.entries));
    auto info = preview_local_skill(zip);
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(info->name, param.want_name);
    EXPECT_EQ(info->slug, param.want_slug);
    EXPECT_EQ(info->description, param.want_description);
    EXPECT_FALSE(info->downloadable);
}

// A "# " heading gives the name before the file name does: "My Tool 2.0.zip" counts only without a
// heading, losing ".zip" for the name and also case, space and dot for the slug "mytool20". The
// description is not always prose: "front_matter" yields its "name: pdf" line.
INSTANTIATE_TEST_SUITE_P(
    Packages, Preview,
    ::testing::Values(
        PreviewCase{"heading", {file("SKILL.md", "# Web Search Pro\r\n\r\nSearches the web.\r\n")}, "p.zip",
                    "Web Search Pro", "websearchpro", "Searches the web."},
        PreviewCase{"front_matter", {file("my/SKILL.md", "---\nname: pdf\n---\n# PDF 处理\n")}, "p.zip",
                    "PDF 处理", "pdf处理", "name: pdf"},
        PreviewCase{"top_level_wins", {file("my/SKILL.md", "# Inner\n"), file("SKILL.md", "# Top\n")}, "p.zip",
                    "Top", "top", ""},
        PreviewCase{"no_heading_uses_file_name", {file("SKILL.md", "说明\n第二行\n")}, "My Tool 2.0.zip",
                    "My Tool 2.0", "mytool20", "第二行"},
        PreviewCase{"byte_order_mark", {file("SKILL.md", "\xEF\xBB\xBF# 记事本技能\r\n\r\n用记事本写的\r\n")}, "p.zip",
                    "记事本技能", "记事本技能", "用记事本写的"},
        PreviewCase{"repeated_marks", {file("SKILL.md", "## Usage\n# # Title\nbody\n")}, "p.zip", "Title",
                    "title", "# # Title"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewErrors, RefusesWhatIsNoSkillPackage)
{
    orvane::testing::TempHome home;
    const auto lower = home.tmp() / "lower.zip";
    ASSERT_TRUE(write_zip_file(lower, std::vector<ZipEntry>{file("skill.md", "# x")}));
    EXPECT_EQ(preview_local_skill(lower).error().text, "解压后未找到 SKILL.md，技能包无效");
    const auto bad = home.tmp() / "bad.zip";
    // The bytes FF and FE occur nowhere in valid UTF-8, so the entry is found but reading it
    // fails.
    ASSERT_TRUE(write_zip_file(bad, std::vector<ZipEntry>{file("SKILL.md", "\xff\xfe")}));
    EXPECT_TRUE(preview_local_skill(bad).error().text.starts_with("读取 SKILL.md 失败"));
    EXPECT_TRUE(preview_local_skill(home.tmp() / "none.zip").error().text.starts_with("无法打开文件"));
}

}  // namespace
