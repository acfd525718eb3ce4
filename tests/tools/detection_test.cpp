#include "tools/detection/detection.h"

#include "core/json.h"
#include "core/process/child_process.h"
#include "platform/paths.h"
#include "support/odd_files.h"
#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/detection/local_version.h"
#include "tools/detection/tool_programs.h"
#include "tools/install/tool_launch.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using orvane::testing::write_file;
using orvane::testing::write_script;

// A temporary HOME and a PATH of exactly two folders A and B inside it.
class Detection : public ::testing::Test {
protected:
    Detection() : m_real_path(std::getenv("PATH") ? std::getenv("PATH") : ""),
                  m_path("PATH", (m_home.root() / "A").string() + ":" + (m_home.root() / "B").string())
    {
        fs::create_directories(folder_a());
        fs::create_directories(folder_b());
    }

    fs::path home() const { return m_home.home(); }
    fs::path folder_a() const { return m_home.root() / "A"; }
    fs::path folder_b() const { return m_home.root() / "B"; }
    const std::string& real_path() const { return m_real_path; }
    const orvane::testing::TempHome& temp() const { return m_home; }

    const tools::ToolDetail& detail_of(const std::vector<tools::ToolDetail>& details, std::string_view id)
    {
        const auto found = std::find_if(details.begin(), details.end(), [&](const auto& d) { return d.tool_id == id; });
        EXPECT_NE(found, details.end()) << id;
        return *found;
    }

private:
    orvane::testing::TempHome m_home;
    std::string m_real_path;
    orvane::testing::ScopedVariable m_path;
};

// What lies under HOME, in the tools folder and on PATH, and which ids the installed list reports.
struct InstalledCase {
    const char* name;
    std::vector<const char*> home_folders;   // created under HOME
    std::vector<const char*> home_programs;  // executables created under HOME
    std::vector<const char*> programs_in_b;  // executables in the second PATH folder
    std::vector<const char*> plain_files_in_a;  // not executable
    std::vector<const char*> tool_programs;  // executables in the tools folder's bin
    std::vector<const char*> tool_packages;  // packages installed in the tools folder, with a version
    std::vector<std::string> expected;
};

