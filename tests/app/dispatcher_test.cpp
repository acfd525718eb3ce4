#include "app/dispatcher.h"

#include "app/command_table.h"
#include "app/unimplemented_commands.h"
#include "core/events.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "db/store/database.h"
#include "gateway/gateway_state.h"
#include "mcp/registry.h"
#include "peers/http_peer.h"
#include "skills/library/installed_skills.h"
#include "support/eventually.h"
#include "support/peak_memory.h"
#include "support/stalled_mount.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::json;
using orvane::app::command_table;
using orvane::app::dispatch_command;
using orvane::app::find_command;
using orvane::commands::ArgKind;
using orvane::commands::CommandSpec;
using orvane::commands::Context;
using orvane::commands::Mode;
using orvane::testing::eventually;

class RecordingApp : public orvane::commands::AppHandle {
public:
    void request_exit(int code) override { exit_codes.push_back(code); }
    void post_to_ui(std::function<void(orvane::shell::FrontEnd&)>) override {}
    void emit(std::string_view, std::string, std::string) override {}
    std::vector<int> exit_codes;
};

// One call as the shell delivers it, counting how often it is answered.
struct Call {
    explicit Call(std::string name, std::string args_json = "{}")
        : message{std::move(name), std::move(args_json), "main",
                  orvane::shell::Responder([this](bool ok, std::string json_text) {
                      std::lock_guard lock(mutex);
                      ++sends;
                      this->ok = ok;
                      answer = json::parse(json_text);
                  })}
    {
    }
    int answers()
    {
        std::lock_guard lock(mutex);
        return sends;
    }
    // The error text, or "" for a success.
    std::string error()
    {
        std::lock_guard lock(mutex);
        return ok ? "" : answer.get<std::string>();
    }
    orvane::shell::CommandMessage message;
    std::mutex mutex;
    int sends = 0;      // guarded by mutex
    bool ok = false;    // guarded by mutex
    json answer;        // guarded by mutex
};

Context test_context(std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>())
{
    Context context;
    context.app = std::move(app);
    return context;
}

// Arguments every declared kind accepts, so a call gets past decoding.
std::string valid_arguments(const CommandSpec& spec)
{
    json args = json::object();
    for (const auto& arg : spec.args) {
        const std::string key(arg.key);
        switch (arg.kind) {
        case ArgKind::Text:
        case ArgKind::SecretText: args[key] = "x"; break;
        case ArgKind::Boolean: args[key] = false; break;
        case ArgKind::U16:
        case ArgKind::I32:
        case ArgKind::I64:
        case ArgKind::U64: args[key] = 1; break;
        case ArgKind::TextMap:
        case ArgKind::Object:
        case ArgKind::Any: args[key] = json::object(); break;
        case ArgKind::TextList:
        case ArgKind::Array: args[key] = json::array(); break;
        default: break;  // optional kinds stay absent
        }
    }
    return args.dump();
}

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode)
{
    const auto table = command_table();
    EXPECT_EQ(table.size(), 208u);
    // The plain npm install, upgrade and uninstall, the global npm package install and the conflict
    // diagnosis run child processes for minutes, a code snippet up to its time-out, and a dropped
    // document of up to 20 MB is unpacked and read, and so is a document named by its path, a
    // configuration import writes thousands of rows, a launch waits a moment to see its terminal
    // open, every git command waits for git (a hook, a large repository, a remote), a tool's
    // installed version may ask the tool itself, and so do the maker's site's login, usage
    // report, announcement and the skills index's look, and a skill package is unpacked, previewed
    // or packed (a small package may unpack to hundreds of megabytes) or removed (thousands of
    // files with its node_modules): they are tasks, not the command thread's.
    // So is every command that touches a path outside the program's data folder: a file the page
    // names, the tools' folders, PATH, another process's /proc files.
    EXPECT_EQ(std::ranges::count(table, Mode::Sync, &CommandSpec::mode), 82);
    EXPECT_EQ(std::ranges::count(table, Mode::Async, &CommandSpec::mode), 126);
    for (const auto* name : {"parse_binary_file", "import_all_configs", "parse_binary_data", "preview_local_skill",
                             "install_local_skill", "upload_skill_local", "reinstall_skill_local", "export_skill_zip",
                             "download_skill_zip", "uninstall_skill", "get_git_status", "git_commit", "git_diff_file",
                             "get_tool_local_version"})
        EXPECT_EQ(find_command(name)->mode, Mode::Async) << name;
    std::set<std::string_view> names;
    for (const auto& spec : table) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name << " twice";
        EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
        EXPECT_TRUE(spec.name.size() >= 8 && spec.name.size() <= 30 && spec.name.size() != 27 &&
                    spec.name.size() != 29)
            << spec.name;
        const auto snake_case = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
        EXPECT_TRUE(std::ranges::all_of(spec.name, snake_case)) << spec.name;
    }
}

