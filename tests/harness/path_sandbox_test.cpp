#include "harness/permissions/path_sandbox.h"

#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace orvane::harness {
namespace {

namespace fs = std::filesystem;

// A working folder /…/srv/proj with a sibling /…/srv/proj2, links in and out, and a home folder
// outside it.
class Sandbox : public ::testing::Test {
protected:
    testing::TempHome home;
    fs::path srv = fs::canonical(home.root()) / "srv";
    fs::path work = srv / "proj";

    void SetUp() override
    {
        fs::create_directories(work / "sub");
        fs::create_directories(srv / "proj2");
        fs::create_directories(srv / "outside");
        std::ofstream(work / "sub" / "a.txt") << "a\n";
        fs::create_symlink(srv / "outside", work / "link_out");
        fs::create_symlink(work / "sub", work / "link_in");
        fs::create_symlink(srv / "outside" / "missing.txt", work / "dangling_out");
        fs::create_symlink(work / "sub" / "new.txt", work / "dangling_in");
    }
};

struct EscapeCase {
    const char* name;
    std::string requested;       // "{srv}" stands for the folder above the working folder
    std::optional<std::string> inside;  // the resolved target below the working folder, or refused
};
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class PathEscape : public Sandbox, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(PathEscape, StaysInsideTheWorkingFolder)
{
    auto requested = GetParam().requested;
    if (auto at = requested.find("{srv}"); at != std::string::npos)
        requested.replace(at, 5, srv.string());
    const auto resolved = resolve_sandboxed_path(work, requested);
    if (!GetParam().inside) {
        ASSERT_FALSE(resolved) << resolved->string();
        EXPECT_TRUE(resolved.error().text.starts_with(
            "路径越出沙箱（仅允许访问工作目录 " + work.string() + " 内），已拒绝: "))
            << resolved.error().text;
        return;
    }
    ASSERT_TRUE(resolved) << resolved.error().text;
    EXPECT_EQ(*resolved, GetParam().inside->empty() ? work : work / *GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathEscape,
    ::testing::Values(EscapeCase{"relative", "sub/a.txt", "sub/a.txt"},
                      EscapeCase{"blank_is_folder", "  ", ""},
                      EscapeCase{"dot_dot_inside", "sub/../sub/a.txt", "sub/a.txt"},
                      EscapeCase{"dot_dot_out", "sub/../../x", std::nullopt},
                      EscapeCase{"many_dot_dots", "../../../../../../etc/passwd", std::nullopt},
                      EscapeCase{"absolute_inside", "{srv}/proj/sub", "sub"},
                      EscapeCase{"the_folder_itself", "{srv}/proj", ""},
                      EscapeCase{"absolute_outside", "/etc/passwd", std::nullopt},
                      EscapeCase{"sibling_prefix", "{srv}/proj2/a.txt", std::nullopt},
                      EscapeCase{"new_file_in_new_folders", "new/deeper/a.txt", "new/deeper/a.txt"},
                      EscapeCase{"link_in", "link_in/a.txt", "sub/a.txt"},
                      EscapeCase{"link_out", "link_out/x.txt", std::nullopt},
                      EscapeCase{"dangling_link_out", "dangling_out", std::nullopt},
                      EscapeCase{"dangling_link_in", "dangling_in", "sub/new.txt"},
                      EscapeCase{"home_outside", "~/notes.txt", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sandbox, RefusalNamesTheLinksRealTarget)
{
    const auto refused = resolve_sandboxed_path(work, "link_out/x.txt");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.ends_with((srv / "outside" / "x.txt").string())) << refused.error().text;
}

TEST_F(Sandbox, HomeInsideTheFolderIsAccepted)
{
    const auto home_folder = fs::canonical(home.home());
    EXPECT_EQ(resolve_sandboxed_path(home_folder, "~/a/b.txt").value(), home_folder / "a" / "b.txt");
}

TEST_F(Sandbox, BackupKeepsTheOldTextBeforeAChange)
{
    EXPECT_EQ(backup_before_write(work, work / "sub" / "new.txt").value(), std::nullopt);
    EXPECT_FALSE(fs::exists(work / ".harness-backup"));

    const auto backup = backup_before_write(work, work / "sub" / "a.txt").value();
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->old_text, "a\n");
    EXPECT_EQ(backup->file.parent_path().parent_path().parent_path(), work / ".harness-backup");
    EXPECT_EQ(backup->file.filename(), "a.txt");
    EXPECT_EQ(backup->file.parent_path().filename(), "sub");
    EXPECT_EQ(backup->file.parent_path().parent_path().filename().string().size(), 18u);  // 20250314_093015042
    std::ifstream copy(backup->file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "a\n");

    std::ofstream(work / "binary.bin") << std::string("\xff\xfe", 2);
    const auto refused = backup_before_write(work, work / "binary.bin");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("读取原文件失败 " + (work / "binary.bin").string() + ": "));
}

TEST_F(Sandbox, WritesFollowNoLinkSwappedInAfterTheCheck)
{
    ASSERT_TRUE(write_inside_folder(work, work / "fresh" / "b.txt", "b"));
    EXPECT_TRUE(fs::exists(work / "fresh" / "b.txt"));
    // A folder replaced by a link to the outside after the check: the write does not go through.
    fs::remove_all(work / "fresh");
    fs::create_symlink(srv / "outside", work / "fresh");
    const auto written = write_inside_folder(work, work / "fresh" / "b.txt", "b");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().step, WriteStep::CreateFolders);
    EXPECT_FALSE(fs::exists(srv / "outside" / "b.txt"));
    // A file replaced by a link.
    fs::create_symlink(srv / "outside" / "c.txt", work / "c.txt");
    EXPECT_FALSE(write_inside_folder(work, work / "c.txt", "c"));
    EXPECT_FALSE(fs::exists(srv / "outside" / "c.txt"));
}

std::string lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += fmt::format("l{}\n", i);
    return text;
}

TEST(ChangeSummary, ListsEveryComparedLine)
{
    EXPECT_EQ(summarize_change("", ""), "（无变化）");
    EXPECT_EQ(summarize_change("a\nb\nc\n", "a\nb\nc"), "3 处变更:\n a\n b\n c");
    EXPECT_EQ(summarize_change("a\nb\nc\n", "a\r\nx\nc\n"), "4 处变更:\n a\n-b\n+x\n c");
    EXPECT_EQ(summarize_change(lines(301), "a\nb\n"), "（文件较大：旧 301 行 → 新 2 行，跳过详细 diff）");
    EXPECT_TRUE(summarize_change(lines(300), lines(300)).starts_with("300 处变更，显示前 250 行:\n l0\n"));
    const auto long_listing = summarize_change(lines(251), "");
    EXPECT_TRUE(long_listing.starts_with("251 处变更，显示前 250 行:\n-l0\n"));
    EXPECT_TRUE(long_listing.ends_with("\n-l249"));
}

TEST(InternalHost, RecognisesLocalAndPrivateTexts)
{
    for (const char* host : {"[::1]", "LOCALHOST", "api.localhost", "fe80::1", "10.0.0.5", "172.20.1.1", "127.0.0.1",
                             "192.168.1.1", "169.254.169.254", "100.64.0.1", "0.0.0.0", "fd00::1", "[fc00::2]"})
        EXPECT_TRUE(is_internal_host(host)) << host;
    for (const char* host : {"172.32.0.1", "192.169.0.1", "1.2.3", "example.com", "fdroid.org", "fcc.gov", "8.8.8.8",
                             "2001:db8::1"})
        EXPECT_FALSE(is_internal_host(host)) << host;
}

}  // namespace
}  // namespace orvane::harness
