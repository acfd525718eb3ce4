// The MCP dialog's start and stop commands against a real server from npm, and a recorded
// process id that has come to belong to another process.
#include "commands/extensions/mcp_server_commands.h"

#include "core/events.h"
#include "core/json.h"
#include "core/process/child_groups.h"
#include "core/process/child_process.h"
#include "mcp/mcp_test_home.h"
#include "mcp/server_process.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "support/eventually.h"
#include "support/process_state.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using orvane::json;
using orvane::commands::Context;
namespace db = orvane::db;

// Binding with sin_port left at 0 makes the kernel pick an unused loopback port, and getsockname()
// then writes the chosen one back into the same struct. The socket is closed before returning, as
// the server under test has to bind that port itself.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out: getsockname() reads the room available from it and writes back the length it
    // used.
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The kernel stores the port in network byte order; callers put the number into PORT as
    // decimal text, so it is turned round here.
    return ntohs(address.sin_port);
}

// Probes by making a real connection and dropping it at once. The start test polls it until it
// turns true, and after the stop until it turns false, so a refused connection is an ordinary
// answer and no failure.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Each test gets its own home and database, a command context over that database, and a sink that
// collects the end events. Tests run a command through the context, then load the row again to see
// what was stored.
class McpProcessCommands : public testing::Test {
protected:
    orvane::testing::McpTestHome home;
    // The context wants a shared_ptr, but the database is a member of home, so the deleter does
    // nothing; a default one would delete an object that was never allocated by itself. Declaring
    // home first matters: it is built before this initializer takes its address and destroyed
    // after the context.
    Context context = [this] {
        Context made;
        made.db = std::shared_ptr<db::Database>(&home.database, [](db::Database*) {});
        return made;
    }();

    // Folds both outcomes into one string, so that a test compares success and refusal alike: an
    // answer has to be a JSON string and comes back bare, an error gets the prefix "error: ".
    std::string text_of(orvane::Result<orvane::ordered_json> answer)
    {
        return answer ? answer->get<std::string>() : "error: " + answer.error().text;
    }

    void SetUp() override
    {
        // The sink keeps only end events and drops the others. It takes the mutex because an end
        // may be reported from another thread while the test polls ended().
        orvane::set_event_sink([this](std::string_view event, std::string payload) {
            std::lock_guard lock(m_mutex);
            if (event == orvane::commands::mcp_server_ended_event)
                m_ended.push_back(json::parse(payload));
        });
    }
    // The sink holds a pointer to this fixture, so it is taken out before the members it writes to
    // are destroyed.
    void TearDown() override { orvane::set_event_sink(nullptr); }

    // The "mcp_server_ended" payloads so far.
    std::vector<json> ended()
    {
        std::lock_guard lock(m_mutex);
        // A copy made under the lock, which the caller can read while further events arrive.
        return m_ended;
    }

private:
    std::mutex m_mutex;
    std::vector<json> m_ended;  // guarded by m_mutex
};