TEST(CommandTable, ListsAsUnimplementedExactlyTheCommandsWithoutABody)
{
    const auto pending = orvane::app::unimplemented_commands();
    const std::set<std::string_view> listed(pending.begin(), pending.end());
    EXPECT_EQ(listed.size(), pending.size());
    for (const auto name : pending)
        EXPECT_NE(find_command(name), nullptr) << name << " is not a command";
    for (const auto& spec : command_table())
        EXPECT_EQ(spec.body == nullptr, listed.contains(spec.name)) << spec.name;
}

TEST(DispatchCommand, RoutesEveryNameAndAnswersItOnce)
{
    const auto app = std::make_shared<RecordingApp>();
    const Context context = test_context(app);
    std::vector<std::unique_ptr<Call>> calls;
    for (const auto& spec : command_table()) {
        calls.push_back(std::make_unique<Call>(std::string(spec.name)));
        ASSERT_TRUE(dispatch_command(context, calls.back()->message)) << spec.name;
        if (spec.mode == Mode::Sync) {
            EXPECT_EQ(calls.back()->answers(), 1) << spec.name << " is sync but was not answered in the delivery";
        }
    }
    for (const auto& call : calls) {
        EXPECT_TRUE(eventually(5s, [&] { return call->answers() == 1; })) << call->message.name;
        EXPECT_EQ(call->error().find("not found"), std::string::npos) << call->message.name;
    }
    EXPECT_EQ(app->exit_codes, std::vector<int>{0}) << "exit_app asks for exit code 0";
    // Some commands leave work running after their answer (the gateway's start, for one). The
    // process must not end beneath it, where the exit handlers tear down the libraries it uses.
    EXPECT_TRUE(eventually(10s, [] { return orvane::TaskRuntime::shared().running_tasks() == 0; }));
}

