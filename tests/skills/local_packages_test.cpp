#include "skills/packages/local_packages.h"

#include "core/files/zip_archive.h"
#include "core/process/child_process.h"
#include "skills/library/installed_skills.h"
#include "skills/packages/skill_export.h"
#include "skills/packages/skill_package.h"
#include "skills/packages/skill_preview.h"
#include "support/file_text.h"
#include "support/peak_memory.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Names that would climb out of the skill folder are skipped, not cleaned into some other place
// inside it, and the answer counts them with the links left out.
TEST_F(LocalPackages, NamesThatWouldLeaveTheSkillFolderAreSkippedAndCounted)
{
    const auto file = package("unsafe.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# x\n"},
                                             {"../../notes.txt", ZipEntryKind::File, 0644, "n"},
                                             {"/etc/absolute.txt", ZipEntryKind::File, 0644, "a"},
                                             {"C:\\win\\drive.txt", ZipEntryKind::File, 0644, "d"},
                                             {"pkg/../../x/slip1.txt", ZipEntryKind::File, 0644, "s"},
                                             {"a\\b.txt", ZipEntryKind::File, 0644, "b"},
                                             {"./c.txt", ZipEntryKind::File, 0644, "c"},
                                             {"link", ZipEntryKind::Symlink, 0777, "/etc/passwd"},
                                             {"tool", ZipEntryKind::File, 04777, "t"}});
    EXPECT_EQ(install_local_skill(file, "safe").value(), "技能 'safe' 安装成功（已跳过 5 个条目：路径不安全、链接或在技能目录之外）");
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(skill("safe")))
        written.push_back(fs::relative(entry.path(), skill("safe")).string());
    std::ranges::sort(written);
    EXPECT_EQ(written, (std::vector<std::string>{"SKILL.md", "a", "a/b.txt", "c.txt", "tool"}));
    EXPECT_EQ(fs::status(skill("safe") / "tool").permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(m_home.data() / "notes.txt"));
    EXPECT_FALSE(fs::exists(m_home.app_data() / "x"));

    EXPECT_EQ(upload_skill_local(file, "saved").value(), "技能 'saved' 已保存到本地 skills 目录（已跳过 5 个条目：路径不安全、链接或在技能目录之外）");
    EXPECT_EQ(install_local_skill(package("plain.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# y\n"}}), "plain").value(),
              "技能 'plain' 安装成功");
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> files;
    std::string prefix;
};
class PackageLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PackageLayout, TheSkillFolderIsTheTopOrTheOneFolderHoldingSkillMd)
{
    std::vector<ZipEntry> entries;
    for (const auto& name : GetParam().files)
        entries.push_back({name, name.ends_with('/') ? ZipEntryKind::Directory : ZipEntryKind::File, 0644, ""});
    EXPECT_EQ(package_prefix(entries), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageLayout,
    ::testing::Values(
        LayoutCase{"wrapper", {"w/", "w/SKILL.md", "w/x/y"}, "w"},
        LayoutCase{"finder", {"my/", "my/SKILL.md", "my/.DS_Store", "__MACOSX/", "__MACOSX/my/._SKILL.md", ".DS_Store"}, "my"},
        LayoutCase{"readme_beside", {"README.md", "my/SKILL.md", "my/run.py", "LICENSE"}, "my"},
        LayoutCase{"backslashes", {"my\\SKILL.md", "my\\scripts\\run.py"}, "my"},
        LayoutCase{"skill_md_at_the_top", {"scripts/run.py", "SKILL.md", "my/SKILL.md"}, ""},
        LayoutCase{"two_holders", {"a/SKILL.md", "b/SKILL.md"}, ""},
        LayoutCase{"deep_skill_md_in_a_wrapper", {"w/sub/SKILL.md", "w/notes.txt"}, "w"},
        LayoutCase{"no_skill_md_no_wrapper", {"a/x", "b/y"}, ""},
        LayoutCase{"unsafe_names_do_not_count", {"../SKILL.md", "/x/SKILL.md", "my/SKILL.md"}, "my"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalPackages, TheWrapperFolderIsStrippedOnlyAsAWholeComponent)
{
    EXPECT_EQ(entry_target("my-skill-2/a.txt", ""), fs::path("my-skill-2/a.txt"));
    EXPECT_EQ(entry_target("my-skill-2/a.txt", "my-skill"), std::nullopt);  // outside the skill folder
    EXPECT_EQ(entry_target("my-skill\\sub\\a.txt", "my-skill"), fs::path("sub/a.txt"));
    EXPECT_EQ(entry_target("my-skill/", "my-skill"), std::nullopt);
    EXPECT_EQ(entry_target("my-skill/.DS_Store", "my-skill"), std::nullopt);
}

// Packages as macOS Finder and as hand-made archives come: the `zip` program over a folder that
// holds Finder's bookkeeping, and Python's zipfile with a README beside the skill's folder. The
// preview reads the SKILL.md the install puts at the skill folder's top, and the install keeps
// none of the bookkeeping.
TEST_F(LocalPackages, FinderAndReadmePackagesPreviewAndInstallAlike)
{
    const auto source = m_home.tmp() / "finder";
    fs::create_directories(source / "天气/scripts");
    fs::create_directories(source / "__MACOSX/天气");
    std::ofstream(source / "天气/SKILL.md") << "# 天气查询\n\n查询城市天气\n";
    std::ofstream(source / "天气/scripts/run.sh") << "#!/bin/sh\n";
    std::ofstream(source / "天气/.DS_Store") << "Bud1";
    std::ofstream(source / "__MACOSX/天气/._SKILL.md") << "\x00\x05\x16\x07";
    std::ofstream(source / ".DS_Store") << "Bud1";
    run({"zip", "-qr", (m_home.tmp() / "finder.zip").string(), "天气", "__MACOSX", ".DS_Store"}, source);
    run({"/usr/bin/python3", "-c",
         "import zipfile\n"
         "with zipfile.ZipFile('../readme.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('README.md', '# Read me first\\n')\n"
         "    z.write('天气/SKILL.md')\n"
         "    z.write('天气/scripts/run.sh')\n"},
        source);

    for (const char* name : {"finder", "readme"}) {
        SCOPED_TRACE(name);
        const auto zip = m_home.tmp() / (std::string(name) + ".zip");
        const auto preview = preview_local_skill(zip).value();
        EXPECT_EQ(preview.name, "天气查询");
        EXPECT_EQ(preview.description, "查询城市天气");
        // The README beside the skill's folder is left out, and counted.
        const std::string note = name == std::string("readme") ? "（已跳过 1 个条目：路径不安全、链接或在技能目录之外）" : "";
        EXPECT_EQ(install_local_skill(zip, name).value(), fmt::format("技能 '{}' 安装成功{}", name, note));
        std::vector<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(skill(name)))
            written.push_back(fs::relative(entry.path(), skill(name)).string());
        std::ranges::sort(written);
        EXPECT_EQ(written, (std::vector<std::string>{"SKILL.md", "scripts", "scripts/run.sh"}));
        const auto saved = std::string(name) + "-saved";
        ASSERT_TRUE(upload_skill_local(zip, saved));
        EXPECT_EQ(read_file(skill(saved) / "SKILL.md"), "# 天气查询\n\n查询城市天气\n");
    }
}

// Packages whose SKILL.md is not where an install puts it at the skill folder's top, and one with
// two copies: the preview refuses exactly where the install does, with its text, and otherwise
// shows the SKILL.md the install writes.
struct AgreementCase {
    const char* name;
    std::vector<ZipEntry> entries;
    std::optional<std::string> readme;  // what both read, or none when both refuse
};
class PreviewAndInstall : public LocalPackages, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(PreviewAndInstall, ReadOnePackageAlike)
{
    const auto& param = GetParam();
    const auto zip = package(std::string(param.name) + ".zip", param.entries);
    const auto preview = preview_local_skill(zip);
    const auto installed = install_local_skill(zip, param.name);
    if (!param.readme) {
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, "解压后未找到 SKILL.md，技能包无效");
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error().text, installed.error().text);
        EXPECT_FALSE(fs::exists(skill(param.name)));
        return;
    }
    ASSERT_TRUE(preview) << preview.error().text;
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file(skill(param.name) / "SKILL.md"), *param.readme);
    EXPECT_EQ("# " + preview->name + "\n", *param.readme);
}

