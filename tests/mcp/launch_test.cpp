/*
 * Follows a configured server row on its way to a started process: its command line is split, a
 * package name is picked from the arguments, variables are expanded, and an installed npm package
 * is resolved to a script that node runs. The string functions are tested on literal input alone.
 * The other tests share a fixture with its own home, where they write package folders, install
 * from a local registry, or build a transport and then read the logs it left. Environment
 * variables belong to the whole process, so tests that set or unset one do so just before the call
 * that reads it.
 */
#include "mcp/launch.h"

#include "core/task_runtime.h"
#include "mcp/startup_log.h"
#include "mcp/stdio_transport.h"
#include "mcp_test_home.h"
#include "peers/broken_registry.h"
#include "support/eventually.h"
#include "support/local_registry.h"
#include "support/process_state.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::mcp;
using orvane::testing::McpTestHome;
using Args = std::vector<std::string>;

// One row of the table below. GoogleTest makes name part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct SplitCase {
    const char* name;
    const char* text;
    ProgramLine line;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, ProgramAndArguments)
{
    EXPECT_EQ(split_command_line(GetParam().text), GetParam().line);
}

// Either quote character flips one shared quoting state, which the apostrophe case shows. In "it's
// b" the double quote opens, the apostrophe closes, and so the blank after "its" splits. The
// second double quote then opens again, which keeps the blank in "b c" up to the end of the text.
// Text of blanks alone has no token and comes back whole as the program.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLine,
    testing::Values(SplitCase{"plain", "npx -y @scope/server-x /data", {"npx", {"-y", "@scope/server-x", "/data"}}},
                    SplitCase{"quoted_program_keeps_blanks", "\"/opt/my tools/srv\"  --stdio", {"/opt/my tools/srv", {"--stdio"}}},
                    SplitCase{"apostrophe_ends_double_quotes", "a \"it's b\" c", {"a", {"its", "b c"}}},
                    SplitCase{"tabs_and_newlines_split", "a\tb\nc", {"a", {"b", "c"}}},
                    SplitCase{"empty_quotes_give_no_token", "a \"\" b", {"a", {"b"}}},
                    SplitCase{"blank_is_the_program", "   ", {"   ", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NpmPackageFromArgs, TakesTheFirstScopedOrOwnerName)
{
    struct Case {
        Args arguments;
        std::optional<std::string> package;
    };
    // A package needs exactly one slash with a name on both sides, and blanks around it are
    // trimmed. Paths, drive letters, URLs and flags are passed over rather than ending the search:
    // in the last row "a/b/c" has one slash too many and "--flag/x" is a flag, so "owner/name" is
    // taken.
    const Case cases[] = {
        {{"-y", " @scope/server-x ", "other/pkg"}, "@scope/server-x"},
        {{"some-server"}, std::nullopt},                // no "/": never a package
        {{"./local/x", "../up/x", "/abs/x"}, std::nullopt},
        {{"C:\\data", "http://host/x"}, std::nullopt},
        {{"@scope/"}, std::nullopt},
        {{"a/b/c", "--flag/x", "owner/name"}, "owner/name"},
    };
    // The failure message reads the first argument, so no case may have an empty list.
    for (const auto& c : cases)
        EXPECT_EQ(npm_package_from_args(c.arguments), c.package) << c.arguments.front();
}

TEST(ExpandEnvVars, SetNamesOnlyAndNoRescan)
{
    ::setenv("ORVANE_T_DIR", "/home/u", 1);
    ::setenv("ORVANE_T_LOOP", "%ORVANE_T_DIR%", 1);
    ::unsetenv("ORVANE_T_UNSET");
    EXPECT_EQ(expand_env_vars("%ORVANE_T_DIR%/data"), "/home/u/data");
    EXPECT_EQ(expand_env_vars("%ORVANE_T_UNSET%/x"), "%ORVANE_T_UNSET%/x");
    // Percent signs that enclose no set variable stay as written, the empty pair in "100%%"
    // included.
    EXPECT_EQ(expand_env_vars("100%% and 5%"), "100%% and 5%");
    // The value put in is itself a reference to a set variable. It must come out unexpanded,
    // otherwise a variable that names itself could expand without end.
    EXPECT_EQ(expand_env_vars("%ORVANE_T_LOOP%"), "%ORVANE_T_DIR%");
}

// The fallback to HOME applies only while USERPROFILE is unset; once it has a value, that value
// wins. The last line unsets it again so that later tests in this process don't inherit
// "/profile".
TEST(ExpandEnvVars, AnUnsetUserProfileIsTheHomeFolder)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    ::unsetenv("USERPROFILE");
    EXPECT_EQ(expand_env_vars("%USERPROFILE%/docs"), std::string(home) + "/docs");
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(expand_env_vars("%USERPROFILE%"), "/profile");
    ::unsetenv("USERPROFILE");
}

TEST(ExpandEnvVars, TheLogWritesValuesBackAsTheirNames)
{
    ::setenv("ORVANE_T_KEY", "sk-123", 1);
    ::unsetenv("ORVANE_T_UNSET");
    const Args written = {"--key=%ORVANE_T_KEY%", "%ORVANE_T_UNSET%%ORVANE_T_KEY%", "sk-123x"};
    Args launched = {"/pkg/server.js"};
    for (const auto& argument : written)
        launched.push_back(expand_env_vars(argument));
    // The launched list has a script path in front that was never written, so the two lists don't
    // match up by position. Names are put back wherever a variable's value occurs: even "sk-123x",
    // which was written out literally, becomes "%ORVANE_T_KEY%x". The unset variable was never
    // expanded and stays as it was.
    EXPECT_EQ(with_variables_unexpanded(launched, written),
              (Args{"/pkg/server.js", "--key=%ORVANE_T_KEY%", "%ORVANE_T_UNSET%%ORVANE_T_KEY%", "%ORVANE_T_KEY%x"}));
}

TEST(DropYesFlags, OnlyTheShortForms)
{
    EXPECT_EQ(drop_yes_flags({"-y", "@s/p", "-Y", "--yes", "--flag"}), (Args{"@s/p", "--yes", "--flag"}));
}

// GoogleTest builds a new fixture for each test, so each one starts with its own McpTestHome.
class Resolution : public testing::Test {
protected:
    McpTestHome home;
};

TEST_F(Resolution, InstalledPackageRunsItsOwnScriptThroughNode)
{
    // The package name selects the script and is not passed on, "-Y" is dropped, and "%HOME%" is
    // expanded. That leaves the script path and one argument for node.
    auto line = resolve_npm_package_bin("npx", {"@modelcontextprotocol/server-everything", "%HOME%", "-Y"});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->program, "node");
    EXPECT_EQ(line->arguments,
              (Args{(npm_global_package_dir("@modelcontextprotocol/server-everything") / "dist/index.js").string(),
                    home.home.home().string()}));
    EXPECT_FALSE(resolve_npm_package_bin("server", {"@modelcontextprotocol/server-everything"}));  // not a runner
    EXPECT_FALSE(resolve_npm_package_bin("npx", {"@modelcontextprotocol/not-installed"}));
}