// Follows a server that can be reached from outside, so that start and stop are judged by its port
// as well as by the stored row.
TEST_F(McpProcessCommands, StartsAndStopsARealServerFromNpm)
{
    // The everything server over HTTP keeps running without a client; it takes its port from the
    // environment the program hands on.
    const int port = free_port();
    ::setenv("PORT", std::to_string(port).c_str(), 1);
    // The designated initializers leave the other settings at their defaults. The arguments are
    // stored as the text of a JSON array, hence the raw string.
    home.add("every", {.name = "Everything", .transport = "stdio", .command = "npx",
                       .args = R"(["-y", "@modelcontextprotocol/server-everything", "streamableHttp"])"});

    const auto started = text_of(orvane::commands::start_mcp_server(context, {{"id", "every"}}));
    // The first value() unwraps the query's result, the second the optional row. The process id is
    // read from the row because the command answers only with a message.
    const auto row = db::load_mcp_server(home.database, "every").value().value();
    // An assertion and not an expectation, as the lines below dereference the pid; the command's
    // answer is printed to tell why there is none.
    ASSERT_TRUE(row.pid) << started;
    EXPECT_EQ(started, fmt::format("✅ Everything 已启动 (PID {})", *row.pid));
    EXPECT_TRUE(row.running);
    // The start answers once the process runs, which may be well before the server listens, so the
    // port is polled for up to 20 seconds.
    ASSERT_TRUE(orvane::testing::eventually(20s, [&] { return accepts(port); })) << "the server never listened";

    EXPECT_EQ(text_of(orvane::commands::stop_mcp_server(context, {{"id", "every"}})),
              fmt::format("✅ 已停止 (PID {})", *row.pid));
    // Asks the port and not the recorded pid: it goes on accepting as long as any process still
    // listens there, even if the one with the recorded id has gone.
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return !accepts(port); }));
    // Loaded afresh, since row is a snapshot from before the stop and still carries the old pid.
    const auto stopped = db::load_mcp_server(home.database, "every").value().value();
    EXPECT_FALSE(stopped.pid);
    EXPECT_FALSE(stopped.running);
    ::unsetenv("PORT");
}

// The filesystem server serves over its standard streams until its input ends.
db::McpServerSettings filesystem_server(const std::string& name, const std::filesystem::path& folder)
{
    // Building the array and dumping it escapes whatever the folder's path contains. For a folder
    // /tmp/x the stored text is ["-y","@modelcontextprotocol/server-filesystem","/tmp/x"].
    return {.name = name, .transport = "stdio", .command = "npx",
            .args = json::array({"-y", "@modelcontextprotocol/server-filesystem", folder.string()}).dump()};
}

bool process_alive(std::uint32_t pid)
{
    // A process counts as alive as long as its identity can be read, which sends it no signal.
    return orvane::platform::read_process_identity(static_cast<pid_t>(pid)).has_value();
}

TEST_F(McpProcessCommands, AStdioServerKeepsRunningUntilStopped)
{
    // The server is allowed the test's own home folder, which exists for as long as the fixture
    // does.
    home.add("files", filesystem_server("Files", home.home.root()));
    const auto started = text_of(orvane::commands::start_mcp_server(context, {{"id", "files"}}));
    const auto row = db::load_mcp_server(home.database, "files").value().value();
    ASSERT_TRUE(row.pid) << started;
    EXPECT_EQ(started, fmt::format("✅ Files 已启动 (PID {})", *row.pid));
    EXPECT_TRUE(row.running);
    // This server ends when its input does, so being alive after the start command has returned
    // shows that the write end of its input is held somewhere beyond that call.
    EXPECT_TRUE(process_alive(*row.pid)) << "the server ended although its input is still open";

    EXPECT_EQ(text_of(orvane::commands::stop_mcp_server(context, {{"id", "files"}})),
              fmt::format("✅ 已停止 (PID {})", *row.pid));
    // Polled because the process may need a moment to disappear after the stop has answered.
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return !process_alive(*row.pid); }));
    EXPECT_FALSE(db::load_mcp_server(home.database, "files").value()->running);
    EXPECT_TRUE(ended().empty()) << "a stop is no end of its own";
}

// An npm package in the test's global folder whose script writes to its standard error and
// exits with 3 at once, without the start-up time of a real server.
db::McpServerSettings ends_at_once(const std::string& name)
{
    namespace fs = std::filesystem;
    // npm keeps global packages under lib/node_modules of its prefix, so the variable has to be
    // set before this helper is called.
    const fs::path folder = fs::path(std::getenv("npm_config_prefix")) / "lib/node_modules/@orvane-test/ends-at-once";
    fs::create_directories(folder);
    // With bin given as a plain string, npm names the command after the package without its scope,
    // here ends-at-once. Each stream is a temporary that closes at the end of its statement, so
    // both files are complete before npx reads them.
    std::ofstream(folder / "package.json") << R"({"name": "@orvane-test/ends-at-once", "bin": "exit.js"})";
    // The doubled backslashes leave \n for JavaScript to interpret, so the script writes two
    // lines.
    std::ofstream(folder / "exit.js") << "process.stderr.write('first line\\nno port given\\n'); process.exit(3);\n";
    return {.name = name, .transport = "stdio", .command = "npx", .args = R"(["-y", "@orvane-test/ends-at-once"])"};
}

