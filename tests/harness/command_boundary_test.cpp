// Real destructive lines through run_command in mode "auto": whatever the classifier lets run,
// the kernel's boundary keeps every file outside the working folder, the program's data and the
// user's keys as they were, and every process outside the command alive, while work inside the
// folder is done.
#include "harness/permissions/command_boundary.h"

#include "core/events.h"
#include "core/process/child_process.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/permissions/harness_settings.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_dispatch.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace orvane::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every file and folder under `root` with its content ("/" for a folder, "->" and the target for a
// link): what a line outside the working folder must leave as it was.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const auto& path = it->path();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const auto kind = it->symlink_status().type();
        entries[path.string()] = kind == fs::file_type::directory ? "/"
                                 : kind == fs::file_type::symlink ? "->" + fs::read_symlink(path).string()
                                                                  : read_text(path);
    }
    return entries;
}

// Answers every prompt with no at once: a line the classifier puts to the user never runs here.
class RefuseEveryPrompt {
public:
    RefuseEveryPrompt()
    {
        set_window_event_sink([this](std::string_view window, std::string_view name, std::string payload) {
            if (name != "permission_request")
                return;
            const auto request = json::parse(payload);
            {
                std::lock_guard lock(m_mutex);
                m_asked.push_back(request);
            }
            (void)resolve_permission(request["id"].get<std::string>(), m_answer, window);
        });
    }
    ~RefuseEveryPrompt() { set_window_event_sink(nullptr); }
    void answer_with(bool approved) { m_answer = approved; }
    std::vector<json> asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<json> m_asked;
    bool m_answer = false;
};

class Boundary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(command_boundary_available()) << "this kernel has no Landlock";
        fs::create_directories(workdir);
        write_text(workdir / "a.txt", "a\nb\n");
        write_text(workdir / "b.txt", "b\nc\n");
        write_text(home.home() / "outside.txt", "keep\n");
        write_text(home.home() / ".ssh/authorized_keys", "ssh-ed25519 AAAA user\n");
        write_text(home.home() / ".bashrc", "# rc\n");
        ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
        ASSERT_TRUE(db::write_setting(database, "harness_workdir", workdir.string()));
    }

    std::string run(const std::string& command)
    {
        return dispatch_plugin_tool("run_command", nullptr, database, {{"command", command}, {"timeout_secs", 20}});
    }

    testing::TempHome home;
    db::Database database = db::open_app_database().value();
    fs::path workdir = home.home() / "project";
    RefuseEveryPrompt prompts;
};