TEST_F(Resolution, BinObjectWithoutAMatchingNameTakesTheSmallestName)
{
    const fs::path folder = npm_global_package_dir("@acme/tool");
    fs::create_directories(folder / "bin");
    // Neither key equals "tool", the package's name without its scope, so the choice falls to sort
    // order: "beta" comes before "zeta" although it is written second.
    std::ofstream(folder / "package.json") << R"({"bin": {"zeta": "bin/z.js", "beta": "bin/b.js"}})";
    std::ofstream(folder / "bin/b.js") << "";
    auto line = resolve_npm_package_bin("npx", {"-y", "@acme/tool"});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->arguments, (Args{(folder / "bin/b.js").string()}));
}

// An installation nobody waits for any more ends with the program: the runtime's shutdown at exit
// ends npm, which here waits for a tarball that never comes. Shutting the runtime down ends it for
// the whole process, so that happens in a child process of its own.
TEST_F(Resolution, AnInstallationEndsWhenTheProgramExits)
{
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child doesn't begin with a copy of a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends_with_the_program = [] {
        orvane::testing::BrokenRegistry registry(orvane::testing::BrokenRegistry::Tarball::Stalled, "@orvane-test/never-installed");
        std::atomic<bool> returned = false;
        std::thread installing([&] {
            (void)ensure_npm_package("@orvane-test/never-installed", {.registry = registry.url()});
            returned = true;
        });
        // Shutdown must meet an installation that is under way. Without this wait it could come
        // before npm starts, and the test would show nothing about ending it.
        const bool npm_ran = orvane::testing::eventually(60s, [] {
            return !orvane::testing::npm_installs_of("@orvane-test/never-installed").empty();
        });
        orvane::TaskRuntime::shared().shutdown();
        // Both halves are needed: the call has to come back to its waiting thread, and the npm
        // process itself has to be gone.
        const bool ended = orvane::testing::eventually(20s, [&] {
            return returned && orvane::testing::npm_installs_of("@orvane-test/never-installed").empty();
        });
        installing.join();
        // The exit code is the only result the parent sees, and _Exit delivers it without running
        // the exit handlers or static destructors of the child.
        std::_Exit(npm_ran && ended ? 0 : 1);
    };
    EXPECT_EXIT(ends_with_the_program(), testing::ExitedWithCode(0), "") << "npm outlived the program's exit";
}