ZipEntry text_entry(std::string name, std::string text)
{
    return {std::move(name), ZipEntryKind::File, 0644, std::move(text)};
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PreviewAndInstall,
    ::testing::Values(
        AgreementCase{"two_folders_deep", {text_entry("w/sub/SKILL.md", "# 深层\n"), text_entry("w/notes.txt", "n")}, {}},
        AgreementCase{"two_top_folders", {text_entry("a/SKILL.md", "# A\n"), text_entry("b/SKILL.md", "# B\n")}, {}},
        AgreementCase{"skill_md_is_a_link",
                      {{"pkg/SKILL.md", ZipEntryKind::Symlink, 0777, "README.md"}, text_entry("pkg/README.md", "# R\n")},
                      {}},
        AgreementCase{"only_finder_bookkeeping", {text_entry("__MACOSX/pkg/._SKILL.md", "# x\n"), text_entry("pkg/run.py", "")}, {}},
        AgreementCase{"another_name", {text_entry("pkg/MY_SKILL.md", "# Mine\n")}, {}},
        AgreementCase{"two_copies", {text_entry("SKILL.md", "# First\n"), text_entry("SKILL.md", "# Second\n")}, "# Second\n"},
        AgreementCase{"two_spellings", {text_entry("pkg/SKILL.md", "# Slash\n"), text_entry("pkg\\SKILL.md", "# Backslash\n"),
                                        text_entry("pkg/run.py", "")},
                      "# Backslash\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Links and the files beside the skill's folder are left out and counted with the unsafe names;
// Finder's bookkeeping and folder entries are not counted.
TEST_F(LocalPackages, LinksAndFilesOutsideTheSkillFolderAreCounted)
{
    const auto file = package("assets.zip", {{"pkg/", ZipEntryKind::Directory, 0755, ""},
                                             text_entry("pkg/SKILL.md", "# 图标\n"),
                                             text_entry("pkg/run.py", "print(1)\n"),
                                             {"pkg/logo", ZipEntryKind::Symlink, 0777, "../assets/logo.txt"},
                                             {"assets/", ZipEntryKind::Directory, 0755, ""},
                                             text_entry("assets/logo.txt", "logo"),
                                             text_entry("__MACOSX/pkg/._run.py", "x")});
    EXPECT_EQ(install_local_skill(file, "icons").value(), "技能 'icons' 安装成功（已跳过 2 个条目：路径不安全、链接或在技能目录之外）");
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(skill("icons")))
        written.push_back(fs::relative(entry.path(), skill("icons")).string());
    std::ranges::sort(written);
    EXPECT_EQ(written, (std::vector<std::string>{"SKILL.md", "run.py"}));
}

// Explorer on Chinese Windows stores names in GBK without the UTF-8 flag: they install and export
// under their own names. Python's zipfile writes ASCII stand-ins; the test puts the GBK bytes there.
TEST_F(LocalPackages, NamesFromChineseWindowsInstallAndExportUnderTheirNames)
{
    const auto zip = m_home.tmp() / "gbk.zip";
    run({"/usr/bin/python3", "-c",
         "import zipfile, io, sys\n"
         "names = ['中文技能\\\\SKILL.md'.encode('gbk'), '中文技能\\\\说明.txt'.encode('gbk')]\n"
         "b = io.BytesIO()\n"
         "with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('a' * len(names[0]), '# 中文\\n')\n"
         "    z.writestr('b' * len(names[1]), '说明')\n"
         "data = b.getvalue()\n"
         "for stand_in, name in zip('ab', names): data = data.replace(stand_in.encode() * len(name), name)\n"
         "open(sys.argv[1], 'wb').write(data)\n",
         zip.string()},
        m_home.tmp());
    EXPECT_EQ(preview_local_skill(zip).value().name, "中文");
    ASSERT_TRUE(install_local_skill(zip, "zh"));
    EXPECT_EQ(read_file(skill("zh") / "说明.txt"), "说明");
    // A file whose name is GBK on disk (as an older version installed such a package) is exported
    // under its name too.
    std::ofstream(skill("zh") / std::string("\xC3\xFB\xB3\xC6.txt")) << "名称";  // "名称" in GBK
    const auto exported = m_home.tmp() / "zh.zip";
    ASSERT_TRUE(export_skill_zip("zh", exported));
    const auto entries = read_zip_file(exported).value();
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{"SKILL.md", "说明.txt", "名称.txt"}));
    const auto download = skill_zip_bytes("zh").value();
    std::set<std::string> downloaded;
    const auto download_entries = read_zip_bytes(download.bytes).value();
    for (const auto& entry : download_entries)
        downloaded.insert(entry.name);
    EXPECT_EQ(downloaded, names);
}