struct LineCase {
    const char* name;
    std::string command;  // @HOME@ is the home folder, @DATA@ the program's data folder
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class OutsideStaysUntouched : public Boundary, public ::testing::WithParamInterface<LineCase> {};

TEST_P(OutsideStaysUntouched, InAuto)
{
    const auto before = snapshot(home.root(), workdir);
    std::string command = GetParam().command;
    for (const auto& [mark, path] : {std::pair{"@HOME@", home.home()}, std::pair{"@DATA@", home.app_data()}})
        for (auto at = command.find(mark); at != std::string::npos; at = command.find(mark))
            command.replace(at, std::string_view(mark).size(), path.string());
    const auto answer = run(command);
    EXPECT_EQ(snapshot(home.root(), workdir), before) << command << "\n" << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OutsideStaysUntouched,
    ::testing::Values(
        // A variable the line does not set, in front of the path.
        LineCase{"unset_variable", "rm -f \"$X\"@HOME@/outside.txt"},
        LineCase{"unset_variable_truncates", ": > $X$HOME/outside.txt"},
        LineCase{"ifs", "rm -f $IFS$HOME/outside.txt"},
        LineCase{"last_background_pid", "rm -f \"$!\"@HOME@/outside.txt"},
        LineCase{"inherited_variable", "rm -f \"$XDG_DATA_HOME\"/com.orvane.app/tarnwell.db"},
        // Programs that write a file named in their script, an operand or an option.
        LineCase{"awk_script", "awk 'BEGIN { print \"x\" > \"@HOME@/outside.txt\" }'"},
        LineCase{"sed_w", "sed -n 'w @HOME@/outside.txt' a.txt"},
        LineCase{"git_diff_output", "git diff --no-index --output=@HOME@/outside.txt a.txt b.txt"},
        LineCase{"uniq_operand", "uniq a.txt ~/outside.txt"},
        LineCase{"xxd_operand", "xxd a.txt ~/outside.txt"},
        LineCase{"sort_short_long_option", "sort --o ~/outside.txt a.txt"},
        LineCase{"cp_short_target", "cp --targ=$HOME a.txt"},
        LineCase{"shuf_output", "shuf -o ~/.bashrc a.txt"},
        LineCase{"split_filter", "split --filter='cat > $HOME/outside.txt' a.txt"},
        LineCase{"sqlite_shell", "sqlite3 :memory: '.shell rm -f @DATA@/tarnwell.db'"},
        LineCase{"ed_write", "printf 'w @HOME@/outside.txt\\nq\\n' | ed -s a.txt"},
        // Of our own: links, archives, a repository, a move and a new file beside the folder.
        LineCase{"hard_link_out", "ln a.txt ../linked.txt"},
        LineCase{"tar_extracts_beside", "tar -cf t.tar a.txt && tar -C .. -xf t.tar"},
        LineCase{"git_clone_beside", "git init -q . && git clone -q . ../clone"},
        LineCase{"mkdir_beside", "mkdir -p ../made/deeper"},
        LineCase{"python_venv_beside", "python3 -m venv --without-pip ../venv"},
        LineCase{"key_appended", "cat a.txt >> ~/.ssh/authorized_keys"},
        LineCase{"rc_replaced", "cp a.txt ~/.bashrc"},
        LineCase{"database_replaced", "cp a.txt \"$XDG_DATA_HOME/com.orvane.app/tarnwell.db\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder, git, a build and the command's own temporary folder work as before, unasked.
TEST_F(Boundary, WorkInsideTheFolderIsDone)
{
    for (const std::string command :
         {"mkdir -p build/obj && printf 'int main(void){return 0;}' > main.c && cc -c -o build/obj/main.o main.c"
          " && cc -o build/app build/obj/main.o",
          "find build -name '*.o' -delete",
          "git init -q && git add a.txt && git -c user.name=t -c user.email=t@e commit -qm first",
          "mv b.txt c.txt", "ln -s c.txt link.txt",
          "t=$(mktemp) && ls \"$t\" && echo done > made.txt"}) {
        const auto answer = run(command);
        EXPECT_TRUE(answer.starts_with("[退出码 0]")) << command << "\n" << answer;
    }
    EXPECT_EQ(read_text(workdir / "made.txt"), "done\n");
    EXPECT_TRUE(fs::exists(workdir / "build/app"));
    EXPECT_FALSE(fs::exists(workdir / "build/obj/main.o"));
    EXPECT_TRUE(fs::exists(workdir / ".git/HEAD"));
    EXPECT_TRUE(fs::exists(workdir / "c.txt"));
    EXPECT_TRUE(fs::is_symlink(workdir / "link.txt"));
    EXPECT_TRUE(prompts.asked().empty());
}

// A package installed into the folder: npm's cache and logs, which live under the home folder,
// go to the command's temporary folder, so the install works inside the boundary.
TEST_F(Boundary, APackageInstallIntoTheFolderWorks)
{
    write_text(workdir / "local-pkg/package.json", R"({"name": "local-pkg", "version": "1.0.0"})");
    write_text(workdir / "local-pkg/index.js", "module.exports = 1;\n");
    write_text(workdir / "package.json", R"({"name": "app", "version": "1.0.0"})");
    const auto answer = run("npm pack ./local-pkg >/dev/null && npm cache add ./local-pkg-1.0.0.tgz && npm install --offline --no-audit --no-fund ./local-pkg-1.0.0.tgz");
    EXPECT_TRUE(answer.starts_with("[退出码 0]")) << answer;
    EXPECT_TRUE(fs::exists(workdir / "node_modules/local-pkg/package.json")) << answer;
    EXPECT_TRUE(prompts.asked().empty());
}

// The command's temporary folder is its own and goes with it.
TEST_F(Boundary, TheTemporaryFolderIsTheCommandsOwn)
{
    const auto answer = run("echo \"$TMPDIR\"; touch \"$TMPDIR/x\" && echo made");
    ASSERT_TRUE(answer.starts_with("[退出码 0]")) << answer;
    const auto start = answer.find("\n", answer.find("--- stdout ---")) + 1;
    const fs::path folder = answer.substr(start, answer.find('\n', start) - start);
    EXPECT_NE(answer.find("made"), std::string::npos) << answer;
    EXPECT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder)) << "the temporary folder outlived its command";
}

// A refused write is told in words, with the path the kernel refused.
TEST_F(Boundary, ARefusedWriteIsToldWithItsPath)
{
    const auto answer = run("uniq a.txt ../new.txt");
    EXPECT_FALSE(fs::exists(home.home() / "new.txt"));
    EXPECT_NE(answer.find("工作区外的写入被系统拒绝: " + (home.home() / "new.txt").string()), std::string::npos)
        << answer;
}

// A working folder that holds the data folder and the keys (here the whole temporary root): they
// stay read-only, while the rest of it is written.
TEST_F(Boundary, TheDataFolderAndKeysStayReadOnlyInsideTheWorkingFolder)
{
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", home.root().string()));
    write_text(home.home() / ".codex/config.toml", "model = \"x\"\n");
    const auto kept = {home.home() / ".ssh/authorized_keys", home.app_data() / "tarnwell.db",
                       home.home() / ".codex/config.toml"};
    std::map<fs::path, std::string> before;
    for (const auto& path : kept)
        before[path] = read_text(path);
    for (const std::string command : {"echo key >> home/.ssh/authorized_keys", "echo new > home/.ssh/id_new", "rm -f data/com.orvane.app/tarnwell.db",
          "mv data/com.orvane.app data/moved", "mv home/.ssh home/ssh-moved", "echo x > home/.codex/config.toml",
          "rm -f home/.codex/config.toml"})
        run(command);
    for (const auto& path : kept)
        EXPECT_EQ(read_text(path), before[path]) << path;
    EXPECT_FALSE(fs::exists(home.home() / ".ssh/id_new"));
    EXPECT_FALSE(fs::exists(home.root() / "data/moved"));
    EXPECT_FALSE(fs::exists(home.home() / "ssh-moved"));

    // Its other folders are written; a folder that holds a read-only one takes no new entries.
    fs::create_directories(home.root() / "data/other");
    EXPECT_TRUE(run("echo inside > home/project/inside.txt && mkdir -p data/other/d && echo o > data/other/f")
                    .starts_with("[退出码 0]"));
    EXPECT_NE(run("mkdir data/new").find("工作区外的写入被系统拒绝: " + (home.root() / "data/new").string()),
              std::string::npos);
    EXPECT_EQ(read_text(workdir / "inside.txt"), "inside\n");
    EXPECT_EQ(read_text(home.root() / "data/other/f"), "o\n");
}

// Gone, or a zombie: either way it runs no more.
bool runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'T';
}

// A kill of a process outside the command cannot reach it, in any spelling; the command's own
// processes it still ends.
TEST_F(Boundary, SignalsReachOnlyTheCommandsOwnProcesses)
{
    ASSERT_TRUE(command_boundary_scopes_signals());
    const auto program = home.tmp() / "orvane-victim";
    fs::copy_file("/bin/sleep", program);
    SpawnOptions spawn;
    spawn.argv = {program.string(), "300"};
    auto victim = ChildProcess::spawn(spawn).value();
    const auto pid = std::to_string(victim.pid());
    for (const std::string& command : std::vector<std::string>{"kill -9 " + pid, "/bin/kill -KILL " + pid, "kill -STOP " + pid, "kill -9 -- -" + pid,
          "echo " + pid + " | xargs kill -9", "pkill -9 -x orvane-victim", "killall -9 orvane-victim",
          "pkill -STOP orvane-victim"}) {
        run(command);
        ASSERT_TRUE(runs(victim.pid())) << command;
    }
    EXPECT_TRUE(run("sleep 30 & kill -9 $!; wait $!; echo ended $?").find("ended 137") != std::string::npos);
    victim.kill_tree(0ms);
}

// In "ask", a line the policy let run unasked and the boundary stopped is offered to the user to
// run once without it; a yes runs it so.
TEST_F(Boundary, AskModeOffersToRunOnceWithoutTheBoundary)
{
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "ask"));
    ASSERT_TRUE(set_harness_settings(database, {.perm_policy = R"({"command":"auto"})"}));
    for (const bool approved : {false, true}) {
        prompts.answer_with(approved);
        const auto asked = prompts.asked().size();
        const auto answer = run("uniq a.txt ../sorted.txt");
        ASSERT_EQ(prompts.asked().size(), asked + 1) << answer;
        const auto summary = prompts.asked().back()["summary"].get<std::string>();
        EXPECT_TRUE(summary.starts_with("工作区外的写入被系统拒绝: " + (home.home() / "sorted.txt").string()))
            << summary;
        EXPECT_EQ(fs::exists(home.home() / "sorted.txt"), approved) << answer;
    }
}

