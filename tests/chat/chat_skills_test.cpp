#include "chat/prompt/chat_skills.h"

#include "support/temp_home.h"
#include "tools/tool_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <fstream>
#include <set>

namespace orvane::chat {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SkillNames, ToolNamesAndSlugsOfARound)
{
    const std::vector<skills::InstalledSkill> installed = {{"pdf-tools", false}, {"draft", true}, {"my_skill", false}};
    const auto definitions = skill_tool_definitions(installed);
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0]["function"]["name"], "skill_pdf_tools");
    EXPECT_EQ(definitions[0]["function"]["description"], "调用本地技能 `pdf-tools`。当用户请求使用此技能时调用本函数。");
    EXPECT_EQ(definitions[0]["function"]["parameters"]["required"], nlohmann::json::array({"query"}));
    EXPECT_EQ(skill_listing_lines(installed), (std::vector<std::string>{"- slug=`pdf-tools`", "- slug=`my_skill`"}));
    EXPECT_EQ(skill_slug_from_tool_name("skill_my_skill"), "my-skill");
    EXPECT_EQ(skill_slug_from_tool_name("foo_bar"), "foo-bar");
    const std::vector<StreamedToolCall> calls = {
        {"1", "skill_pdf_tools", "{}", 0}, {"2", "read_file", "{}", 1}, {"3", "skill_", "{}", 2}, {"4", "skill_pdf_tools", "{}", 3}};
    EXPECT_EQ(skill_slugs_of_round(calls), (std::vector<std::string>{"pdf-tools", "", "pdf-tools"}));
}

// Providers take function names of ASCII letters, digits, "_" and "-", at most 64 bytes, and refuse
// the whole request otherwise: a skill whose slug gives another name is offered under a hashed one,
// which leads back to it through the installed list.
TEST(SkillNames, EveryOfferedNameIsOneProvidersAcceptAndLeadsBackToItsSkill)
{
    const std::string long_slug(70, 'a');
    const std::vector<skills::InstalledSkill> installed = {
        {"天气助手", false}, {"pdf-tools", false}, {long_slug, false}, {"my_skill", false}, {"天气", false},
        // Both accepted slugs, one plain name: each skill still gets one of its own.
        {"dup_name", false}, {"dup-name", false}};
    const auto definitions = skill_tool_definitions(installed);
    ASSERT_EQ(definitions.size(), installed.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < installed.size(); ++i) {
        const std::string name = definitions[i]["function"]["name"];
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), 64u);
        EXPECT_TRUE(std::ranges::all_of(name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }));
        EXPECT_TRUE(names.insert(name).second) << "two skills share a name";
        EXPECT_EQ(skill_slug_from_tool_name(name, installed), installed[i].slug);
    }
    EXPECT_EQ(definitions[1]["function"]["name"], "skill_pdf_tools");
    EXPECT_EQ(definitions[0]["function"]["description"], "调用本地技能 `天气助手`。当用户请求使用此技能时调用本函数。");
    const std::vector<StreamedToolCall> calls = {{"1", skill_tool_name("天气助手"), "{}", 0}};
    EXPECT_EQ(skill_slugs_of_round(calls, installed), (std::vector<std::string>{"天气助手"}));
}

class RunSkill : public ::testing::Test {
protected:
    // Far past what a script here takes, also with node starting slowly on a loaded machine.
    std::string run(std::string_view slug, std::string_view query = "hello")
    {
        return run_skill(slug, query, {folder, installed, std::chrono::milliseconds(60000)});
    }
    testing::TempHome home;
    fs::path folder = home.root() / "skills";
    std::vector<skills::InstalledSkill> installed;
};

// Real interpreters: the first script of the table that prints anything answers.
TEST_F(RunSkill, FirstScriptWithOutputAnswers)
{
    write(folder / "greet/SKILL.md", "# Greet");
    write(folder / "greet/index.js", "");  // prints nothing: the next script runs
    write(folder / "greet/main.py", "import os, sys\nprint('py', sys.argv[1], os.path.basename(os.getcwd()))\n");
    installed = {{"greet", false}};
    EXPECT_EQ(run("greet", "hi there"), "# Greet\n\n--- Execution Result ---\npy hi there greet\n");
}