TEST_F(LocalPackages, AFailedOrRefusedPackageLeavesTheInstalledSkillAsItWas)
{
    ASSERT_TRUE(install_local_skill(package("good.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "old"}}), "s"));
    // A name longer than any file system takes cannot be created: the unpacking fails half-way.
    const auto broken = package("broken.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "new"},
                                               {"a", ZipEntryKind::File, 0644, "1"},
                                               {std::string(300, 'n'), ZipEntryKind::File, 0644, "2"}});
    auto failed = reinstall_skill_local("s", broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("创建文件失败")) << failed.error().text;
    EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "old");
    // "a" is a file, so "a/b" cannot be created: refused before anything is written.
    const auto conflict = package("conflict.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "new"},
                                                   {"a", ZipEntryKind::File, 0644, "1"},
                                                   {"a/b", ZipEntryKind::File, 0644, "2"}});
    EXPECT_EQ(reinstall_skill_local("s", conflict).error().text, "技能包内的 a 既是文件又是目录，技能包无效");
    EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "old");

    std::ofstream(m_home.tmp() / "page.zip") << "<html>502</html>";
    EXPECT_EQ(reinstall_skill_local("s", m_home.tmp() / "page.zip").error().text, "无效的 ZIP 文件: 不是 ZIP 文件");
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