class InstalledRule : public Detection, public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(InstalledRule, NeedsWhatTheProgramInstalledOrTheFolderAndACommandFound)
{
    const auto& param = GetParam();
    for (const char* folder : param.home_folders)
        fs::create_directories(home() / folder);
    for (const char* program : param.home_programs)
        write_script(home() / program, "exit 0");
    for (const char* program : param.programs_in_b)
        write_script(folder_b() / program, "exit 0");
    for (const char* file : param.plain_files_in_a)
        write_file(folder_a() / file, "");
    for (const char* program : param.tool_programs)
        write_script(tools::npm_bin_dir(tools::tools_folder()) / program, "exit 0");
    for (const char* package : param.tool_packages)
        write_file(tools::npm_package_manifest(tools::tools_folder(), package), R"({"version":"1.0.0"})");
    EXPECT_EQ(tools::detect_installed_tools(), param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, InstalledRule,
    ::testing::Values(
        InstalledCase{"command_in_second_folder", {".codex"}, {}, {"codex"}, {}, {}, {}, {"codex"}},
        InstalledCase{"folder_missing", {}, {}, {"codex"}, {}, {}, {}, {}},
        InstalledCase{"command_missing", {".codex"}, {}, {}, {}, {}, {}, {}},
        InstalledCase{"not_executable", {".codex"}, {}, {}, {"codex"}, {}, {}, {}},
        InstalledCase{"second_command_counts", {".openclaw"}, {}, {"dizor"}, {}, {}, {}, {"openclaw"}},
        InstalledCase{"command_only_in_the_tools_folder", {".codex"}, {}, {}, {}, {"codex"}, {}, {"codex"}},
        InstalledCase{"package_only_in_the_tools_folder", {}, {}, {}, {}, {}, {"@openai/codex"}, {"codex"}},
        InstalledCase{"grok_only_in_its_own_folder", {".grok/bin"}, {".grok/bin/grok"}, {}, {}, {}, {}, {"grok-build"}},
        InstalledCase{"grok_on_path", {".grok/bin"}, {".grok/bin/grok"}, {"grok"}, {}, {}, {}, {"grok-build"}},
        InstalledCase{"grok_without_program", {".grok"}, {}, {"grok"}, {}, {}, {}, {}},
        InstalledCase{"never_listed", {".qoder", ".deepseek"}, {}, {"qodercli", "deepseek"}, {}, {}, {}, {}},
        InstalledCase{"table_order",
                      {".rederi", ".claude", ".gemini"},
                      {},
                      {"rederi", "gemini", "claude"},
                      {},
                      {},
                      {},
                      {"claude-code", "gemini-cli", "rederi-agent"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detection, DetailListsSixteenEntriesInOrderOnAnEmptyMachine)
{
    const auto details = tools::detect_tools_detail();
    std::vector<std::string> ids;
    for (const auto& detail : details) {
        ids.push_back(detail.tool_id);
        EXPECT_FALSE(detail.installed) << detail.tool_id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"env-node", "env-npm", "env-python", "env-git", "env-pnpm", "env-yarn",
                                             "env-docker", "claude-code", "claude-desktop", "codex", "gemini-cli",
                                             "opencode", "openclaw", "rederi-agent", "grok-build", "qoder-cli"}));
    EXPECT_EQ(detail_of(details, "env-python").command, "python3");
    EXPECT_EQ(detail_of(details, "env-node").config_dir, "");
    EXPECT_EQ(detail_of(details, "codex").config_dir, (home() / ".codex").string());
    EXPECT_EQ(detail_of(details, "grok-build").config_dir, (home() / ".grok/bin").string());
    EXPECT_EQ(detail_of(details, "claude-desktop").config_dir, (temp().config() / "Anthropic/Claude").string());
    EXPECT_EQ(dump_json(tools::to_json(details[7])),
              R"({"tool_id":"claude-code","tool_name":"Claude Code","icon":"🤖","installed":false,)"
              R"("config_dir":")" + (home() / ".claude").string() + R"(","command":"claude","found":false,)"
              R"("configurable":true,"path":""})");
}

TEST_F(Detection, DetailReportsTheCommandFoundAndTheItemsOwnRules)
{
    write_script(folder_a() / "python", "exit 0");
    write_script(folder_b() / "dizor", "exit 0");
    write_script(home() / ".grok/bin/grok", "exit 0");
    write_file(temp().data() / "Anthropic/Claude/Claude", "", 0755);
    const auto details = tools::detect_tools_detail();

    EXPECT_TRUE(detail_of(details, "env-python").installed);
    EXPECT_EQ(detail_of(details, "env-python").command, "python");
    EXPECT_EQ(detail_of(details, "openclaw").command, "dizor");
    EXPECT_FALSE(detail_of(details, "openclaw").installed);  // not in the tools folder
    EXPECT_TRUE(detail_of(details, "grok-build").installed);  // its program in its own folder
    EXPECT_TRUE(detail_of(details, "claude-desktop").installed);
    EXPECT_EQ(detail_of(details, "claude-desktop").command, "Claude");
    // Grok found where its installer put it, off PATH; OpenClaw without its folder.
    EXPECT_EQ(tools::detect_installed_tools(), std::vector<std::string>{"grok-build"});
}

// A tool is found by its command: the program's copy or a command on PATH. A folder of its
// configuration alone finds nothing to run.
TEST_F(Detection, ToolsFoundAnywhereAreToldFromTheProgramsOwn)
{
    write_script(folder_b() / "codex", "exit 0");
    fs::create_directories(home() / ".gemini");
    write_file(tools::npm_package_manifest(tools::tools_folder(), "opencode-ai"), R"({"version":"1.0.0"})");
    const auto details = tools::detect_tools_detail();
    for (const auto& [id, found, installed] : {std::tuple{"codex", true, false}, std::tuple{"gemini-cli", false, false},
                                               std::tuple{"opencode", true, true}, std::tuple{"openclaw", false, false}}) {
        EXPECT_EQ(detail_of(details, id).found, found) << id;
        EXPECT_EQ(detail_of(details, id).installed, installed) << id;
    }
    for (const auto& detail : details)
        EXPECT_EQ(detail.configurable, std::string_view("claude-code codex gemini-cli opencode openclaw rederi-agent qoder-cli")
                                               .find(detail.tool_id) != std::string_view::npos &&
                                           !detail.tool_id.starts_with("env-"))
            << detail.tool_id;
}

TEST_F(Detection, ClaudeDesktopIsFoundByItsConfigFile)
{
    EXPECT_FALSE(tools::claude_desktop_installed());
    write_file(temp().config() / "Anthropic/Claude/claude_desktop_config.json", "{}");
    EXPECT_TRUE(tools::claude_desktop_installed());
}

// The two rules side by side: a Claude Code on PATH with its folder counts for the installed list
// but not for the detail list, which wants the package in the tools folder, as npm puts it there.
TEST_F(Detection, TheTwoInstalledRulesDifferForACopyOutsideTheToolsFolder)
{
    fs::create_directories(home() / ".claude");
    write_script(folder_a() / "claude", "exit 0");

    EXPECT_EQ(tools::detect_installed_tools(), std::vector<std::string>{"claude-code"});
    auto before = tools::detect_tools_detail();
    EXPECT_FALSE(detail_of(before, "claude-code").installed);
    EXPECT_EQ(detail_of(before, "claude-code").command, "claude");
    // Found though: the quick switch lists it, marked as not the program's.
    EXPECT_TRUE(detail_of(before, "claude-code").found);

    // A tiny package under the real name, packed and installed by the real npm into the tools folder.
    const fs::path source = temp().root() / "package-source";
    write_file(source / "package.json",
               R"({"name":"@anthropic-ai/claude-code","version":"2.0.14","bin":{"claude":"cli.js"}})");
    write_file(source / "cli.js", "#!/usr/bin/env node\nconsole.log('2.0.14');\n", 0755);
    const std::map<std::string, std::string> environment = {{"PATH", real_path()}};
    SpawnOptions pack;
    pack.argv = {"npm", "pack", "--silent", "--pack-destination", temp().root().string()};
    pack.working_directory = source;
    pack.set_environment = environment;
    auto packed = run_captured(pack);
    ASSERT_TRUE(packed && packed->status.success()) << (packed ? packed->stderr_text : packed.error().detail);
    const fs::path tarball = temp().root() / "anthropic-ai-claude-code-2.0.14.tgz";
    ASSERT_TRUE(fs::exists(tarball));

    SpawnOptions install;
    install.argv = {"npm", "install", "-g", "--prefix", tools::tools_folder().string(), "--offline", "--no-audit",
                    "--no-fund", "--no-update-notifier", tarball.string()};
    install.set_environment = environment;
    auto installed = run_captured(install);
    ASSERT_TRUE(installed && installed->status.success()) << (installed ? installed->stderr_text : "");
    EXPECT_TRUE(fs::exists(tools::npm_bin_dir(tools::tools_folder()) / "claude"));

    auto after = tools::detect_tools_detail();
    EXPECT_TRUE(detail_of(after, "claude-code").installed);
    EXPECT_FALSE(detail_of(after, "codex").installed);
}

// Where a user's own `npm install -g` puts Claude Code, under the home folder; `npmrc` is the
// ~/.npmrc that names the prefix, when the place needs one; `older` an older Node's prefix of the
// same version manager, which holds an older copy.
struct UserPrefixCase {
    const char* name;
    const char* prefix;
    const char* npmrc;
    const char* older;
};

void PrintTo(const UserPrefixCase& place, std::ostream* out) { *out << place.name; }

class UserPrefix : public Detection, public ::testing::WithParamInterface<UserPrefixCase> {};

// Started from the desktop menu, PATH holds only the system's folders: the user's own copy is still
// found where their npm put it, versioned from its package, and launched with its own folder first
// (where an nvm Node lies).
TEST_P(UserPrefix, AUsersOwnCopyOffPathIsFoundVersionedAndLaunched)
{
    const fs::path prefix = home() / GetParam().prefix;
    const fs::path package = prefix / "lib/node_modules/@anthropic-ai/claude-code";
    write_file(package / "package.json", R"({"name":"@anthropic-ai/claude-code","version":"2.0.14","bin":{"claude":"cli.js"}})");
    write_file(package / "cli.js", "#!/bin/sh\necho 9.9.9\n", 0755);
    fs::create_directories(prefix / "bin");
    fs::create_symlink("../lib/node_modules/@anthropic-ai/claude-code/cli.js", prefix / "bin/claude");
    if (*GetParam().npmrc)
        write_file(home() / ".npmrc", GetParam().npmrc);
    // The newest Node of a version manager comes first.
    if (*GetParam().older)
        write_script(home() / GetParam().older / "bin/claude", "echo 1.0.0");
    orvane::testing::ScopedVariable desktop_path("PATH", folder_a().string() + ":/usr/bin:/bin");

    const auto details = tools::detect_tools_detail();
    const auto& claude = detail_of(details, "claude-code");
    EXPECT_TRUE(claude.found);
    EXPECT_FALSE(claude.installed);
    EXPECT_EQ(tools::find_tool_program(tools::tools_folder(), "claude"), prefix / "bin/claude");
    EXPECT_EQ(tools::get_tool_local_version("claude-code").value_or(""), "2.0.14");
    const auto plan = tools::plan_launch("claude-code", tools::tools_folder());
    ASSERT_TRUE(plan) << plan.error().text;
    EXPECT_NE(std::ranges::find(plan->argv, (prefix / "bin/claude").string()), plan->argv.end());
    EXPECT_TRUE(plan->environment.front().second.starts_with((prefix / "bin").string() + ":"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, UserPrefix,
    ::testing::Values(UserPrefixCase{"nvm", ".nvm/versions/node/v22.1.0", "", ".nvm/versions/node/v9.0.0"},
                      UserPrefixCase{"npm_global", ".npm-global", "", ""},
                      UserPrefixCase{"volta", ".volta", "", ""},
                      UserPrefixCase{"fnm", ".local/share/fnm/node-versions/v20.11.1/installation", "",
                                     ".local/share/fnm/node-versions/v9.0.0/installation"},
                      UserPrefixCase{"local", ".local", "", ""},
                      UserPrefixCase{"npmrc_prefix", "my-npm", "registry=https://r.example/\nprefix = ~/my-npm\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Where each Node.js manager puts a global command and the package behind it, as the manager
// itself lays them out (paths from the test's root: "home/" is HOME, "data/" XDG_DATA_HOME,
// "config/" XDG_CONFIG_HOME). `variable` is the manager's own setting, pointed at a folder of the
// root, when the case uses it; a linked command is read for its package's version, a shim script
// asked for its own.
struct ManagerCase {
    const char* name;
    const char* variable;  // the manager's setting, or ""
    const char* folder;    // its value, from the root
    const char* program;
    const char* package;
    bool linked;
};

void PrintTo(const ManagerCase& place, std::ostream* out) { *out << place.name; }

class ManagerLayout : public Detection, public ::testing::WithParamInterface<ManagerCase> {};

TEST_P(ManagerLayout, AToolInstalledThroughTheManagerIsFoundVersionedAndLaunched)
{
    const fs::path root = temp().root();
    const auto& place = GetParam();
    const fs::path program = root / place.program;
    const fs::path package = root / place.package;
    write_file(package / "package.json", R"({"name":"@anthropic-ai/claude-code","version":"2.0.14","bin":{"claude":"cli.js"}})");
    write_file(package / "cli.js", "#!/bin/sh\necho 9.9.9\n", 0755);
    fs::create_directories(program.parent_path());
    if (place.linked)
        fs::create_symlink(fs::relative(package / "cli.js", program.parent_path()), program);
    else  // the managers' shims run the package's script through a shell
        write_script(program, "exec \"" + (package / "cli.js").string() + "\" \"$@\"");
    std::optional<orvane::testing::ScopedVariable> setting;
    if (*place.variable)
        setting.emplace(place.variable, (root / place.folder).string());
    orvane::testing::ScopedVariable desktop_path("PATH", folder_a().string() + ":/usr/bin:/bin");

    const auto details = tools::detect_tools_detail();
    const auto& claude = detail_of(details, "claude-code");
    EXPECT_TRUE(claude.found);
    EXPECT_FALSE(claude.installed);
    EXPECT_EQ(claude.path, program.string());
    EXPECT_EQ(tools::find_user_program(tools::tools_folder(), "claude"), program);
    EXPECT_EQ(tools::get_tool_local_version("claude-code").value_or(""), place.linked ? "2.0.14" : "9.9.9");
    const auto plan = tools::plan_launch("claude-code", tools::tools_folder());
    ASSERT_TRUE(plan) << plan.error().text;
    EXPECT_NE(std::ranges::find(plan->argv, program.string()), plan->argv.end());
    EXPECT_TRUE(plan->environment.front().second.starts_with(program.parent_path().string() + ":"));
}

INSTANTIATE_TEST_SUITE_P(
    Managers, ManagerLayout,
    ::testing::Values(
        ManagerCase{"asdf_node", "", "", "home/.asdf/installs/nodejs/20.11.1/bin/claude",
                    "home/.asdf/installs/nodejs/20.11.1/lib/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"asdf_shim", "", "", "home/.asdf/shims/claude",
                    "home/.asdf/installs/nodejs/20.11.1/lib/node_modules/@anthropic-ai/claude-code", false},
        ManagerCase{"asdf_data_dir", "ASDF_DATA_DIR", "asdf", "asdf/installs/nodejs/22.3.0/bin/claude",
                    "asdf/installs/nodejs/22.3.0/lib/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"pnpm_xdg", "", "", "data/pnpm/claude", "data/pnpm/global/5/node_modules/@anthropic-ai/claude-code", false},
        ManagerCase{"pnpm_local_share", "", "", "home/.local/share/pnpm/claude",
                    "home/.local/share/pnpm/global/5/node_modules/@anthropic-ai/claude-code", false},
        ManagerCase{"pnpm_home", "PNPM_HOME", "pnpm-home", "pnpm-home/claude",
                    "pnpm-home/global/5/.pnpm/@anthropic-ai+claude-code@2.0.14/node_modules/@anthropic-ai/claude-code", false},
        ManagerCase{"bun", "", "", "home/.bun/bin/claude", "home/.bun/install/global/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"bun_install", "BUN_INSTALL", "bun", "bun/bin/claude", "bun/install/global/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"yarn", "", "", "home/.yarn/bin/claude", "config/yarn/global/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"yarn_global_links", "", "", "config/yarn/global/node_modules/.bin/claude",
                    "config/yarn/global/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"nvm_dir", "NVM_DIR", "nvm", "nvm/versions/node/v21.0.0/bin/claude",
                    "nvm/versions/node/v21.0.0/lib/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"fnm_dir", "FNM_DIR", "fnm", "fnm/node-versions/v20.1.0/installation/bin/claude",
                    "fnm/node-versions/v20.1.0/installation/lib/node_modules/@anthropic-ai/claude-code", true},
        ManagerCase{"volta_home", "VOLTA_HOME", "volta", "volta/bin/claude",
                    "volta/tools/image/packages/@anthropic-ai/claude-code/lib/node_modules/@anthropic-ai/claude-code", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Yarn's configured prefix is where its global commands go; a line that only starts like it names none.
TEST_F(Detection, YarnsConfiguredPrefixIsWhereItsCommandsAre)
{
    write_file(home() / ".yarnrc", "# yarn lockfile v1\nprefixes \"~/wrong\"\nprefix \"~/yarn-prefix\"\n");
    write_script(home() / "yarn-prefix/bin/codex", "echo 0.1.2");
    write_script(home() / "wrong/bin/gemini", "echo 0.1.2");
    orvane::testing::ScopedVariable desktop_path("PATH", folder_a().string());
    EXPECT_EQ(tools::find_user_program(tools::tools_folder(), "codex"), home() / "yarn-prefix/bin/codex");
    EXPECT_EQ(tools::find_user_program(tools::tools_folder(), "gemini"), std::nullopt);
}

// A user whose only Node.js is nvm's, started with a PATH that holds none: the environment items
// show that Node and its npm, where they are, and npm runs from there with its Node beside it.
TEST_F(Detection, AnNvmOnlyNodeIsShownAndItsNpmRunsFromItsOwnFolder)
{
    const fs::path prefix = home() / ".nvm/versions/node/v20.20.2";
    orvane::testing::write_nvm_node(prefix, real_path());
    orvane::testing::ScopedVariable desktop_path("PATH", folder_a().string());

    const auto details = tools::detect_tools_detail();
    for (const auto& [id, program] : {std::pair{"env-node", "node"}, std::pair{"env-npm", "npm"}}) {
        EXPECT_TRUE(detail_of(details, id).installed) << id;
        EXPECT_EQ(detail_of(details, id).path, (prefix / "bin" / program).string()) << id;
    }
    EXPECT_FALSE(detail_of(details, "env-git").installed);
    EXPECT_EQ(detail_of(details, "env-git").path, "");

    SpawnOptions npm;
    npm.argv = {"npm", "--version"};
    tools::use_node_program(npm, tools::tools_folder());
    EXPECT_EQ(npm.argv.front(), (prefix / "bin/npm").string());
    EXPECT_TRUE(npm.set_environment.at("PATH").starts_with((prefix / "bin").string() + ":"));
    const auto ran = run_captured(npm);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_TRUE(ran->status.success()) << ran->stderr_text;
    EXPECT_FALSE(ran->stdout_text.empty());
}

// Node's own commands by name are the nvm Node's, its folder first on the child's PATH, also before
// a PATH the caller set; a path the user wrote and any other program are started as they stand.
TEST_F(Detection, OnlyNodesCommandsByNameAreTakenFromTheUsersNode)
{
    const fs::path prefix = home() / ".nvm/versions/node/v20.20.2";
    orvane::testing::write_nvm_node(prefix, real_path());
    write_script(folder_a() / "python3", "exit 0");
    write_script(folder_a() / "nodejs", "exit 0");
    orvane::testing::ScopedVariable desktop_path("PATH", folder_a().string());
    struct Case {
        std::string program;
        std::optional<std::string> caller_path;
        std::string started;
        std::optional<std::string> path_begins;  // none: PATH left as the caller had it
    };
    const std::string bin = (prefix / "bin").string();
    const Case cases[] = {
        {"node", std::nullopt, bin + "/node", bin + ":"},
        {"npx", std::nullopt, bin + "/npx", bin + ":"},
        {"npm", "/opt/own", bin + "/npm", bin + ":/opt/own"},
        {"/usr/bin/node", std::nullopt, "/usr/bin/node", std::nullopt},
        {"./node", std::nullopt, "./node", std::nullopt},
        {"python3", std::nullopt, "python3", std::nullopt},
        {"nodejs", "/opt/own", "nodejs", "/opt/own"},
    };
    for (const auto& c : cases) {
        SpawnOptions options;
        options.argv = {c.program, "x"};
        if (c.caller_path)
            options.set_environment["PATH"] = *c.caller_path;
        tools::use_node_program(options, tools::tools_folder());
        EXPECT_EQ(options.argv, (std::vector<std::string>{c.started, "x"})) << c.program;
        const auto path = options.set_environment.find("PATH");
        if (!c.path_begins)
            EXPECT_EQ(path, options.set_environment.end()) << c.program;
        else if (path == options.set_environment.end())
            ADD_FAILURE() << c.program << ": no PATH";
        else
            EXPECT_TRUE(path->second.starts_with(*c.path_begins)) << c.program << ": " << path->second;
    }
}

// A named pipe at ~/.npmrc names no prefix: detection answers at once instead of waiting for a
// writer at the pipe's other end.
TEST_F(Detection, APipeAtTheNpmConfigurationHoldsNothing)
{
    orvane::testing::make_odd_file(orvane::testing::OddFile::Fifo, home() / ".npmrc");
    const auto detail = orvane::testing::answer_within(std::chrono::seconds(10), [] { return tools::detect_tools_detail(); });
    ASSERT_TRUE(detail) << "detection waits on the pipe at ~/.npmrc";
    EXPECT_FALSE(detail_of(*detail, "claude-code").installed);
}

// A copy that names no package of its own answers for itself; with no copy anywhere the answer
// still names the place the program installs to.
TEST_F(Detection, AUsersCopyWithoutItsPackageIsAskedForItsVersion)
{
    write_script(folder_b() / "gemini", "echo 'gemini 0.9.1'");
    EXPECT_EQ(tools::get_tool_local_version("gemini-cli").value_or(""), "0.9.1");
    EXPECT_EQ(tools::get_tool_local_version("codex").error().text,
              "package.json 不存在: " + tools::npm_package_manifest(tools::tools_folder(), "@openai/codex").string());
}

}  // namespace