TEST_F(McpProcessCommands, AServerThatEndsAtOnceIsAFailedStart)
{
    // Exit code and error output of the script above: its two lines are joined with " | ", and the
    // newline at the end adds no empty third part.
    const std::string failure = "启动失败: 进程已退出 (退出码 3): first line | no port given";
    home.add("broken", ends_at_once("Broken"));
    EXPECT_EQ(text_of(orvane::commands::start_mcp_server(context, {{"id", "broken"}})), "error: " + failure);
    const auto row = db::load_mcp_server(home.database, "broken").value().value();
    EXPECT_FALSE(row.running);
    EXPECT_FALSE(row.pid);
    // Besides the row, the table of running processes must hold nothing for it, or a later start
    // could take it for running.
    EXPECT_FALSE(orvane::mcp::McpProcessTable::shared().find("broken"));

    // Starting all reports it among the failures and the good one as started.
    home.add("files", filesystem_server("Files", home.home.root()));
    // The broken server is tried again here, as its failed start left it not running. One failure
    // must not keep the other server from starting.
    const auto summary = text_of(orvane::commands::start_all_mcp(context, json::object()));
    const auto files = db::load_mcp_server(home.database, "files").value().value();
    ASSERT_TRUE(files.pid) << summary;
    // One line for the started servers and one for the failed, where the reason is the same text
    // that the single start gave.
    EXPECT_EQ(summary, fmt::format("✅ 启动: Files (PID {})\n❌ 失败: Broken: {}", *files.pid, failure));
    EXPECT_FALSE(db::load_mcp_server(home.database, "broken").value()->running);
    // Only Files is listed: a server whose start failed leaves nothing to stop.
    EXPECT_EQ(text_of(orvane::commands::stop_all_mcp(context, json::object())),
              fmt::format("⏹ 已停止: Files (PID {})", *files.pid));
    EXPECT_TRUE(ended().empty()) << "neither a failed start nor a stop is told as a later end";
}

TEST_F(McpProcessCommands, AServerThatEndsLaterIsNoLongerRunning)
{
    home.add("files", filesystem_server("Files", home.home.root()));
    ASSERT_TRUE(orvane::commands::start_mcp_server(context, {{"id", "files"}}));
    // Taken before the kill, as the row loses its pid once the end is noticed. The signal goes
    // straight to the process and not through the stop command, so the program sees an end it did
    // not ask for.
    const auto pid = db::load_mcp_server(home.database, "files").value()->pid.value();
    ::kill(static_cast<pid_t>(pid), SIGKILL);

    // The row is cleared by whatever notices the end, not by a command of this test, so it is
    // polled until both fields have changed.
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] {
        const auto row = db::load_mcp_server(home.database, "files").value().value();
        return !row.running && !row.pid;
    }));
    EXPECT_FALSE(orvane::mcp::McpProcessTable::shared().find("files"));
    // With the pid gone from the row there is nothing left to stop, and the command refuses
    // instead of reporting success.
    EXPECT_EQ(text_of(orvane::commands::stop_mcp_server(context, {{"id", "files"}})), "error: 进程未运行或 PID 未记录");
    // The page is told, as the start had said it runs.
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] { return !ended().empty(); }));
    const auto told = ended();
    // One end is told once; the refused stop above adds no second event.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["id"], "files");
    // Followed by the tail of what it wrote to its standard error, when it wrote anything.
    EXPECT_TRUE(told[0]["message"].get<std::string>().starts_with("❌ MCP 服务器 Files 已停止运行: 进程已退出 (信号 9)"))
        << told[0];
}

