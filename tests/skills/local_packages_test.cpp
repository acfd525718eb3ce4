#include "skills/packages/local_packages.h"

#include "core/files/zip_archive.h"
#include "core/process/child_process.h"
#include "skills/library/installed_skills.h"
#include "skills/packages/skill_export.h"
#include "skills/packages/skill_package.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

namespace {

using namespace orvane;
using namespace orvane::skills;
namespace fs = std::filesystem;

using orvane::testing::read_file;

class LocalPackages : public ::testing::Test {
protected:
    orvane::testing::TempHome m_home;

    fs::path package(const std::string& name, const std::vector<ZipEntry>& entries)
    {
        const auto file = m_home.tmp() / name;
        EXPECT_TRUE(write_zip_file(file, entries));
        return file;
    }
    fs::path skill(std::string_view slug) { return skills_dir() / slug; }
    void run(std::vector<std::string> argv, const fs::path& dir)
    {
        SpawnOptions options;
        options.argv = std::move(argv);
        options.working_directory = dir;
        auto done = run_captured(options);
        ASSERT_TRUE(done && done->status.success()) << (done ? done->stderr_text : done.error().detail);
    }
};

TEST_F(LocalPackages, InstallsPackagesOfOtherMakersWithEachCompressionMethod)
{
    const auto source = m_home.tmp() / "src";
    fs::create_directories(source / "my-skill/scripts");
    std::ofstream(source / "my-skill/SKILL.md") << "# My Skill\n\nDoes things\n";
    std::ofstream(source / "my-skill/scripts/run.sh") << "#!/bin/sh\n";
    fs::permissions(source / "my-skill/scripts/run.sh", fs::perms(0777));
    run({"zip", "-qr", (m_home.tmp() / "infozip.zip").string(), "my-skill"}, source);
    run({"/usr/bin/python3", "-c",
         "import zipfile, os\n"
         "for name, method in [('stored', 0), ('deflate', 8), ('bzip2', 12), ('lzma', 14)]:\n"
         "    with zipfile.ZipFile('../' + name + '.zip', 'w', method) as z:\n"
         "        for root, dirs, files in os.walk('my-skill'):\n"
         "            for f in files: z.write(os.path.join(root, f))\n"},
        source);

    for (const char* name : {"infozip", "stored", "deflate", "bzip2", "lzma"}) {
        SCOPED_TRACE(name);
        auto installed = install_local_skill(m_home.tmp() / (std::string(name) + ".zip"), name);
        ASSERT_TRUE(installed) << installed.error().text;
        EXPECT_EQ(*installed, fmt::format("技能 '{}' 安装成功", name));
        EXPECT_EQ(read_file(skill(name) / "SKILL.md"), "# My Skill\n\nDoes things\n");
        EXPECT_EQ(fs::status(skill(name) / "scripts/run.sh").permissions() & fs::perms(0777), fs::perms(0755));
    }
    const auto listed = get_installed_skills().value();
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].slug, "bzip2");
    EXPECT_FALSE(listed[0].saved_only);
}

TEST_F(LocalPackages, NamesNeverLeaveTheSkillFolder)
{
    const auto file = package("unsafe.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# x\n"},
                                             {"../../notes.txt", ZipEntryKind::File, 0644, "n"},
                                             {"/etc/absolute.txt", ZipEntryKind::File, 0644, "a"},
                                             {"C:\\win\\drive.txt", ZipEntryKind::File, 0644, "d"},
                                             {"a\\b.txt", ZipEntryKind::File, 0644, "b"},
                                             {"link", ZipEntryKind::Symlink, 0777, "/etc/passwd"},
                                             {"tool", ZipEntryKind::File, 04777, "t"}});
    ASSERT_TRUE(install_local_skill(file, "safe"));
    EXPECT_EQ(read_file(skill("safe") / "notes.txt"), "n");
    EXPECT_EQ(read_file(skill("safe") / "etc/absolute.txt"), "a");
    EXPECT_EQ(read_file(skill("safe") / "win/drive.txt"), "d");
    EXPECT_EQ(read_file(skill("safe") / "a/b.txt"), "b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(skill("safe") / "link")));
    EXPECT_EQ(fs::status(skill("safe") / "tool").permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(m_home.data() / "notes.txt"));
}