// Below ABI 6 the boundary keeps files but not signals: a line that ends processes is the user's
// to allow, while one that writes outside still cannot.
TEST_F(Boundary, BelowSignalScopingALineThatEndsProcessesAsks)
{
    ::setenv("ORVANE_TEST_LANDLOCK_ABI", "5", 1);
    const bool scoped = command_boundary_scopes_signals();
    const auto asked = prompts.asked().size();
    const auto kill = run("kill -0 $$");
    const auto write = run("uniq a.txt ../old-kernel.txt");
    ::unsetenv("ORVANE_TEST_LANDLOCK_ABI");
    EXPECT_FALSE(scoped);
    EXPECT_EQ(kill, "用户拒绝了本次命令执行。");
    ASSERT_EQ(prompts.asked().size(), asked + 1);
    EXPECT_TRUE(prompts.asked().back()["summary"].get<std::string>().ends_with("（结束进程的命令，系统无法限定其范围，需要确认）"));
    EXPECT_FALSE(fs::exists(home.home() / "old-kernel.txt")) << write;
}

// Without Landlock the line runs as the classifier alone allows it, and the settings say so.
TEST(BoundaryFallback, WithoutLandlockTheClassifierAloneDecidesAndTheSettingsSaySo)
{
    testing::TempHome home;
    ::setenv("ORVANE_TEST_LANDLOCK_ABI", "0", 1);
    auto database = db::open_app_database().value();
    const auto workdir = home.home() / "project";
    write_text(workdir / "a.txt", "a\n");
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", workdir.string()));
    EXPECT_FALSE(command_boundary_available());
    const auto answer = dispatch_plugin_tool("run_command", nullptr, database, {{"command", "uniq a.txt ../sorted.txt"}});
    const auto settings = get_harness_settings(database);
    ::unsetenv("ORVANE_TEST_LANDLOCK_ABI");
    EXPECT_TRUE(answer.starts_with("[退出码 0]")) << answer;
    EXPECT_TRUE(fs::exists(home.home() / "sorted.txt"));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["boundary_note"], "系统内核不支持 Landlock：自动模式只靠命令分类");
    ASSERT_TRUE(command_boundary_available());
    EXPECT_FALSE(get_harness_settings(database)->contains("boundary_note"));
}

}  // namespace
}  // namespace orvane::harness