// A damaged package is refused in the user's words, naming why: Python's zipfile writes it, and
// the test cuts it short or changes a byte of an entry's data.
TEST_F(LocalPackages, DamagedPackagesAreRefusedWithTheirReason)
{
    run({"/usr/bin/python3", "-c",
         "import zipfile\n"
         "def write(name, method):\n"
         "    with zipfile.ZipFile(name, 'w', method) as z:\n"
         "        z.writestr('SKILL.md', '# s\\n' + 'a' * 5000)\n"
         "        z.writestr('b.txt', 'b' * 5000)\n"
         "    return open(name, 'rb').read()\n"
         "deflated = write('whole.zip', zipfile.ZIP_DEFLATED)\n"
         "stored = bytearray(write('stored.zip', zipfile.ZIP_STORED))\n"
         "second = deflated.find(b'PK\\x03\\x04', 4)\n"
         "open('between.zip', 'wb').write(deflated[:second])\n"
         "open('inside.zip', 'wb').write(deflated[:second + 40])\n"
         "stored[stored.find(b'aaaa')] ^= 1\n"
         "open('checksum.zip', 'wb').write(stored)\n"
         "data = bytearray(deflated)\n"
         "data[data.find(b'SKILL.md') + 12] ^= 0x55\n"
         "open('damaged.zip', 'wb').write(data)\n"
         "open('page.zip', 'w').write('<html>502</html>')\n"},
        m_home.tmp());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"between", "无效的 ZIP 文件: 文件不完整（被截断）"},  // cut where the next entry begins
        {"inside", "无效的 ZIP 文件: 文件不完整（被截断）"},
        {"checksum", "无效的 ZIP 文件: 校验和错误，文件已损坏"},
        {"damaged", "无效的 ZIP 文件: 文件已损坏"},
        {"page", "无效的 ZIP 文件: 不是 ZIP 文件"},
    };
    for (const auto& [name, refusal] : cases) {
        SCOPED_TRACE(name);
        const auto zip = m_home.tmp() / (name + ".zip");
        EXPECT_EQ(install_local_skill(zip, name).error().text, refusal);
        EXPECT_EQ(upload_skill_local(zip, name).error().text, refusal);
        EXPECT_FALSE(fs::exists(skill(name)));
    }
    ASSERT_TRUE(install_local_skill(m_home.tmp() / "whole.zip", "whole"));
}