// A skill with its node_modules is thousands of files to remove: the delivery returns at once and
// the next command is answered while they go; the answer follows once the folder is gone.
TEST(DispatchCommand, UninstallingASkillOfThousandsOfFilesHoldsNoOtherCommand)
{
    orvane::testing::TempHome home;
    const auto folder = orvane::skills::skills_dir() / "heavy";
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "# Heavy\n";
    for (int package = 0; package < 100; ++package) {
        const auto package_folder = folder / "node_modules" / fmt::format("package-{}", package);
        fs::create_directories(package_folder);
        for (int file = 0; file < 100; ++file)
            std::ofstream(package_folder / fmt::format("file-{}.js", file)) << "module.exports = 1;\n";
    }
    const Context context = test_context();
    Call uninstall("uninstall_skill", R"({"slug": "heavy"})");
    ASSERT_TRUE(dispatch_command(context, uninstall.message));
    EXPECT_EQ(uninstall.answers(), 0) << "removed on the command thread, inside the delivery";
    Call version("get_app_version");
    ASSERT_TRUE(dispatch_command(context, version.message));
    EXPECT_EQ(version.answers(), 1);
    ASSERT_TRUE(eventually(60s, [&] { return uninstall.answers() == 1; }));
    EXPECT_EQ(uninstall.error(), "");
    EXPECT_EQ(uninstall.answer, "已卸载: heavy");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(DispatchCommand, AnswersEveryCommandWithoutABodyAsUnimplemented)
{
    const Context context = test_context();
    for (const auto name : orvane::app::unimplemented_commands()) {
        Call call(std::string(name), valid_arguments(*find_command(name)));
        ASSERT_TRUE(dispatch_command(context, call.message));
        ASSERT_TRUE(eventually(5s, [&] { return call.answers() == 1; })) << name;
        EXPECT_EQ(call.error(), "未实现: " + std::string(name));
    }
}

TEST(DispatchCommand, AnswersLandedCommandsFromTheirBodiesAndTheRegisteredDatabase)
{
    orvane::testing::TempHome home;
    auto database = orvane::db::open_app_database();  // tarnwell.db in the fresh app data folder
    ASSERT_TRUE(database) << database.error().text;
    Context context = test_context();
    context.db = std::make_shared<orvane::db::Database>(std::move(*database));

    const auto call = [&](const char* name, const char* args) {
        auto made = std::make_unique<Call>(name, args);
        EXPECT_TRUE(dispatch_command(context, made->message));
        EXPECT_EQ(made->answers(), 1) << name;
        return made;
    };
    EXPECT_EQ(call("set_setting", R"({"key": "theme", "value": "dark"})")->error(), "");
    EXPECT_EQ(call("get_setting", R"({"key": "theme"})")->answer, "dark");
    EXPECT_EQ(call("get_setting", R"({"key": "never_set"})")->answer, nullptr);
    EXPECT_EQ(call("get_app_version", "{}")->answer, "0.2.1");

    // A secret reads back as itself, never in its stored form; one in stored form that does not
    // read back here (another install's) is absent, as a provider's key of that kind is.
    EXPECT_EQ(call("set_setting", R"({"key": "skills_upload_password", "value": "pw-1"})")->error(), "");
    EXPECT_EQ(call("get_setting", R"({"key": "skills_upload_password"})")->answer, "pw-1");
    const char* foreign = "enc:02aabbccddeeff00112233445566778899aabbccddeeff0011223344556677889900";
    EXPECT_EQ(call("set_setting", fmt::format(R"({{"key": "skills_upload_password", "value": "{}"}})", foreign).c_str())->error(), "");
    EXPECT_EQ(call("get_setting", R"({"key": "skills_upload_password"})")->answer, nullptr);
    EXPECT_EQ(call("set_provider_api_key", fmt::format(R"({{"providerId": "openai", "apiKey": "{}"}})", foreign).c_str())->error(), "");
    EXPECT_EQ(call("get_provider", R"({"id": "openai"})")->answer["api_key"], nullptr);
    const auto providers = call("get_providers", "{}");
    for (const auto& provider : providers->answer)
        EXPECT_FALSE(provider["api_key"].is_string() && provider["api_key"].get<std::string>().starts_with("enc:")) << provider;

    // A record keeps its field order on the way to the page.
    EXPECT_EQ(call("add_provider", R"({"id": "p1", "name": "P", "baseUrl": "https://p.example.test", "icon": "",
                                       "category": "custom"})")->error(), "");
    std::string text;
    Call provider("get_provider", R"({"id": "p1"})");
    provider.message.responder = orvane::shell::Responder([&](bool, std::string json_text) { text = json_text; });
    ASSERT_TRUE(dispatch_command(context, provider.message));
    EXPECT_TRUE(text.starts_with(R"({"id":"p1","name":"P","base_url":"https://p.example.test",)")) << text;
}

// A remote that accepts the connection and never answers holds git for minutes; the command
// thread, which every other command of the page waits for, goes on at once.
TEST(DispatchCommand, AGitRemoteThatNeverAnswersHoldsNoOtherCommand)
{
    orvane::testing::TempHome home;
    auto remote = std::make_unique<orvane::testing::HttpPeer>();
    remote->on("*", "/repo.git/info/refs", [](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) {
        response.delay = 600s;
    });
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    const std::string script = fmt::format(
        "cd '{}' && git init -q -b main && git -c user.name=T -c user.email=t@example.test commit -q --allow-empty -m one && "
        "git remote add origin '{}' && git config branch.main.remote origin && git config branch.main.merge refs/heads/main",
        repo.string(), remote->url("/repo.git"));
    ASSERT_EQ(std::system(script.c_str()), 0);

    const Context context = test_context();
    for (const char* name : {"git_pull", "git_push"}) {
        Call call(name, json{{"dir", repo.string()}}.dump());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(dispatch_command(context, call.message));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << name;
        ASSERT_TRUE(eventually(10s, [&] { return remote->hits("/repo.git/info/refs") > 0; })) << name;
        Call other("get_app_version");
        ASSERT_TRUE(dispatch_command(context, other.message));
        EXPECT_EQ(other.answers(), 1) << name;
        EXPECT_EQ(call.answers(), 0) << name;
        // The remote goes away: git fails, and the page hears so.
        remote = std::make_unique<orvane::testing::HttpPeer>();
        ASSERT_TRUE(eventually(20s, [&] { return call.answers() == 1; })) << name;
        EXPECT_EQ(call.answer["success"], false) << name;
        remote->on("*", "/repo.git/info/refs", [](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) {
            response.delay = 600s;
        });
        const std::string moved = fmt::format("git -C '{}' remote set-url origin '{}'", repo.string(), remote->url("/repo.git"));
        ASSERT_EQ(std::system(moved.c_str()), 0);
    }
}

// The command thread, which every other command of the page waits for, touches nothing outside
// the program's data folder: with the home folder on a mount that stopped answering (its look-ups
// and listings wait for good, as on a dead NFS or sshfs mount), a PATH entry there, and every path
// argument there, each command the table runs on that thread still answers at once.
TEST(DispatchCommand, NoCommandOnTheCommandThreadWaitsOnAPathOutsideTheDataFolder)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    orvane::testing::TempHome home;
    auto database = orvane::db::open_app_database();
    ASSERT_TRUE(database) << database.error().text;
    Context context = test_context();
    context.db = std::make_shared<orvane::db::Database>(std::move(*database));
    context.gateway = orvane::gateway::new_gateway_state();
    context.mcp = orvane::mcp::new_mcp_registry();
    auto mount = std::make_unique<orvane::testing::StalledMount>(home.root() / "mount");
    const fs::path stalled = home.root() / "mount";
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("HOME", stalled.c_str(), 1);
    ::setenv("PATH", (stalled.string() + ":" + old_path).c_str(), 1);

    // Every text a command takes names something on the mount where it can.
    const auto arguments = [&](const CommandSpec& spec) {
        json args = json::parse(valid_arguments(spec));
        for (const auto& arg : spec.args) {
            const std::string key(arg.key);
            if (key == "toolId")
                args[key] = "claude-code";
            else if (key == "path" || key == "dir" || key == "name" || key == "workdir")
                args[key] = (stalled / "notes.md").string();
            else if (key == "url")
                args[key] = "https://example.test/";
        }
        return args.dump();
    };
    std::vector<std::string> held;
    std::vector<std::thread> deliveries;
    for (const auto& spec : command_table()) {
        if (spec.mode != Mode::Sync)
            continue;
        auto call = std::make_shared<Call>(std::string(spec.name), arguments(spec));
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        deliveries.emplace_back([context, call, delivered] {
            dispatch_command(context, call->message);
            delivered->store(true);
        });
        if (!eventually(1500ms, [&] { return delivered->load(); }))
            held.emplace_back(spec.name);
    }
    EXPECT_EQ(held, std::vector<std::string>{}) << "these wait on the mount on the command thread";
    // Unmounted, whatever still waits there ends.
    mount.reset();
    for (auto& delivery : deliveries)
        delivery.join();
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(eventually(20s, [] { return orvane::TaskRuntime::shared().running_tasks() == 0; }));
}

struct UnknownName {
    const char* name;
    std::string command;
};

void PrintTo(const UnknownName& param, std::ostream* out) { *out << param.name; }

class UnknownCommand : public testing::TestWithParam<UnknownName> {};

TEST_P(UnknownCommand, IsLeftUnansweredForTheShellToRefuse)
{
    Call call(GetParam().command);
    EXPECT_FALSE(dispatch_command(test_context(), call.message));
    EXPECT_EQ(call.answers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownCommand, testing::Values(
    UnknownName{"capital_letter", "get_Providers"},
    UnknownName{"trailing_blank", "get_providers "},
    UnknownName{"leading_blank", " get_providers"},
    UnknownName{"hyphen", "get-providers"},
    UnknownName{"prefix", "get_provider_"},
    UnknownName{"empty", ""},
    UnknownName{"bytes_27", std::string(27, 'a')},
    UnknownName{"bytes_29", "upgrade_npm_tool_with_progres"},
    UnknownName{"embedded_nul", std::string("get_providers\0", 14)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchCommand, AnswersAnAsyncDecodingFailureFromItsTask)
{
    Call call("resize_terminal", R"({"sessionId": "s", "cols": 70000, "rows": 24})");
    ASSERT_TRUE(dispatch_command(test_context(), call.message));
    ASSERT_TRUE(eventually(5s, [&] { return call.answers() == 1; }));
    EXPECT_EQ(call.error(),
              "invalid args `cols` for command `resize_terminal`: invalid value: integer `70000`, expected u16");
}

TEST(DispatchCommand, CountsAnArgumentTextThatIsNoObjectAsNoArguments)
{
    for (const char* args : {"", "[1]", "not json"}) {
        Call call("cancel_install_link", args);
        ASSERT_TRUE(dispatch_command(test_context(), call.message));
        EXPECT_EQ(call.error(), "invalid args `slug` for command `cancel_install_link`: command cancel_install_link "
                                "missing required key slug")
            << args;
    }
}

// A page's argument text of tens of megabytes costs what the command does with it: a command that
// takes no arguments never parses it, and a skill package past what an upload takes is refused by
// the text's length before it is parsed (the Base64 would only be refused after parsing and copies).
TEST(DispatchCommand, ALargeArgumentTextIsNeitherParsedForNothingNorPastItsBound)
{
    orvane::testing::TempHome home;
    {
        Call call("get_app_version", R"({"unused":")" + std::string(60u << 20, 'a') + R"("})");
        const orvane::testing::PeakMemory peak;
        ASSERT_TRUE(dispatch_command(test_context(), call.message));
        EXPECT_LT(peak.growth(), 16u << 20);
        ASSERT_EQ(call.answers(), 1);
        EXPECT_EQ(call.error(), "");
        EXPECT_EQ(call.answer, "0.2.1");
    }
    for (const char* command : {"install_local_skill", "upload_skill_local", "preview_local_skill"}) {
        SCOPED_TRACE(command);
        Call call(command, R"({"slug":"big","fileName":"big.zip","data":")" + std::string(45u << 20, 'A') + R"("})");
        const orvane::testing::PeakMemory peak;
        ASSERT_TRUE(dispatch_command(test_context(), call.message));
        ASSERT_TRUE(eventually(5s, [&] { return call.answers() == 1; }));
        EXPECT_LT(peak.growth(), 16u << 20);
        EXPECT_EQ(call.error(), "技能包过大（超过 32 MB），无法上传");
    }
}

TEST(OpenPreviewTab, EmitsTheAddressOrNullToEveryWindow)
{
    std::mutex mutex;
    std::vector<std::string> payloads;  // guarded by mutex
    orvane::set_event_sink([&](std::string_view event, std::string payload) {
        std::lock_guard lock(mutex);
        if (event == "open-preview-tab")
            payloads.push_back(std::move(payload));
    });
    for (const char* args : {"{}", R"({"url": "http://127.0.0.1:5173/"})"}) {
        Call call("open_preview_tab", args);
        ASSERT_TRUE(dispatch_command(test_context(), call.message));
        EXPECT_EQ(call.error(), "");
        EXPECT_EQ(call.answer, nullptr);
    }
    orvane::set_event_sink(nullptr);
    EXPECT_EQ(payloads, (std::vector<std::string>{"null", R"("http://127.0.0.1:5173/")"}));
}

// With the recording opener installed, an opened address appears in `opened`; with a missing one,
// reaching the opener would answer the opener's own error instead of the refusal.
class OpenUrl : public testing::Test {
protected:
    void SetUp() override
    {
        m_record = m_home.root() / "opened";
        m_stub = m_home.root() / "opener";
        std::ofstream(m_stub) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << m_record.string() << ".part\"\n"
                              << "mv \"" << m_record.string() << ".part\" \"" << m_record.string() << "\"\n";
        ::chmod(m_stub.c_str(), 0755);
    }
    void TearDown() override { unsetenv("ORVANE_OPENER"); }
    std::string opened() const
    {
        std::ifstream file(m_record);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    orvane::testing::TempHome m_home;
    fs::path m_record, m_stub;
};

TEST_F(OpenUrl, HandsWebAndMailAddressesToTheSystemOpener)
{
    setenv("ORVANE_OPENER", m_stub.c_str(), 1);
    for (const std::string url : {"https://example.test/docs?a=1&b=$(id)", "HTTP://EXAMPLE.TEST/", "mailto:dev@example.test"}) {
        fs::remove(m_record);
        Call call("open_url", json{{"url", url}}.dump());
        ASSERT_TRUE(dispatch_command(test_context(), call.message));
        ASSERT_TRUE(eventually(5s, [&] { return call.answers() == 1; })) << url;
        EXPECT_EQ(call.error(), "") << url;
        ASSERT_TRUE(eventually(5s, [&] { return fs::exists(m_record); })) << url;
        EXPECT_EQ(opened(), url);
    }
}

TEST_F(OpenUrl, RefusesEveryOtherAddressWithoutReachingTheOpener)
{
    setenv("ORVANE_OPENER", (m_home.root() / "missing-opener").c_str(), 1);
    for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "ftp://example.test/",
                            "http:example.test", "https://", "mailto:", "", "-e"}) {
        Call call("open_url", json{{"url", url}}.dump());
        ASSERT_TRUE(dispatch_command(test_context(), call.message));
        ASSERT_TRUE(eventually(5s, [&] { return call.answers() == 1; })) << url;
        EXPECT_EQ(call.error(), "只能打开 http、https 或 mailto 地址") << url;
    }
    // The control: a web address does reach the missing opener, which answers otherwise.
    Call web("open_url", R"({"url": "https://example.test/"})");
    ASSERT_TRUE(dispatch_command(test_context(), web.message));
    ASSERT_TRUE(eventually(5s, [&] { return web.answers() == 1; }));
    EXPECT_NE(web.error(), "");
    EXPECT_NE(web.error(), "只能打开 http、https 或 mailto 地址");
}

}  // namespace