TEST_F(LocalPackages, TheWrapperFolderIsStrippedOnlyAsAWholeComponent)
{
    EXPECT_EQ(entry_target("my-skill-2/a.txt", "my-skill"), fs::path("my-skill-2/a.txt"));
    EXPECT_EQ(entry_target("my-skill\\sub\\a.txt", "my-skill"), fs::path("sub/a.txt"));
    EXPECT_EQ(entry_target("my-skill/", "my-skill"), std::nullopt);
    // Files outside the first file's folder mean there is no wrapper.
    EXPECT_EQ(package_prefix(std::vector<ZipEntry>{{"scripts/run.py", ZipEntryKind::File, 0644, ""},
                                                   {"SKILL.md", ZipEntryKind::File, 0644, ""}}),
              "");
    EXPECT_EQ(package_prefix(std::vector<ZipEntry>{{"w/", ZipEntryKind::Directory, 0755, ""},
                                                   {"w/SKILL.md", ZipEntryKind::File, 0644, ""},
                                                   {"w/x/y", ZipEntryKind::File, 0644, ""}}),
              "w");
}

TEST_F(LocalPackages, AFailedOrRefusedPackageLeavesTheInstalledSkillAsItWas)
{
    ASSERT_TRUE(install_local_skill(package("good.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "old"}}), "s"));
    // "a" is a file, so "a/b" cannot be created: the unpacking fails half-way.
    const auto broken = package("broken.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "new"},
                                               {"a", ZipEntryKind::File, 0644, "1"},
                                               {"a/b", ZipEntryKind::File, 0644, "2"}});
    auto failed = reinstall_skill_local("s", broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("创建父目录失败")) << failed.error().text;
    EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "old");

    std::ofstream(m_home.tmp() / "page.zip") << "<html>502</html>";
    EXPECT_TRUE(reinstall_skill_local("s", m_home.tmp() / "page.zip").error().text.starts_with("无效的 ZIP 文件"));
    EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "old");
    EXPECT_FALSE(install_local_skill(m_home.tmp() / "page.zip", "t"));
    EXPECT_FALSE(fs::exists(skill("t")));

    EXPECT_EQ(install_local_skill(m_home.tmp() / "missing.zip", "s").error().text,
              "技能 's' 已存在，请先卸载或换一个 slug");
    const auto no_readme = package("plain.zip", {{"notes.txt", ZipEntryKind::File, 0644, "x"}});
    EXPECT_EQ(install_local_skill(no_readme, "u").error().text, "解压后未找到 SKILL.md，技能包无效");
    EXPECT_FALSE(fs::exists(skill("u")));
    // Nothing of the staging is left where skills are listed.
    EXPECT_EQ(get_installed_skills().value().size(), 1u);
}

TEST_F(LocalPackages, SavedOnlyThenInstalled)
{
    const auto file = package("w.zip", {{"w/SKILL.md", ZipEntryKind::File, 0644, "# W\n"}});
    EXPECT_EQ(upload_skill_local(file, "w").value(), "技能 'w' 已保存到本地 skills 目录");
    EXPECT_TRUE(get_installed_skills().value().at(0).saved_only);
    EXPECT_EQ(install_saved_skill("w").value(), "技能 'w' 安装成功");
    EXPECT_FALSE(get_installed_skills().value().at(0).saved_only);
    EXPECT_EQ(install_saved_skill("nope").error().text, "技能 'nope' 不存在");

    ASSERT_TRUE(upload_skill_local(package("e.zip", {}), "empty"));
    EXPECT_EQ(install_saved_skill("empty").error().text, "技能 'empty' 缺少 SKILL.md，无法安装");
}