// Two rows claim the pid of a sleep that the test itself started: for one no identity is recorded,
// for the other a wrong one. Stopping must clear both rows and leave the sleep running.
TEST_F(McpProcessCommands, AStaleProcessIdIsLeftAlone)
{
    orvane::SpawnOptions options;
    options.argv = {"sleep", "60"};
    auto other = orvane::ChildProcess::spawn(options).value();
    const auto pid = static_cast<std::uint32_t>(other.pid());
    home.add("old", {.name = "Old", .transport = "stdio", .command = "npx"});
    home.add("older", {.name = "Older", .transport = "stdio", .command = "npx"});
    ASSERT_TRUE(db::set_mcp_server_process(home.database, "old", pid, db::Running::Yes));
    ASSERT_TRUE(db::set_mcp_server_process(home.database, "older", pid, db::Running::Yes));
    // A record of the same id and pid whose process started at another time is no match either.
    auto identity = orvane::platform::read_process_identity(other.pid()).value();
    // Only the start time is off, by one: if the process started at 5000, the record says 5001,
    // while pid and executable agree. The file is closed at the end of the statement, before any
    // command reads it.
    std::ofstream(orvane::platform::app_data_dir() / "mcp_processes.json")
        << json{{"older", {{"pid", pid}, {"start_time", identity.start_time + 1}, {"executable", identity.executable}}}}.dump();

    EXPECT_EQ(text_of(orvane::commands::stop_mcp_server(context, {{"id", "old"}})),
              fmt::format("✅ 已停止 (PID {} 已退出)", pid));
    // Only Older is named, because the stop before it has already cleared the row of Old.
    EXPECT_EQ(text_of(orvane::commands::stop_all_mcp(context, json::object())), "⏹ 已停止: Older (已退出)");
    // try_wait() gives a status only once the child has ended, so an empty answer means that it
    // still runs.
    EXPECT_FALSE(other.try_wait()) << "the unrelated process was signalled";
    EXPECT_FALSE(db::load_mcp_server(home.database, "older").value()->pid);
}