// A package folder that an interrupted installation left (package.json, but not the file it
// starts from) is not installed, so the next start installs it again instead of failing for ever.
TEST_F(Resolution, APackageWithoutItsEntryFileIsNotInstalled)
{
    struct Case {
        const char* manifest;
        const char* file;  // written beside it, or none
        bool installed;
    };
    // The entry file comes from "bin", then "main", and is "index.js" when the manifest names
    // neither. A manifest that can't be parsed counts as not installed even with "index.js"
    // present.
    const Case cases[] = {
        {R"({"bin": {"tool": "dist/cli.js"}})", nullptr, false},
        {R"({"bin": {"tool": "dist/cli.js"}})", "dist/cli.js", true},
        {R"({"bin": "cli.js"})", nullptr, false},
        {R"({"main": "lib/index.js"})", nullptr, false},
        {R"({"main": "lib/index.js"})", "lib/index.js", true},
        {R"({"name": "x"})", "index.js", true},
        {R"({"name": "x"})", nullptr, false},
        {"not json", "index.js", false},
    };
    orvane::db::McpServer row;
    row.id = "half";
    row.transport = "stdio";
    row.command = "npx";
    row.args = R"(["-y", "@orvane-test/half"])";
    const fs::path folder = mcp_npm_prefix() / "lib/node_modules/@orvane-test/half";
    for (const auto& c : cases) {
        // Cleared for each case, or a file written for an earlier one, such as "dist/cli.js",
        // could make a later one look installed.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "package.json") << c.manifest;
        if (c.file) {
            fs::create_directories((folder / c.file).parent_path());
            std::ofstream(folder / c.file) << "";
        }
        EXPECT_EQ(installed_package_dir("@orvane-test/half").has_value(), c.installed) << c.manifest << " " << (c.file ? c.file : "-");
        EXPECT_EQ(package_to_install(row).has_value(), !c.installed) << c.manifest;
    }
}

// A server's package goes into the program's own npm folder, never into npm's global one, and is
// run from there.
TEST_F(Resolution, APackageIsInstalledIntoTheProgramsOwnFolder)
{
    orvane::testing::LocalRegistry registry;
    registry.publish(orvane::testing::write_fixture_package(home.home.root() / "pkg", "@orvane-fixture/mcp-tool", "1.0.0"));
    ::setenv("npm_config_registry", registry.url().c_str(), 1);
    ::setenv("npm_config_userconfig", registry.npmrc().c_str(), 1);
    orvane::db::McpServer row;
    row.id = "tool";
    row.transport = "stdio";
    row.command = "npx";
    row.args = R"(["-y", "@orvane-fixture/mcp-tool"])";
    EXPECT_EQ(package_to_install(row), "@orvane-fixture/mcp-tool");

    // No registry is passed here, so npm takes it from the variables set above; they must stay set
    // until this call returns.
    ASSERT_TRUE(ensure_npm_package("@orvane-fixture/mcp-tool"));
    ::unsetenv("npm_config_registry");
    ::unsetenv("npm_config_userconfig");
    const fs::path own = mcp_npm_prefix() / "lib/node_modules/@orvane-fixture/mcp-tool";
    EXPECT_TRUE(fs::exists(own / "package.json"));
    EXPECT_FALSE(fs::exists(npm_global_package_dir("@orvane-fixture/mcp-tool")));
    EXPECT_EQ(installed_package_dir("@orvane-fixture/mcp-tool"), own);
    EXPECT_FALSE(package_to_install(row));
    const auto line = resolve_npm_package_bin("npx", {"-y", "@orvane-fixture/mcp-tool"});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->arguments.at(0), (own / "cli.js").string());
    EXPECT_FALSE(fs::exists(mcp_npm_prefix() / ".staging/@orvane-fixture+mcp-tool")) << "the staging folder stayed";
}

