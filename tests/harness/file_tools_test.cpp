#include "harness/tool_dispatch.h"

#include "chat/captured_events.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/permissions/path_sandbox.h"
#include "harness/permissions/permission_gate.h"
#include "support/eventually.h"
#include "support/small_pdf.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <future>
#include <unistd.h>

namespace orvane::harness {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class FileTools : public ::testing::Test {
protected:
    testing::TempHome home;
    db::Database database = db::open_app_database().value();
    fs::path work = fs::canonical(home.root()) / "proj";
    testing::CapturedEvents events;

    void SetUp() override
    {
        fs::create_directories(work / "src");
        ASSERT_TRUE(db::write_setting(database, "harness_workdir", work.string()));
        ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    }
    void put(const fs::path& relative, std::string_view text)
    {
        fs::create_directories((work / relative).parent_path());
        std::ofstream(work / relative, std::ios::binary) << text;
    }
    std::string content(const fs::path& relative)
    {
        std::ifstream in(work / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string run(std::string_view tool, const json& args) { return dispatch_plugin_tool(tool, nullptr, database, args); }
    std::vector<fs::path> backups()
    {
        std::vector<fs::path> found;
        if (fs::exists(work / ".harness-backup"))
            for (const auto& entry : fs::recursive_directory_iterator(work / ".harness-backup"))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
        return found;
    }
};

// read_file's window: each row an offset/limit and the header and lines it shows.
struct ReadCase {
    const char* name;
    std::string text;
    json args;
    std::string expected;  // after "[<path> "
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadWindow : public FileTools, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadWindow, ShowsTheNumberedLines)
{
    put("f.txt", GetParam().text);
    auto args = GetParam().args;
    args["path"] = "f.txt";
    EXPECT_EQ(run("read_file", args), fmt::format("[{} {}", (work / "f.txt").string(), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadWindow,
    ::testing::Values(
        ReadCase{"empty_file", "", json::object(), "共 0 行，显示第 1-0 行]\n"},
        ReadCase{"whole_crlf", "a\r\nb\r\n", json::object(), "共 2 行，显示第 1-2 行]\n     1 | a\n     2 | b"},
        ReadCase{"range", "a\nb\nc\nd", {{"offset", 2}, {"limit", 2}}, "共 4 行，显示第 2-3 行]\n     2 | b\n     3 | c"},
        ReadCase{"offset_zero_is_first", "a\nb", {{"offset", 0}, {"limit", 1}}, "共 2 行，显示第 1-1 行]\n     1 | a"},
        ReadCase{"offset_past_end", "a\nb", {{"offset", 9}}, "共 2 行，offset 9 已超过最后一行，没有可显示的内容；请用 1 到 2 之间的 offset]"},
        ReadCase{"offset_just_past_end", "a\nb\n", {{"offset", 3}, {"limit", 5}}, "共 2 行，offset 3 已超过最后一行，没有可显示的内容；请用 1 到 2 之间的 offset]"},
        ReadCase{"limit_zero", "a\nb", {{"limit", 0}}, "共 2 行，显示第 1-0 行]\n"},
        ReadCase{"huge_limit", "a\nb", {{"offset", 2}, {"limit", 18446744073709551615ull}}, "共 2 行，显示第 2-2 行]\n     2 | b"},
        ReadCase{"string_offset_ignored", "a\nb", {{"offset", "2"}, {"limit", 1.0}}, "共 2 行，显示第 1-2 行]\n     1 | a\n     2 | b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTools, LongReadIsCutAtACharacterWithANote)
{
    put("big.txt", std::string(40000, 'x'));
    const auto shown = run("read_file", {{"path", "big.txt"}});
    EXPECT_THAT(shown, HasSubstr("\n\n... [输出已截断，共 40009 字符，显示前 30000 字符]"));
    EXPECT_EQ(run("read_file", {{"path", "missing.txt"}}).rfind("读取失败 " + (work / "missing.txt").string() + ": ", 0), 0u);
    EXPECT_THAT(run("read_file", {{"path", "../outside.txt"}}), StartsWith("路径越出沙箱"));
}

// A PDF or Word file is read as its text; a broken one fails with the reader's reason; other bytes
// that are not UTF-8 keep the plain refusal.
TEST_F(FileTools, DocumentsAreReadAsTheirText)
{
    const auto fixtures = orvane::testing::source_dir() / "tests/memory/fixtures";
    fs::copy_file(fixtures / "pages.pdf", work / "报告.PDF");
    fs::copy_file(fixtures / "doc.docx", work / "说明.docx");
    EXPECT_THAT(run("read_file", {{"path", "报告.PDF"}}), HasSubstr(" | 第一页的中文内容。"));
    EXPECT_THAT(run("read_file", {{"path", "说明.docx"}, {"offset", 3}, {"limit", 1}}),
                HasSubstr("显示第 3-3 行]\n     3 | 第二段包含 \"引号\" 以及 a & b。"));
    put("broken.docx", "\xff not a zip");
    EXPECT_THAT(run("read_file", {{"path", "broken.docx"}}),
                StartsWith(fmt::format("读取失败 {}: ZIP 解析失败", (work / "broken.docx").string())));
    put("blob.bin", "\xff\xfe");
    EXPECT_EQ(run("read_file", {{"path", "blob.bin"}}),
              fmt::format("读取失败 {}: stream did not contain valid UTF-8", (work / "blob.bin").string()));
}

// A PDF of 2,000 pages is paged through past what an attachment holds (its first 8,000 bytes,
// some hundred pages): the tool reads documents under a bound of its own.
TEST_F(FileTools, ALongPdfCanBeReadToItsLastPage)
{
    std::vector<std::string> pages;
    for (int n = 1; n <= 2000; ++n)
        pages.push_back(fmt::format("Page {} of the long report", n));
    put("long.pdf", orvane::testing::make_pdf(pages));
    // Each page is its line and the empty line after it.
    const auto header = fmt::format("[{} 共 4000 行，", (work / "long.pdf").string());
    EXPECT_EQ(run("read_file", {{"path", "long.pdf"}, {"offset", 2999}, {"limit", 1}}),
              header + "显示第 2999-2999 行]\n  2999 | Page 1500 of the long report");
    EXPECT_THAT(run("read_file", {{"path", "long.pdf"}, {"offset", 3999}}), HasSubstr("  3999 | Page 2000 of the long report"));
    EXPECT_EQ(run("read_file", {{"path", "long.pdf"}, {"offset", 4001}}),
              header + "offset 4001 已超过最后一行，没有可显示的内容；请用 1 到 4000 之间的 offset]");

    // The file replaced by a shorter one is read anew.
    put("long.pdf", orvane::testing::make_pdf({"Page 1 of the new report"}));
    EXPECT_EQ(run("read_file", {{"path", "long.pdf"}}),
              fmt::format("[{} 共 2 行，显示第 1-2 行]\n     1 | Page 1 of the new report\n     2 | ", (work / "long.pdf").string()));
}

// A named pipe nobody writes to: opened for reading as a file, it would hold the tool forever.
TEST_F(FileTools, ANamedPipeIsNotReadAsAFile)
{
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
    for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
             {"read_file", {{"path", "pipe"}}},
             {"edit_file", {{"path", "pipe"}, {"old_string", "a"}, {"new_string", "b"}}},
             {"write_file", {{"path", "pipe"}, {"content", "x"}}}}) {
        auto answer = std::async(std::launch::async, [&, tool = tool, args = args] { return run(tool, args); });
        if (answer.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << tool << " waited on the pipe";
            // Each end opened and closed again lets a blocked open or read go on, so the test ends.
            while (answer.wait_for(100ms) != std::future_status::ready) {
                const int reader = ::open((work / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
                ::close(::open((work / "pipe").c_str(), O_WRONLY | O_NONBLOCK));
                ::close(reader);
            }
        }
        EXPECT_THAT(answer.get(), HasSubstr("不是普通文件")) << tool;
    }
}

TEST_F(FileTools, AFileTooLargeToHoldIsRefusedUnread)
{
    put("huge.log", "");
    fs::resize_file(work / "huge.log", max_text_file_bytes + 1);  // sparse: nothing is written
    const std::string refusal = fmt::format("文件过大（{} 字节，上限 64 MiB）", max_text_file_bytes + 1);
    EXPECT_EQ(run("read_file", {{"path", "huge.log"}}), fmt::format("读取失败 {}: {}", (work / "huge.log").string(), refusal));
    EXPECT_THAT(run("edit_file", {{"path", "huge.log"}, {"old_string", "a"}, {"new_string", "b"}}), HasSubstr(refusal));
    EXPECT_THAT(run("write_file", {{"path", "huge.log"}, {"content", "x"}}), HasSubstr(refusal));
    EXPECT_EQ(fs::file_size(work / "huge.log"), max_text_file_bytes + 1);
}

TEST_F(FileTools, WriteBacksUpTheOldFileAndShowsTheDiff)
{
    put("src/main.rs", "a\nb\nc\n");
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "ask"));
    auto writing = std::async(std::launch::async, [&] {
        return run("write_file", {{"path", "src/main.rs"}, {"content", "a\nx\nc\n"}});
    });
    ASSERT_TRUE(testing::eventually(5s, [&] { return !events.named("permission_request").empty(); }));
    const auto request = events.named("permission_request")[0];
    EXPECT_EQ(request["tool"], "write_file");
    EXPECT_EQ(request["diff"], "4 处变更:\n a\n-b\n+x\n c");
    ASSERT_EQ(backups().size(), 1u) << "the backup is made before the user is asked";
    EXPECT_EQ(request["backup"], backups()[0].string());
    EXPECT_THAT(request["summary"].get<std::string>(), StartsWith("写入文件 " + (work / "src/main.rs").string() + "（6 字节），原文件已备份到 "));
    EXPECT_EQ(backups()[0].filename(), "main.rs");
    EXPECT_EQ(backups()[0].parent_path().filename(), "src");
    ASSERT_TRUE(resolve_permission(request["id"].get<std::string>(), true, "main"));
    EXPECT_THAT(writing.get(), StartsWith("已写入 " + (work / "src/main.rs").string() + "（6 字节）；原文件备份于 "));
    EXPECT_EQ(content("src/main.rs"), "a\nx\nc\n");
    std::ifstream copy(backups()[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "a\nb\nc\n");
}

TEST_F(FileTools, RefusedWriteKeepsTheFileAndTheBackup)
{
    put("keep.txt", "old");
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "ask"));
    auto writing = std::async(std::launch::async, [&] { return run("write_file", {{"path", "keep.txt"}, {"content", "new"}}); });
    ASSERT_TRUE(testing::eventually(5s, [&] { return !events.named("permission_request").empty(); }));
    ASSERT_TRUE(resolve_permission(events.named("permission_request")[0]["id"].get<std::string>(), false, "main"));
    EXPECT_EQ(writing.get(), "用户拒绝了本次写文件操作。");
    EXPECT_EQ(content("keep.txt"), "old");
    EXPECT_EQ(backups().size(), 1u);
}

TEST_F(FileTools, NewFileInMissingFoldersIsCreated)
{
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "ask"));
    auto writing = std::async(std::launch::async, [&] { return run("write_file", {{"path", "new/deeper/a.txt"}, {"content", "hi"}}); });
    ASSERT_TRUE(testing::eventually(5s, [&] { return !events.named("permission_request").empty(); }));
    const auto request = events.named("permission_request")[0];
    EXPECT_EQ(request["diff"], "（新文件）");
    EXPECT_EQ(request["backup"], "");
    ASSERT_TRUE(resolve_permission(request["id"].get<std::string>(), true, "main"));
    EXPECT_EQ(writing.get(), "已写入 " + (work / "new/deeper/a.txt").string() + "（2 字节）");
    EXPECT_EQ(content("new/deeper/a.txt"), "hi");
    EXPECT_FALSE(fs::exists(work / ".harness-backup"));
}

TEST_F(FileTools, WriteThroughALinkOutIsRefused)
{
    fs::create_directories(home.root() / "outside");
    fs::create_symlink(home.root() / "outside", work / "out");
    EXPECT_THAT(run("write_file", {{"path", "out/x.txt"}, {"content", "x"}}), StartsWith("路径越出沙箱"));
    EXPECT_FALSE(fs::exists(home.root() / "outside" / "x.txt"));
}

TEST_F(FileTools, DeniedWritesAreRefusedWithoutAsking)
{
    ASSERT_TRUE(db::write_setting(database, "capability_deny", R"(["fs.write","fs.read"])"));
    put("a.txt", "a");
    EXPECT_EQ(run("write_file", {{"path", "a.txt"}, {"content", "b"}}), "用户拒绝了本次写文件操作。");
    EXPECT_EQ(run("edit_file", {{"path", "a.txt"}, {"old_string", "a"}, {"new_string", "b"}}), "用户拒绝了本次编辑操作。");
    EXPECT_THAT(run("read_file", {{"path", "a.txt"}}), StartsWith("用户拒绝了"));
    EXPECT_EQ(content("a.txt"), "a");
    EXPECT_TRUE(events.named("permission_request").empty());
}

TEST_F(FileTools, EditNeedsOneExactMatch)
{
    put("e.txt", "one two two\n");
    const auto path = (work / "e.txt").string();
    EXPECT_EQ(run("edit_file", {{"path", "e.txt"}, {"old_string", ""}}), "old_string 不能为空。");
    EXPECT_EQ(run("edit_file", {{"path", "e.txt"}, {"old_string", "three"}, {"new_string", "x"}}),
              "未在 " + path + " 中找到 old_string，请先 read_file 确认内容。");
    EXPECT_EQ(run("edit_file", {{"path", "e.txt"}, {"old_string", "two"}, {"new_string", "x"}}),
              "old_string 在 " + path + " 中出现 2 次，不唯一。请扩大上下文使其唯一。");
    EXPECT_TRUE(backups().empty());
    EXPECT_THAT(run("edit_file", {{"path", "e.txt"}, {"old_string", "one "}}), StartsWith("已编辑 " + path + "（1 处替换）；原文件备份于 "));
    EXPECT_EQ(content("e.txt"), "two two\n");
}

TEST_F(FileTools, ListShowsKindsAndSizes)
{
    put("d/f.txt", "12345");
    fs::create_directories(work / "d" / "inner");
    fs::create_symlink(work / "d" / "inner", work / "d" / "link");
    auto listing = run("list_dir", {{"path", "d"}});
    EXPECT_THAT(listing, StartsWith(fmt::format("[{} 共 3 项]\n", (work / "d").string())));
    EXPECT_THAT(listing, HasSubstr("FILE          5  f.txt"));
    EXPECT_THAT(listing, HasSubstr("DIR           0  inner"));
    EXPECT_THAT(listing, HasSubstr("FILE "));
    EXPECT_THAT(listing, HasSubstr("  link"));
    fs::create_directories(work / "empty");
    EXPECT_EQ(run("list_dir", {{"path", "empty"}}), fmt::format("[{} 为空目录]", (work / "empty").string()));
    EXPECT_THAT(run("list_dir", {{"path", "nope"}}), StartsWith("读取目录失败 "));
}

TEST_F(FileTools, GrepFindsLinesAndSkipsWhatItShould)
{
    put("src/lib.rs", "fn main() {}\n  let x = 1;  \n");
    put("src/lib.rs.orig", "fn old() {}\n");
    put("src/lib.RS", "fn upper() {}\n");
    put("src/empty.rs", "");
    put("src/bin.rs", std::string("fn \xff\n", 5));
    put("src/big.rs", "fn big\n" + std::string(1'000'001, 'x'));
    put("node_modules/m.rs", "fn hidden() {}\n");
    put(".git/g.rs", "fn hidden() {}\n");
    put("target", "fn hidden() {}\n");
    ASSERT_EQ(::mkfifo((work / "src" / "pipe.rs").c_str(), 0600), 0);  // read, it would hold the walk forever
    const auto found = run("grep_files", {{"pattern", "^fn|let"}, {"glob", "*.rs"}});
    EXPECT_THAT(found, StartsWith("3 个匹配（上限 50）:\n"));
    EXPECT_THAT(found, HasSubstr((work / "src/lib.rs").string() + ":1: fn main() {}"));
    EXPECT_THAT(found, HasSubstr((work / "src/lib.rs").string() + ":2: let x = 1;"));
    EXPECT_THAT(found, HasSubstr((work / "src/lib.rs.orig").string() + ":1: fn old() {}"));
    EXPECT_THAT(found, Not(HasSubstr("hidden")));
    EXPECT_THAT(run("grep_files", {{"pattern", "fn"}, {"glob", "*"}}), StartsWith("在 " + work.string() + " 下未匹配到"));
    EXPECT_EQ(run("grep_files", {{"pattern", ""}}), "pattern 不能为空。");
    EXPECT_THAT(run("grep_files", {{"pattern", "("}}), StartsWith("正则表达式无效: "));
    EXPECT_THAT(run("grep_files", {{"pattern", "(?i)FN UPPER"}}), HasSubstr("lib.RS:1: fn upper() {}"));
}

// The walk hands out a link only where read_file would read it: a link to a key outside the folder
// (directly, through another link, or in a subfolder) is neither searched nor listed, and a link to
// a file inside still is.
TEST_F(FileTools, GrepAndFindFollowNoLinkOutOfTheFolder)
{
    const fs::path outside = home.root() / "ssh";
    fs::create_directories(outside);
    std::ofstream(outside / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret-key-material\n";
    fs::create_symlink(outside / "id_ed25519", work / "deploy_key");
    fs::create_symlink(outside / "id_ed25519", work / "src" / "nested_key");
    fs::create_symlink("deploy_key", work / "chained_key");
    fs::create_symlink(home.root() / "missing", work / "dangling_key");
    put("src/real.txt", "inside-text\n");
    fs::create_symlink("src/real.txt", work / "inner_link.txt");

    const auto found = run("grep_files", {{"pattern", "."}});
    EXPECT_THAT(found, Not(HasSubstr("secret-key-material")));
    EXPECT_THAT(found, Not(HasSubstr("PRIVATE KEY")));
    EXPECT_THAT(found, HasSubstr((work / "src/real.txt").string() + ":1: inside-text"));
    EXPECT_THAT(found, HasSubstr((work / "inner_link.txt").string() + ":1: inside-text"));
    EXPECT_THAT(run("read_file", {{"path", "deploy_key"}}), StartsWith("路径越出沙箱"));

    const auto listed = run("find_files", {{"query", "key"}});
    EXPECT_THAT(listed, StartsWith("在 " + work.string() + " 下未找到文件名包含 \"key\" 的文件"));
    EXPECT_THAT(run("find_files", {{"query", "inner_link"}}), HasSubstr((work / "inner_link.txt").string() + "（12 字节）"));
}

TEST_F(FileTools, GrepStopsAtFiftyLines)
{
    std::string many;
    for (int i = 0; i < 80; ++i)
        many += "hit\n";
    put("many.txt", many);
    const auto found = run("grep_files", {{"pattern", "hit"}});
    EXPECT_THAT(found, StartsWith("50 个匹配（上限 50）:\n"));
    EXPECT_THAT(found, HasSubstr("many.txt:50: hit"));
    EXPECT_THAT(found, Not(HasSubstr("many.txt:51:")));
}

TEST_F(FileTools, FindMatchesNamesBlindToCaseAndStopsAtTheWalkLimit)
{
    put("docs/readme.md", "x");
    put("Readme.txt", "xy");
    put("dist/README", "x");
    const auto found = run("find_files", {{"query", "  README "}});
    EXPECT_THAT(found, StartsWith("找到 2 个（上限 100）:\n"));
    EXPECT_THAT(found, HasSubstr((work / "Readme.txt").string() + "（2 字节）"));
    EXPECT_EQ(run("find_files", {{"query", " "}}), "query 不能为空。");

    for (int i = 0; i < 5100; ++i)
        std::ofstream(work / "src" / fmt::format("f{}", i));
    EXPECT_EQ(run("find_files", {{"query", "nothing-like-it"}}),
              "在 " + work.string() + " 下未找到文件名包含 \"nothing-like-it\" 的文件（扫描约 5000 个文件）");
}

}  // namespace
}  // namespace orvane::harness