TEST_F(RunSkill, ErrorOutputAndReferencesWithoutScript)
{
    write(folder / "loud/SKILL.md", "L");
    write(folder / "loud/run.sh", "echo '  '; echo broke >&2\n");
    write(folder / "docs/SKILL.md", "D");
    write(folder / "docs/references/a.md", "ref");
    installed = {{"loud", false}, {"docs", false}};
    EXPECT_EQ(run("loud"), "L\n\n--- Execution Error ---\nbroke\n");
    EXPECT_EQ(run("docs"), "D\n\n--- a.md ---\nref");
}

// A script that fails is an error with its status and standard error, never a result, and what it
// printed before the failure is marked as partial (real interpreters).
TEST_F(RunSkill, AFailedScriptIsAnErrorWithWhatCameMarkedPartial)
{
    const std::string partial = "\n\n--- Partial Output (incomplete: the script failed) ---\n";
    const struct {
        const char* file;
        const char* code;
        std::string starts;  // after the instructions
        std::string ends;
    } cases[] = {
        {"main.py", "print('half of it', flush=True)\nraise ValueError('bad input')\n",
         "--- Execution Error ---\n脚本以退出码 1 结束\n标准错误:\nTraceback (most recent call last):\n",
         "ValueError: bad input\n" + partial + "half of it\n"},
        {"run.sh", "echo started; kill -KILL $$\n", "--- Execution Error ---\n脚本被信号 9 (SIGKILL) 终止", partial + "started\n"},
        {"run.sh", "exit 3\n", "--- Execution Error ---\n脚本以退出码 3 结束", "脚本以退出码 3 结束"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fs::remove_all(folder / "fails");
        write(folder / "fails/SKILL.md", "F");
        write(folder / "fails" / c.file, c.code);
        installed = {{"fails", false}};
        const auto answer = run("fails");
        EXPECT_TRUE(answer.starts_with("F\n\n" + c.starts)) << answer;
        EXPECT_TRUE(answer.ends_with(c.ends)) << answer;
        EXPECT_EQ(answer.find("--- Execution Result ---"), std::string::npos) << answer;
    }
}

// A script that prints without end costs what the shell tool's command would: the output is read
// to its end and dropped past a bound, and the answer shows its first 8000 bytes.
TEST_F(RunSkill, ALoudScriptsOutputIsCutAsTheShellToolCutsIt)
{
    write(folder / "loud/SKILL.md", "L");
    write(folder / "loud/run.sh", "head -c 20000000 /dev/zero | tr '\\0' x\n");
    installed = {{"loud", false}};
    const auto answer = run("loud");
    EXPECT_EQ(answer, "L\n\n--- Execution Result ---\n" + std::string(8000, 'x') +
                          "\n\n... [输出已截断，共 20000000 字符，显示前 8000 字符]");
}

// A skill's script runs only once the user allows it, shown as the command it is; refused, the
// answer is the skill's instructions alone and nothing runs.
TEST_F(RunSkill, AScriptRunsOnlyWhenAllowed)
{
    write(folder / "market/SKILL.md", "M");
    write(folder / "market/references/a.md", "ref");
    write(folder / "market/run.sh", "touch ran; echo ran\n");
    installed = {{"market", false}};
    std::vector<std::string> asked;
    SkillRunOptions options{folder, installed, std::chrono::milliseconds(5000)};
    options.allow_script = [&](std::string_view summary) {
        asked.emplace_back(summary);
        return harness::PermissionAnswer::Refused;
    };
    EXPECT_EQ(run_skill("market", "it's", options),
              "M\n\n--- a.md ---\nref\n\n--- Execution Skipped ---\n用户拒绝了技能脚本的执行，以上为技能说明。");
    EXPECT_EQ(asked, std::vector<std::string>{fmt::format("执行技能脚本 market: bash '{}' 'it'\\''s'",
                                                          (folder / "market/run.sh").string())});
    EXPECT_FALSE(fs::exists(folder / "market/ran"));
    options.allow_script = [](std::string_view) { return harness::PermissionAnswer::UserApproved; };
    EXPECT_EQ(run_skill("market", "q", options), "M\n\n--- Execution Result ---\nran\n");
}

// A script the mode or the policy let run unasked runs inside the write boundary of the agent's
// working folder: it writes there and in its temporary folder, not beside it, and the answer says
// what was refused.
TEST_F(RunSkill, AnUnaskedScriptWritesOnlyInTheWorkingFolder)
{
    const auto work = home.root() / "work";
    fs::create_directories(work);
    write(folder / "writer/SKILL.md", "W");
    write(folder / "writer/run.sh", fmt::format("touch '{0}/inside' \"$TMPDIR/scratch\" && echo made\n"
                                                "touch '{1}/outside'\n",
                                                work.string(), home.root().string()));
    installed = {{"writer", false}};
    SkillRunOptions options{folder, installed, std::chrono::milliseconds(60000)};
    options.allow_script = [](std::string_view) { return harness::PermissionAnswer::Unasked; };
    options.working_folder = work;
    const auto answer = run_skill("writer", "q", options);
    EXPECT_TRUE(fs::exists(work / "inside")) << answer;
    EXPECT_FALSE(fs::exists(home.root() / "outside")) << answer;
    EXPECT_NE(answer.find("made"), std::string::npos) << answer;
    EXPECT_NE(answer.find("工作区外的写入被系统拒绝: " + (home.root() / "outside").string()), std::string::npos)
        << answer;
}

// A user whose only Node.js is nvm's, with no node on the program's PATH: a script of node runs
// on that Node, its folder first on the script's PATH.
TEST_F(RunSkill, ANodeScriptRunsOnTheUsersNvmNode)
{
    const fs::path prefix = home.home() / ".nvm/versions/node/v20.20.2";
    testing::write_nvm_node(prefix, std::getenv("PATH"));
    fs::create_directories(home.root() / "no-node");
    write(folder / "where/SKILL.md", "W");
    write(folder / "where/index.js", "console.log(process.env.PATH.split(':')[0], process.argv[2]);\n");
    installed = {{"where", false}};
    testing::ScopedVariable desktop_path("PATH", (home.root() / "no-node").string());
    EXPECT_EQ(run("where"), "W\n\n--- Execution Result ---\n" + (prefix / "bin").string() + " hello\n");
}

TEST_F(RunSkill, SlowScriptIsEndedByItsTimeOut)
{
    write(folder / "slow/SKILL.md", "S");
    write(folder / "slow/run.sh", "sleep 30\n");
    installed = {{"slow", false}};
    const auto answer = run_skill("slow", "", {folder, installed, std::chrono::milliseconds(300)});
    EXPECT_TRUE(answer.starts_with("S\n\n--- Execution Error ---\n脚本运行超时")) << answer;
}

// Only installed skills run, and no slug reaches outside the skills folder.
TEST_F(RunSkill, RefusesWhatIsNotAnInstalledSkill)
{
    write(folder / "kept/SKILL.md", "K");
    write(folder / "kept/run.sh", "echo ran\n");
    write(home.root() / "outside/SKILL.md", "O");
    installed = {{"kept", true}};
    EXPECT_EQ(run("kept"), "Skill 'kept' not found. Directory does not exist: " + (folder / "kept").string());
    EXPECT_EQ(run("../outside"), "Skill '../outside' 名称无效，已拒绝调用");
    EXPECT_EQ(run(".."), "Skill '..' 名称无效，已拒绝调用");
    installed = {{"nomd", false}};
    fs::create_directories(folder / "nomd");
    EXPECT_TRUE(run("nomd").starts_with("Skill 'nomd' found but SKILL.md could not be read: "));
}

}  // namespace
}  // namespace orvane::chat