TEST_F(Resolution, LaunchFailuresAreNamed)
{
    orvane::db::McpServer row;
    row.id = "srv";
    auto missing = build_stdio(row);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "MCP server 'srv' 缺少 command");

    // A blank command counts as given, so it gets past the check for a missing one. Splitting
    // yields the blanks as the program name, and the failure comes only when the process is
    // created.
    row.command = "   ";
    auto blank = build_stdio(row);
    ASSERT_FALSE(blank);
    EXPECT_TRUE(blank.error().text.starts_with("MCP 子进程创建失败: ")) << blank.error().text;
}

TEST_F(Resolution, LogsArePrivateAndHoldNoEnvironmentValue)
{
    orvane::db::McpServer row;
    // Used unchanged in a file name, this id would lead out of the log folder. Its slash becomes
    // an underscore, which gives the name "mcp_stderr..._evil.log" expected below.
    row.id = "../evil";
    row.command = "npx -y @modelcontextprotocol/server-everything";
    row.args = R"(["stdio", "--key=%ORVANE_TEST_KEY%"])";
    row.env = R"({"API_TOKEN": "secret-value-123", "COUNT": 3})";
    ::setenv("ORVANE_TEST_KEY", "secret-env-456", 1);
    // The variable is expanded during this call, so it can be unset right afterwards.
    auto transport = build_stdio(row);
    ::unsetenv("ORVANE_TEST_KEY");
    ASSERT_TRUE(transport) << transport.error().text;
    (*transport)->close();

    const fs::path startup = home.home.app_data() / "mcp_startup.log";
    std::stringstream text;
    text << std::ifstream(startup).rdbuf();
    EXPECT_NE(text.str().find("RESOLVED direct ../evil: prog=node"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("secret-value-123"), std::string::npos);
    EXPECT_EQ(text.str().find("secret-env-456"), std::string::npos);
    // The argument must still be in the log under its variable's name; leaving it out altogether
    // would also have passed the two checks above.
    EXPECT_NE(text.str().find(R"("--key=%ORVANE_TEST_KEY%")"), std::string::npos) << text.str();

    const fs::path stderr_log = home.home.app_data() / "mcp_stderr..._evil.log";  // never outside the folder
    for (const auto& log : {startup, stderr_log}) {
        struct stat info {};
        ASSERT_EQ(::stat(log.c_str(), &info), 0) << log;
        // The mask removes the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << log;
    }
}

// The startup log keeps at most its limit in the file and three older files beside it.
TEST_F(Resolution, TheStartupLogRotatesAtItsLimit)
{
    const fs::path folder = home.home.app_data();
    fs::create_directories(folder);
    const auto fill = [&](char mark) {
        // Leaves 10 bytes below the limit, fewer than the next line needs, so that append has to
        // rotate first.
        std::ofstream(folder / "mcp_startup.log", std::ios::binary | std::ios::trunc)
            << std::string(max_startup_log_bytes - 10, mark);
    };
    const auto first_byte = [&](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        // A missing file yields end-of-file here, which matches none of the marks, so the
        // comparison fails as it should.
        return static_cast<char>(in.get());
    };
    // Each round moves the older files up by one number. After the fourth, file 1 holds "d", 2
    // holds "c" and 3 holds "b"; "a" has dropped off the end, and no file 4 appears.
    for (const char mark : {'a', 'b', 'c', 'd'}) {
        fill(mark);
        append_mcp_startup_log("a line that no longer fits");
        EXPECT_EQ(first_byte(folder / "mcp_startup.1.log"), mark);
        EXPECT_LT(fs::file_size(folder / "mcp_startup.log"), 100u);
    }
    EXPECT_EQ(first_byte(folder / "mcp_startup.2.log"), 'c');
    EXPECT_EQ(first_byte(folder / "mcp_startup.3.log"), 'b');
    EXPECT_FALSE(fs::exists(folder / "mcp_startup.4.log"));
    // The current file holds just one short line by now, so this append must not rotate, and "d"
    // stays in file 1.
    append_mcp_startup_log("one that fits");
    EXPECT_EQ(first_byte(folder / "mcp_startup.1.log"), 'd');
}

}  // namespace
