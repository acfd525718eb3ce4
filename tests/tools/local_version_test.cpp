/*
 * Checks how a tool's installed version is found: for Codex from package.json in the tools folder,
 * for Grok Build by running the program with --version. Tests that write files create the TempHome
 * first, because the paths they use are worked out from it. The last test skips the process and
 * hands version_from_output finished runs, so it can set invalid bytes, signals and time-outs
 * directly.
 */
#include "tools/detection/local_version.h"

#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// `manifest` is written as Codex's package.json in the tools folder (nullopt: no file at all).
struct ManifestCase {
    const char* name;
    std::optional<std::string> manifest;
    std::string expected;  // the version, or the start of the error text
    // Also picks the comparison: a version must equal expected, an error text need only start with
    // it, since a path or the parser's words may follow.
    bool ok;
};

class PackageVersion : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(PackageVersion, ReadsTheVersionFromTheToolsFolder)
{
    orvane::testing::TempHome home;
    const fs::path manifest = tools::npm_package_manifest(tools::tools_folder(), "@openai/codex");
    if (GetParam().manifest)
        orvane::testing::write_file(manifest, *GetParam().manifest);
    const auto version = tools::get_tool_local_version("codex");
    ASSERT_EQ(version.has_value(), GetParam().ok) << (version ? *version : version.error().text);
    if (version)
        EXPECT_EQ(*version, GetParam().expected);
    else
        EXPECT_TRUE(version.error().text.starts_with(GetParam().expected)) << version.error().text;
}

// Only a string counts as a version: the number 1 and an array at the top both answer that there
// is no version field, while text that is not JSON has its own error.
INSTANTIATE_TEST_SUITE_P(
    Manifests, PackageVersion,
    ::testing::Values(ManifestCase{"version", R"({"name":"@openai/codex","version":"0.46.0"})", "0.46.0", true},
                      ManifestCase{"missing", std::nullopt, "package.json 不存在: ", false},
                      ManifestCase{"version_is_number", R"({"version":1})", "package.json 无 version 字段", false},
                      ManifestCase{"not_an_object", R"(["0.46.0"])", "package.json 无 version 字段", false},
                      ManifestCase{"broken", R"({"version":)", "JSON 解析失败: ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageVersion, MissingFileNamesThePathInsideTheToolsFolder)
{
    orvane::testing::TempHome home;
    const auto version = tools::get_tool_local_version("codex");
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().text,
              "package.json 不存在: " + (home.data() / "Orvane/tools/lib/node_modules/@openai/codex/package.json").string());
}

TEST(PackageVersion, AFolderInPlaceOfTheFileIsAReadFailure)
{
    orvane::testing::TempHome home;
    // create_directories makes package.json itself a folder, so the path exists and the failure
    // comes from reading it rather than from a missing file.
    fs::create_directories(tools::npm_package_manifest(tools::tools_folder(), "@openai/codex"));
    const auto version = tools::get_tool_local_version("codex");
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().text, "读取失败: 是一个目录");
}

TEST(LocalVersion, UnknownToolsAndClaudeDesktopHaveNone)
{
    // "Codex" differs from a known id only in its capital, so ids are matched by case.
    for (const char* id : {"claude-desktop", "Codex", ""}) {
        const auto version = tools::get_tool_local_version(id);
        ASSERT_FALSE(version) << id;
        EXPECT_EQ(version.error().text, "unknown tool");
    }
}

// Grok Build has no package: its program on PATH is run with --version. `script` is its body.
struct ProbeCase {
    const char* name;
    const char* script;
    bool ok;
    std::string expected;  // the version or the whole error text
};

class VersionProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(VersionProbe, RunsTheProgramAndReadsItsOutput)
{
    orvane::testing::TempHome home;
    const fs::path bin = home.root() / "bin";
    // The script's folder comes first, so its grok wins over one in the system folders, which stay
    // on PATH for the commands a script may call.
    orvane::testing::ScopedVariable path("PATH", bin.string() + ":/usr/bin:/bin");
    orvane::testing::write_script(bin / "grok", GetParam().script);
    const auto version = tools::get_tool_local_version("grok-build");
    ASSERT_EQ(version.has_value(), GetParam().ok) << (version ? *version : version.error().text);
    EXPECT_EQ(version ? *version : version.error().text, GetParam().expected);
}

// With exit code 0 both streams are searched, so 7.8.9 on stderr is found after a stdout without a
// version. With another code only stderr counts: v4.5.6 there is accepted despite exit 1, but
// 1.2.3 on stdout with exit 2 yields the exit code as the error.
INSTANTIATE_TEST_SUITE_P(
    Outputs, VersionProbe,
    ::testing::Values(
        ProbeCase{"stdout", R"(test "$1" = --version && echo 'grok 1.2.3 (abc)')", true, "1.2.3"},
        ProbeCase{"stderr_and_exit_1", "echo 'grok v4.5.6' >&2; exit 1", true, "4.5.6"},
        ProbeCase{"nothing_and_exit_1", "exit 1", false, "grok --version 退出码: exit code: 1"},
        ProbeCase{"exit_1_ignores_stdout", "echo 1.2.3; exit 2", false, "grok --version 退出码: exit code: 2"},
        ProbeCase{"date_version", "echo 'build 2025-7-3'", true, "2025-7-3"},
        ProbeCase{"version_on_stderr_exit_0", "echo 'warming up'; echo 7.8.9 >&2", true, "7.8.9"},
        ProbeCase{"no_version", "echo '  hello  '", false, "无法解析版本号: hello "}),
    [](const auto& info) { return std::string(info.param.name); });

// Grok Build's installer puts it in ~/.grok/bin, which PATH need not hold.
TEST(VersionProbe, FindsGrokInItsOwnFolderOffPathAndSaysWhenItIsNowhere)
{
    orvane::testing::TempHome home;
    orvane::testing::ScopedVariable path("PATH", "/usr/bin:/bin");
    const auto missing = tools::get_tool_local_version("grok-build");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with("无法执行 grok --version: ")) << missing.error().text;

    // PATH stays as it was, so finding this program proves the lookup in the tool's own folder.
    orvane::testing::write_script(home.home() / ".grok/bin/grok", "echo 'grok 0.9.2'");
    EXPECT_EQ(tools::get_tool_local_version("grok-build").value_or("none"), "0.9.2");
}

TEST(VersionFromOutput, DecodesInvalidBytesAndReportsSignalsAndTimeOuts)
{
    CapturedRun run;
    run.status.code = 0;
    run.stdout_text = "\xFF\xFE tool";
    // Each invalid byte becomes one replacement character. The blank at the end is not in
    // stdout_text but belongs to the message, so the comparison needs it.
    EXPECT_EQ(tools::version_from_output("tool", run).error().text, "无法解析版本号: \uFFFD\uFFFD tool ");

    run.status = ExitStatus{-1, 9};
    EXPECT_EQ(tools::version_from_output("tool", run).error().text, "tool --version 退出码: signal: 9");

    // run still carries signal 9 from the step before, so this also shows that a time-out is
    // reported ahead of the signal.
    run.timed_out = true;
    EXPECT_EQ(tools::version_from_output("tool", run).error().text, "tool --version 超时");
}

}  // namespace