// What the last run recorded, read again at the next start: only a row whose process still is the
// one recorded keeps saying it runs.
TEST_F(McpProcessCommands, RowsOfProcessesThatEndedWithTheLastRunAreClearedAtStart)
{
    orvane::SpawnOptions options;
    options.argv = {"sleep", "60"};
    auto live = orvane::ChildProcess::spawn(options).value();
    auto unrelated = orvane::ChildProcess::spawn(options).value();
    // The program true exits at once, and the wait below reaps it, so its id no longer belongs
    // even to a zombie when the rows are checked.
    options.argv = {"true"};
    // This local hides the fixture's ended() for the rest of the test.
    auto ended = orvane::ChildProcess::spawn(options).value();
    const auto ended_pid = static_cast<std::uint32_t>(ended.pid());
    (void)ended.wait();
    const auto live_identity = orvane::platform::read_process_identity(live.pid()).value();
    const auto unrelated_identity = orvane::platform::read_process_identity(unrelated.pid()).value();
    // Builds one entry of the identity file; a shift of 1 gives a start time that the process
    // never had.
    const auto record = [](pid_t pid, const orvane::platform::ProcessIdentity& identity, std::uint64_t shift = 0) {
        return json{{"pid", pid}, {"start_time", identity.start_time + shift}, {"executable", identity.executable}};
    };
    // The entry for gone borrows the live identity, since a process that has ended has none to
    // read. No entry is written for unknown.
    std::ofstream(orvane::platform::app_data_dir() / "mcp_processes.json")
        << json{{"live", record(live.pid(), live_identity)},
                {"gone", record(static_cast<pid_t>(ended_pid), live_identity)},
                {"reused", record(unrelated.pid(), unrelated_identity, 1)},
                {"moved", record(live.pid(), live_identity)}}.dump();

    // Each row but the first breaks one condition for being kept: the process lives, an identity
    // is recorded, the record names the row's pid, and its start time agrees.
    const std::pair<const char*, std::uint32_t> rows[] = {
        {"live", static_cast<std::uint32_t>(live.pid())},       // still the recorded process: kept
        {"gone", ended_pid},                                    // ended
        {"reused", static_cast<std::uint32_t>(unrelated.pid())},  // the id now names another process
        {"unknown", static_cast<std::uint32_t>(live.pid())},    // live, but no identity was recorded
        {"moved", static_cast<std::uint32_t>(unrelated.pid())}, // its record names another process id
    };
    for (const auto& [id, pid] : rows) {
        home.add(id, {.name = id, .transport = "stdio", .command = "npx"});
        ASSERT_TRUE(db::set_mcp_server_process(home.database, id, pid, db::Running::Yes));
    }
    // A row that never ran; the clearing must leave it as it is.
    home.add("idle", {.name = "idle", .transport = "stdio", .command = "npx"});

    orvane::mcp::forget_ended_mcp_processes(home.database);

    for (const auto& [id, pid] : rows) {
        const auto row = db::load_mcp_server(home.database, id).value().value();
        // Compared as a string_view, since == on two const char* would compare addresses.
        const bool kept = std::string_view(id) == "live";
        EXPECT_EQ(row.running, kept) << id;
        EXPECT_EQ(row.pid, kept ? std::optional(pid) : std::nullopt) << id;
    }
    EXPECT_FALSE(db::load_mcp_server(home.database, "idle").value()->running);
    std::ifstream file(orvane::platform::app_data_dir() / "mcp_processes.json");
    // Parsed again from disk, because the clearing also prunes the entries of this file.
    const auto identities = json::parse(file);
    EXPECT_TRUE(identities.contains("live"));
    // Rows and entries are judged apart: the row moved is cleared for naming another pid, while
    // its entry stays, as the pid it holds still has the recorded start time.
    EXPECT_TRUE(identities.contains("moved")) << "its process still is the one recorded";
    EXPECT_FALSE(identities.contains("gone"));
    EXPECT_FALSE(identities.contains("reused"));
    EXPECT_FALSE(live.try_wait()) << "a live process was signalled";
    EXPECT_FALSE(unrelated.try_wait()) << "an unrelated process was signalled";
}

// The command a user writes that is not a package runner is run itself, with the command field's
// own arguments before the listed ones; a program that does not exist fails the start.
TEST_F(McpProcessCommands, AProgramThatIsNoPackageRunnerIsRunItself)
{
    const std::string script = orvane::testing::scripted_server().string();
    struct Case {
        const char* id;
        std::string command;
        json args;
    };
    // Both cases must end in the same command line, node, script, hang: once with the script among
    // the listed arguments, once inside the command field.
    const Case runs[] = {
        {"listed", "node", json::array({script, "hang"})},
        {"inline", "node " + script, json::array({"hang"})},
    };
    for (const auto& [id, command, args] : runs) {
        SCOPED_TRACE(id);
        home.add(id, {.name = id, .transport = "stdio", .command = command, .args = args.dump()});
        const auto started = text_of(orvane::commands::start_mcp_server(context, {{"id", id}}));
        const auto row = db::load_mcp_server(home.database, id).value().value();
        ASSERT_TRUE(row.pid) << started;
        // Linux shows a process's arguments here, each ended by a NUL byte. Reading it by the
        // recorded pid proves that this very process is node and not a runner that started it.
        std::ifstream cmdline(fmt::format("/proc/{}/cmdline", *row.pid));
        std::string line((std::istreambuf_iterator<char>(cmdline)), {});
        // The last NUL becomes a space too, which is why the expected text below ends in one:
        // "/usr/bin/node\0/t/s.js\0hang\0" turns into "/usr/bin/node /t/s.js hang ".
        std::ranges::replace(line, '\0', ' ');
        // node by name is the user's own Node, wherever it was found: run itself, not through npx.
        const auto program = line.substr(0, line.find(' '));
        EXPECT_EQ(std::filesystem::path(program).filename(), "node") << line;
        EXPECT_EQ(line.substr(program.size()), " " + script + " hang ");
        EXPECT_TRUE(orvane::commands::stop_mcp_server(context, {{"id", id}}));
    }

    home.add("missing", {.name = "Missing", .transport = "stdio", .command = "orvane-test-no-such-program", .args = "[]"});
    const auto refused = text_of(orvane::commands::start_mcp_server(context, {{"id", "missing"}}));
    // Only the prefix is compared; the reason after it is printed on a mismatch.
    EXPECT_TRUE(refused.starts_with("error: 启动失败: ")) << refused;
    EXPECT_FALSE(db::load_mcp_server(home.database, "missing").value()->running);
}