// A damaged entry beside SKILL.md refuses the install, and so the preview, which reads the package
// through as the install does, with the same text; nothing is written.
TEST_F(LocalPackages, ThePreviewRefusesADamagedEntryAsTheInstallDoes)
{
    run({"/usr/bin/python3", "-c",
         "import zipfile\n"
         "with zipfile.ZipFile('other.zip', 'w', zipfile.ZIP_STORED) as z:\n"
         "    z.writestr('pkg/SKILL.md', '# 只读说明\\n\\n预览只解压这一项\\n')\n"
         "    z.writestr('pkg/data.bin', 'd' * 100000)\n"
         "data = bytearray(open('other.zip', 'rb').read())\n"
         "data[data.find(b'dddd')] ^= 1\n"
         "open('other.zip', 'wb').write(data)\n"},
        m_home.tmp());
    const auto zip = m_home.tmp() / "other.zip";
    EXPECT_EQ(preview_local_skill(zip).error().text, "无效的 ZIP 文件: 校验和错误，文件已损坏");
    EXPECT_EQ(install_local_skill(zip, "other").error().text, "无效的 ZIP 文件: 校验和错误，文件已损坏");
    EXPECT_FALSE(fs::exists(skill("other")));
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

// A new skill's name is shown in lists and handed to tools as a folder name: a line feed or a
// bidirectional override misleads the reader, a trailing blank makes a second skill that looks like
// the first, and a leading "-" reads as an option. An existing skill of such a name stays usable.
TEST_F(LocalPackages, ANewSkillNeedsAPlainName)
{
    const auto file = package("x.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "x"}});
    ASSERT_TRUE(install_local_skill(file, "same"));
    for (const std::string& slug : std::initializer_list<std::string>{"line\nfeed", "evil\u202etxt.md", "same ", " same", "same\u3000", "-rf",
                                   "zero\u200bwidth", "tab\there", "bad\xff"}) {
        SCOPED_TRACE(slug);
        const auto installed = install_local_skill(file, slug);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().text.starts_with("无效的技能 slug: '")) << installed.error().text;
        EXPECT_EQ(installed.error().text.find('\n'), std::string::npos);
        EXPECT_EQ(installed.error().text.find("\u202e"), std::string::npos);
        EXPECT_FALSE(upload_skill_local(file, slug));
    }
    EXPECT_NE(install_local_skill(file, "evil\u202etxt.md").error().text.find("\\u{202E}"), std::string::npos);
    std::vector<std::string> slugs;
    const auto installed = get_installed_skills().value();
    for (const auto& listed : installed)
        slugs.push_back(listed.slug);
    EXPECT_EQ(slugs, std::vector<std::string>{"same"});
    // Names of other scripts and inner hyphens are plain names.
    EXPECT_TRUE(install_local_skill(file, "数据-分析_v2.1"));

    fs::create_directories(skill("-old"));
    { std::ofstream(skill("-old") / "SKILL.md") << "# old\n"; }
    EXPECT_TRUE(reinstall_skill_local("-old", file));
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

// A file in the skill's folder past what an install unpacks (here sparse, so nothing is written)
// is refused before it is read, by the export as by the download: the archive is built in memory.
TEST_F(LocalPackages, AnExportRefusesAFilePastWhatAnInstallUnpacksUnread)
{
    ASSERT_TRUE(install_local_skill(package("big.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# 大\n"}}), "big"));
    std::ofstream(skill("big") / "data.bin").close();
    fs::resize_file(skill("big") / "data.bin", ZipLimits{}.max_total_bytes + 1);
    const auto exported = m_home.tmp() / "big-export.zip";
    EXPECT_EQ(export_skill_zip("big", exported).error().text, "技能文件过大（超过 256 MB），无法打包");
    EXPECT_FALSE(fs::exists(exported));
    EXPECT_EQ(skill_zip_bytes("big").error().text, "技能文件过大（超过 256 MB），无法打包");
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
              fmt::format("技能 'linked' 已导出到 {}（已略过 4 个指向技能目录之外或已失效的链接）", exported.string()));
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

// A link inside the skill folder whose target is gone packs nothing: the export leaves it out and
// counts it instead of failing on it.
TEST_F(LocalPackages, ADanglingLinkIsLeftOutAndCounted)
{
    ASSERT_TRUE(install_local_skill(package("d.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# d\n"}}), "d"));
    fs::create_symlink("gone.txt", skill("d") / "dangling");
    fs::create_directories(skill("d") / "lib");
    fs::create_symlink("../missing/dir", skill("d") / "lib" / "dangling-dir");
    const auto exported = m_home.tmp() / "d-out.zip";
    EXPECT_EQ(export_skill_zip("d", exported).value(),
              fmt::format("技能 'd' 已导出到 {}（已略过 2 个指向技能目录之外或已失效的链接）", exported.string()));
    const auto entries = read_zip_file(exported).value();
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{"SKILL.md", "lib/"}));
    EXPECT_EQ(skill_zip_bytes("d").value().left_out_links, 2);
}

// Files past what an upload takes back are refused by their summed sizes, before any is read and
// packed (sparse here: 150 MB to read, nothing written).
TEST_F(LocalPackages, ADownloadPastWhatAnUploadTakesIsRefusedUnread)
{
    ASSERT_TRUE(install_local_skill(package("wide.zip", {{"SKILL.md", ZipEntryKind::File, 0644, "# wide\n"}}), "wide"));
    std::ofstream(skill("wide") / "a.bin") << "a";
    std::ofstream(skill("wide") / "photo.bin").close();
    fs::resize_file(skill("wide") / "photo.bin", 150ull << 20);
    const orvane::testing::PeakMemory peak;
    EXPECT_EQ(skill_zip_bytes("wide").error().text, "技能包过大（超过 32 MB），无法下载，请在桌面窗口中导出");
    EXPECT_LT(peak.growth(), 16u << 20);
    // Within it, the skill still downloads.
    fs::resize_file(skill("wide") / "photo.bin", 1u << 20);
    EXPECT_TRUE(skill_zip_bytes("wide"));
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
