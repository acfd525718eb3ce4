/*
 * Checks that planning a launch refuses unknown or absent tools, and that a launch either reports
 * a window that cannot open or really runs the tool in an xterm. The launch tests put a fake
 * executable in the npm bin folder under tools_folder() and narrow PATH to a folder whose single
 * entry is a link to xterm. The environment belongs to the whole process, so SavedPath and
 * SavedVariable are constructed before the first change, and their destructors restore it even
 * when an ASSERT leaves the test early. The window test starts its own X server and learns the
 * outcome from a file the fake tool writes.
 */
#include "tools/install/tool_launch.h"

#include "core/process/child_process.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_launch_program(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the file is run; Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms(0755));
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Restores PATH when the test ends.
struct SavedPath {
    // A std::string must not be built from a null pointer, hence the second look at getenv.
    std::string value = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~SavedPath() { setenv("PATH", value.c_str(), 1); }
};

// A private X display for the terminal window, for the length of one test.
class PrivateDisplay {
public:
    // With `-displayfd 1` Xvfb picks a free display number itself and writes it to stdout once it
    // accepts clients, so reading the number also waits for the server to be ready. When the spawn
    // or the read yields nothing, the name stays empty and the test skips.
    PrivateDisplay()
    {
        SpawnOptions options;
        options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"};
        options.stderr_mode = Stdio::Null;
        auto child = ChildProcess::spawn(options);
        if (!child)
            return;
        m_server.emplace(std::move(*child));
        std::string number;
        pollfd watched{m_server->stdout_fd(), POLLIN, 0};
        char byte = 0;
        // Ends at the newline, at end of file, or after 20 s without a byte. The output "99\n"
        // gives the name ":99".
        while (poll(&watched, 1, 20'000) > 0 && read(m_server->stdout_fd(), &byte, 1) == 1 && byte != '\n')
            number += byte;
        if (!number.empty())
            m_display = ":" + number;
    }
    ~PrivateDisplay()
    {
        if (m_server)
            m_server->kill_tree(1000ms);
    }
    const std::string& name() const { return m_display; }

private:
    std::optional<ChildProcess> m_server;
    std::string m_display;
};

TEST(LaunchTool, RefusesToolsWithoutALauncherAndToolsNotInstalled)
{
    testing::TempHome home;
    SavedPath path;
    // "Codex" differs from a known id by case alone, so ids must match exactly. "grok-build" has
    // an executable in the tool table and is still refused here.
    for (const char* id : {"grok-build", "claude-desktop", "deepseek-cli", "Codex"})
        EXPECT_EQ(plan_launch(id, tools_folder()).error().text, fmt::format("未知工具: {}", id));
    // This folder is not created, so the search of PATH finds nothing.
    setenv("PATH", (home.root() / "empty").c_str(), 1);
    EXPECT_EQ(plan_launch("claude-code", tools_folder()).error().text, "claude 未安装或不在 PATH 中，请先安装");
}

// Restores one environment variable when the test ends.
struct SavedVariable {
    // Keeps the pointer, not a copy of the name, so pass a string literal. The value is copied,
    // because a later setenv may invalidate what getenv returned.
    explicit SavedVariable(const char* name) : name(name)
    {
        if (const char* current = std::getenv(name))
            value = current;
    }
    ~SavedVariable()
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    const char* name;
    std::optional<std::string> value;
};

// Without a desktop, or with a display nobody serves, the real xterm cannot open its window: the
// launch says so instead of reporting a window the user never sees.
TEST(LaunchTool, FailsWhenNoTerminalWindowCanOpen)
{
    testing::TempHome home;
    SavedPath path;
    SavedVariable display("DISPLAY"), wayland("WAYLAND_DISPLAY"), terminal("TERMINAL");
    // The tool itself is installed, which leaves the terminal as the reason for the failure.
    write_launch_program(npm_bin_dir(tools_folder()) / "codex", "#!/bin/sh\nexit 0\n");
    const auto terminals = home.root() / "terminals";
    fs::create_directories(terminals);
    fs::create_symlink("/usr/bin/xterm", terminals / "xterm");
    setenv("PATH", terminals.c_str(), 1);
    unsetenv("TERMINAL");
    unsetenv("WAYLAND_DISPLAY");

    struct Case {
        const char* display;  // nullptr: unset
        const char* error;
    };
    for (const auto& [value, error] : {Case{nullptr, "启动 codex 失败: 没有可用的图形桌面，无法打开终端窗口"},
                                       Case{":59998", "启动 codex 失败: 终端窗口未能打开 (退出码 1)"}}) {
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
        const auto launched = launch_tool("codex", tools_folder());
        ASSERT_FALSE(launched) << (value ? value : "no display");
        EXPECT_EQ(launched.error().text, error);
    }
}

// The terminal window opens and runs the tool from the tools folder, with the tools folder's bin
// on PATH and the Qoder token in the environment only.
TEST(LaunchTool, OpensATerminalRunningTheTool)
{
    testing::TempHome home;
    SavedPath path;
    // Built while PATH is still the machine's own, since Xvfb is looked up there. Declared after
    // `home`, it is destroyed first, so the window goes before the files do.
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb did not start";
    SavedVariable saved_display("DISPLAY");
    const auto marker = home.root() / "ran.txt";
    // The script writes a .part file and renames it at the end, so the marker exists only once its
    // three lines are complete. mv is called by its full path because the narrowed PATH need not
    // contain it.
    write_launch_program(npm_bin_dir(tools_folder()) / "qodercli",
                  fmt::format("#!/bin/sh\necho \"token=$QODER_PERSONAL_ACCESS_TOKEN\" > '{0}.part'\n"
                              "echo \"path=$PATH\" >> '{0}.part'\n"
                              "echo \"args=$*\" >> '{0}.part'\n/bin/mv '{0}.part' '{0}'\n",
                              marker.string()));
    fs::create_directories(home.home() / ".qoder");
    // The quote inside the token would break a launcher that pasted it unescaped into a shell
    // command.
    std::ofstream(home.home() / ".qoder/credentials.json") << R"({"personal_access_token": "tok'en-1"})";
    // Only xterm can be found as a terminal.
    const auto terminals = home.root() / "terminals";
    fs::create_directories(terminals);
    fs::create_symlink("/usr/bin/xterm", terminals / "xterm");
    setenv("PATH", terminals.c_str(), 1);
    unsetenv("TERMINAL");
    setenv("DISPLAY", display.name().c_str(), 1);

    const auto plan = plan_launch("qoder-cli", tools_folder());
    ASSERT_TRUE(plan) << plan.error().text;
    EXPECT_EQ(plan->argv.front(), (terminals / "xterm").string());
    for (const auto& arg : plan->argv)
        EXPECT_EQ(arg.find("tok'en-1"), std::string::npos) << "the token is on the command line";

    ASSERT_TRUE(launch_tool("qoder-cli", tools_folder()));
    // The launch returns without waiting for the tool to finish, so the marker has to be polled
    // for.
    ASSERT_TRUE(testing::eventually(30s, [&] { return fs::exists(marker); })) << "the tool did not run";
    const auto ran = read_text(marker);
    EXPECT_NE(ran.find("token=tok'en-1\n"), std::string::npos) << ran;
    // The "path=" before the folder and the colon after it show that it is the first entry and
    // that others follow.
    EXPECT_NE(ran.find("path=" + npm_bin_dir(tools_folder()).string() + ":"), std::string::npos) << ran;
    // The window stays until the user closes it; end it with the display.
}

}  // namespace
}  // namespace orvane::tools