TEST_F(McpProcessCommands, RefusalsAreNamed)
{
    home.add("web", {.name = "Web", .transport = "http", .url = "http://127.0.0.1:1/mcp"});
    // The transport is compared with its case: STDIO is refused just as http is, although a
    // command is given.
    home.add("caps", {.name = "Caps", .transport = "STDIO", .command = "npx"});
    home.add("bare", {.name = "Bare", .transport = "stdio"});
    const std::pair<const char*, const char*> starts[] = {
        {"nope", "error: MCP 服务器 nope 不存在"},
        {"web", "error: 仅支持 stdio 类型的 MCP 服务器"},
        {"caps", "error: 仅支持 stdio 类型的 MCP 服务器"},
        {"bare", "error: 缺少命令"},
    };
    for (const auto& [id, text] : starts)
        EXPECT_EQ(text_of(orvane::commands::start_mcp_server(context, {{"id", id}})), text) << id;
    // A server that was never started gets the same refusal as one that has ended.
    EXPECT_EQ(text_of(orvane::commands::stop_mcp_server(context, {{"id", "web"}})), "error: 进程未运行或 PID 未记录");
    // Having nothing to stop is an answer and no error, so the text lacks the "error: " prefix.
    EXPECT_EQ(text_of(orvane::commands::stop_all_mcp(context, json::object())), "📭 没有正在运行的 MCP 服务器");
}

// A second start of a running server starts nothing and answers the running process; the
// program's exit ends a started server as every child: one that ignores SIGTERM gets SIGKILL
// after the grace. The exit refuses later children, so the suite runs apart.
class McpProcessExit : public McpProcessCommands {};

TEST_F(McpProcessExit, ASecondStartStartsNothingAndTheExitEndsAServerThatIgnoresSigterm)
{
    // Holds this test's own pid, so that processes of another run on the same machine are not
    // counted.
    const std::string marker = "orvane-stubborn-" + std::to_string(::getpid());
    // After sh -c and its script the next argument becomes $0, which the script never uses; it
    // only makes the shell findable by its command line. The sleeps it starts do not carry the
    // marker, so one server counts as one process.
    home.add("stubborn", {.name = "Stubborn", .transport = "stdio", .command = "sh",
                          .args = json::array({"-c", "trap '' TERM; while :; do sleep 0.1; done", marker}).dump()});
    const auto first = text_of(orvane::commands::start_mcp_server(context, {{"id", "stubborn"}}));
    const auto row = db::load_mcp_server(home.database, "stubborn").value().value();
    ASSERT_TRUE(row.pid) << first;
    EXPECT_EQ(text_of(orvane::commands::start_mcp_server(context, {{"id", "stubborn"}})),
              fmt::format("✅ Stubborn 已在运行 (PID {})", *row.pid));
    EXPECT_EQ(orvane::testing::running_with_argument(marker).size(), 1u) << "a second process was started";

    // Asks the children to end and gives them 300 ms. The trap ignores SIGTERM, so only the
    // SIGKILL that follows can end the loop.
    orvane::child_groups::end_all(300ms);
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return orvane::testing::running_with_argument(marker).empty(); }))
        << "the server outlived the exit";
    // Unlike a stop by command, this end is told as an event, once.
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return ended().size() == 1; }));  // told while the database is open
}

}  // namespace
