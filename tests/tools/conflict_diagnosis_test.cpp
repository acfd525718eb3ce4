/*
 * Checks the report of every copy of a command-line tool on one machine. Each test builds fake
 * programs as shell scripts in a temporary root, points PATH at folders there, then compares the
 * order, source, version and default of the copies reported, and the JSON made from them.
 */
#include "tools/install/conflict_diagnosis.h"

#include "core/json.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

void write_program(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement; a script still open for
    // writing could fail to start with "text file busy".
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms(0755));
}

TEST(DiagnoseToolConflicts, ListsEveryCopyWithTheDefaultFirst)
{
    testing::TempHome home;
    const auto npm_dir = home.root() / "npm-global/bin";
    const auto python_dir = home.root() / "python3/bin";
    const auto tools = home.root() / "tools";
    write_program(npm_dir / "codex", "#!/bin/sh\necho 'codex-cli 0.5.0'\n");
    write_program(python_dir / "codex", "#!/bin/sh\nexit 1\n");
    write_program(tools / "bin/codex", "#!/bin/sh\necho 'codex 0.6.0' >&2\n");
    // The npm folder stands on PATH twice and is passed again as an extra folder below, yet its
    // copy must be listed once: four PATH and extra folders' worth of repeats still give three
    // items. The scripts need no system folder here, since `/bin/sh` is absolute and `echo` and
    // `exit` are built in.
    setenv("PATH", (npm_dir.string() + ":" + python_dir.string() + ":" + npm_dir.string()).c_str(), 1);

    const auto report = diagnose_tool_conflicts("codex", {tools / "bin", npm_dir}, tools);
    ASSERT_TRUE(report) << report.error().text;
    ASSERT_EQ(report->items.size(), 3u);
    EXPECT_TRUE(report->has_conflict);
    EXPECT_EQ(report->default_path, (npm_dir / "codex").string());
    const auto& [first, second, third] = std::tie(report->items[0], report->items[1], report->items[2]);
    EXPECT_EQ(first.source, "npm");
    EXPECT_TRUE(first.is_default && first.runnable);
    EXPECT_EQ(first.version, "codex-cli 0.5.0");
    EXPECT_EQ(second.source, "pip");
    EXPECT_FALSE(second.runnable);
    EXPECT_EQ(second.version, "无法运行");
    // The tools folder's copy, which the page installs, prints its version on standard error.
    EXPECT_EQ(third.path, (tools / "bin/codex").string());
    EXPECT_EQ(third.source, "npm");
    EXPECT_EQ(third.version, "codex 0.6.0");
    EXPECT_FALSE(third.is_default);

    // 31 is the length of the expected prefix, which ends just inside the first item.
    EXPECT_EQ(dump_json(to_json(*report)).substr(0, 31), R"({"has_conflict":true,"items":[{)");
}

TEST(DiagnoseToolConflicts, OneRunnableCopyOrNoneIsNoConflict)
{
    testing::TempHome home;
    setenv("PATH", (home.root() / "bin").c_str(), 1);
    auto report = diagnose_tool_conflicts("grok-build", {}, home.root());
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->has_conflict);
    EXPECT_TRUE(report->items.empty());
    EXPECT_EQ(dump_json(to_json(*report)), R"({"has_conflict":false,"items":[],"default_path":null})");

    // Exits with 0 but prints nothing, so the copy is listed with an unknown version.
    write_program(home.root() / "bin/grok", "#!/bin/sh\n");
    report = diagnose_tool_conflicts("grok-build", {}, home.root());
    ASSERT_EQ(report->items.size(), 1u);
    EXPECT_EQ(report->items[0].version, "未知");
    EXPECT_FALSE(report->has_conflict);
    // An id the diagnosis doesn't handle is an error, unlike a known tool with no copies, which
    // gives an empty report.
    EXPECT_EQ(diagnose_tool_conflicts("claude-desktop", {}, home.root()).error().text, "unknown tool");
}

}  // namespace
}  // namespace orvane::tools