TEST_F(LocalPackages, UnusableSlugsTouchNothing)
{
    const auto file = package("x.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "x"}});
    fs::create_directories(m_home.app_data() / "keep");
    for (const char* slug : {"", ".", "..", "a/b", "..\\x", "c:d"}) {
        SCOPED_TRACE(slug);
        EXPECT_FALSE(install_local_skill(file, slug));
        EXPECT_FALSE(reinstall_skill_local(slug, file));
        EXPECT_EQ(uninstall_skill(slug).error().text, fmt::format("Skill '{}' 未安装", slug));
        EXPECT_FALSE(export_skill_zip(slug, m_home.tmp() / "out.zip"));
        EXPECT_FALSE(skill_zip_bytes(slug));
    }
    EXPECT_TRUE(fs::exists(m_home.app_data() / "keep"));
    EXPECT_FALSE(fs::exists(m_home.tmp() / "out.zip"));
}

TEST_F(LocalPackages, AnExportedSkillInstallsBackAsTheSameSkill)
{
    const auto file = package("orig.zip", {{"orig/scripts/run.py", ZipEntryKind::File, 0755, "print(1)\n"},
                                           {"orig/SKILL.md", ZipEntryKind::File, 0644, "# 原版\n"},
                                           {"orig/empty/", ZipEntryKind::Directory, 0755, ""}});
    ASSERT_TRUE(install_local_skill(file, "orig"));
    fs::create_directory_symlink(".", skill("orig") / "loop");  // a loop export must not follow forever

    const auto exported = m_home.tmp() / "exported.zip";
    EXPECT_EQ(export_skill_zip("orig", exported).value(), fmt::format("技能 'orig' 已导出到 {}", exported.string()));
    const auto entries = read_zip_file(exported).value();
    for (const auto& entry : entries)
        EXPECT_FALSE(entry.name.starts_with("orig")) << entry.name;

    // The bytes a browser tab downloads hold the same archive.
    const auto downloaded = read_zip_bytes(skill_zip_bytes("orig").value().bytes).value();
    ASSERT_EQ(downloaded.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(std::tie(downloaded[i].name, downloaded[i].bytes, downloaded[i].mode),
                  std::tie(entries[i].name, entries[i].bytes, entries[i].mode));

    ASSERT_TRUE(install_local_skill(exported, "copy"));
    EXPECT_EQ(read_file(skill("copy") / "SKILL.md"), "# 原版\n");
    EXPECT_EQ(read_file(skill("copy") / "scripts/run.py"), "print(1)\n");
    EXPECT_EQ(fs::status(skill("copy") / "scripts/run.py").permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_directory(skill("copy") / "empty"));

    EXPECT_EQ(uninstall_skill("orig").value(), "已卸载: orig");
    EXPECT_EQ(uninstall_skill("orig").error().text, "Skill 'orig' 未安装");
    EXPECT_EQ(export_skill_zip("orig", exported).error().text, "技能 'orig' 未安装");
    EXPECT_EQ(skill_zip_bytes("orig").error().text, "技能 'orig' 未安装");
    EXPECT_TRUE(export_skill_zip("copy", m_home.tmp() / "no/such/dir/x.zip").error().text.starts_with("创建文件失败"));
}

// Links that lead out of the skill folder (a secret file, a folder elsewhere, "..", one below a
// folder of the skill) are left out and counted; links inside it are packed as before.
TEST_F(LocalPackages, AnExportLeavesOutLinksThatLeadOutOfTheSkillFolder)
{
    ASSERT_TRUE(install_local_skill(package("linked.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# linked\n"},
                                                           {"docs/guide.md", ZipEntryKind::File, 0644, "guide\n"}}),
                                    "linked"));
    ASSERT_TRUE(install_local_skill(package("other.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "other-skill-bytes\n"}}), "other"));
    const auto outside = m_home.root() / "outside";
    fs::create_directories(outside / "many");
    std::ofstream(outside / "secret.txt") << "SECRET-BYTES\n";
    for (int i = 0; i < 3; ++i)
        std::ofstream(outside / "many" / fmt::format("f{}.txt", i)) << "SECRET-BYTES\n";
    const auto folder = skill("linked");
    fs::create_symlink(outside / "secret.txt", folder / "secret");
    fs::create_directory_symlink(outside / "many", folder / "elsewhere");
    fs::create_directory_symlink("..", folder / "up");
    fs::create_directories(folder / "lib");
    fs::create_symlink(outside / "secret.txt", folder / "lib" / "sneaky");
    fs::create_symlink("SKILL.md", folder / "readme");           // inside: packed
    fs::create_directory_symlink("docs", folder / "docs-link");  // inside: packed

    const auto exported = m_home.tmp() / "linked.zip";
    EXPECT_EQ(export_skill_zip("linked", exported).value(),
              fmt::format("技能 'linked' 已导出到 {}（已略过 4 个指向技能目录之外的链接）", exported.string()));
    const auto entries = read_zip_file(exported).value();
    std::set<std::string> names;
    for (const auto& entry : entries) {
        names.insert(entry.name);
        EXPECT_EQ(entry.bytes.find("SECRET-BYTES"), std::string::npos) << entry.name;
        EXPECT_EQ(entry.bytes.find("other-skill-bytes"), std::string::npos) << entry.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"SKILL.md", "docs/", "docs/guide.md", "lib/", "readme", "docs-link/",
                                            "docs-link/guide.md"}));

    const auto downloaded = skill_zip_bytes("linked").value();
    EXPECT_EQ(downloaded.left_out_links, 4);
    EXPECT_EQ(read_zip_bytes(downloaded.bytes).value().size(), entries.size());
}

TEST_F(LocalPackages, ADownloadStopsBeforeReadingPastWhatAnInstallUnpacks)
{
    ASSERT_TRUE(install_local_skill(package("big.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# big\n"}}), "big"));
    // Sparse: nothing to write here, 300 MB to read for an export that reads it.
    std::ofstream(skill("big") / "huge.bin").close();
    fs::resize_file(skill("big") / "huge.bin", 300ull << 20);
    EXPECT_EQ(skill_zip_bytes("big").error().text, "技能文件过大（超过 256 MB），无法打包");
}

}  // namespace
