#include "tools/install/npm_install.h"

#include "chat/captured_events.h"
#include "support/eventually.h"
#include "support/local_registry.h"
#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/detection/local_version.h"
#include "tools/install/install_with_progress.h"
#include "tools/install/process_sweep.h"
#include "tools/install/tool_lock.h"
#include "tools/install/tool_uninstall.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <arpa/inet.h>
#include <csignal>
#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LocalRegistry;
using testing::TempHome;
using testing::write_fixture_package;

void write_text(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fixture package of the codex tool's own name, so the tool table's entry installs it. With
// `postinstall`, that Node script runs when npm installs it.
fs::path codex_package(const TempHome& home, std::string_view version, std::string_view postinstall = {})
{
    const auto dir = write_fixture_package(home.root() / "packages" / std::string(version), "@openai/codex", version);
    if (!postinstall.empty()) {
        write_text(dir / "postinstall.js", postinstall);
        write_text(dir / "package.json",
                   fmt::format(R"({{"name": "@openai/codex", "version": "{}", "bin": {{"codex": "cli.js"}},
                                   "scripts": {{"postinstall": "node postinstall.js"}}}})",
                               version));
    }
    return dir;
}

NpmJob codex_job(const LocalRegistry& registry, Progress progress = Progress::Silent)
{
    return {"codex", "@openai/codex", tools_folder(), registry.url(), progress, false, npm_install_timeout};
}

bool has_backup(const fs::path& package_dir)
{
    for (const auto& entry : fs::directory_iterator(package_dir.parent_path()))
        if (entry.path().filename().string().starts_with(package_dir.filename().string() + ".old-"))
            return true;
    return false;
}

// Install, upgrade over it, an upgrade whose new version fails, an unknown name, and uninstall,
// all against one local registry.
TEST(NpmInstall, InstallsUpgradesRollsBackAndUninstalls)
{
    TempHome home;
    LocalRegistry registry;
    registry.publish(codex_package(home, "1.0.0"));
    const auto package_dir = npm_package_dir(tools_folder(), "@openai/codex");

    {
        testing::CapturedEvents events;
        const auto installed = run_npm_install(codex_job(registry, Progress::Events));
        ASSERT_TRUE(installed) << installed.error().text << installed.error().detail;
        EXPECT_EQ(*installed, "安装完成 (@openai/codex)");
        EXPECT_EQ(tools_folder_package_version("@openai/codex").value_or(""), "1.0.0");
        const auto progress = events.named(install_progress_event);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front()["step"], "start");
        EXPECT_EQ(progress.front()["message"], "准备安装 @openai/codex...");
        EXPECT_EQ(progress.back()["step"], "done");
        EXPECT_EQ(progress.back()["message"], "@openai/codex 安装成功");
        // One readable line per step: the package document, the package, what was installed; none
        // of npm's --json answer line by line.
        std::vector<std::string> steps;
        for (const auto& event : progress) {
            EXPECT_EQ(event["tool_id"], "codex");
            const auto message = event["message"].get<std::string>();
            EXPECT_EQ(message.find_first_of("{}[]\""), std::string::npos) << message;
            if (event["step"] != "working")
                steps.push_back(event["step"].get<std::string>() + " " + message);
        }
        const auto has = [&](std::string_view step) { return std::ranges::find(steps, step) != steps.end(); };
        EXPECT_TRUE(has("resolving 已获取 @openai/codex 的版本信息")) << fmt::format("{}", fmt::join(steps, "\n"));
        EXPECT_TRUE(has("downloading 已下载 @openai/codex 1.0.0") || has("downloading 已从缓存取得 @openai/codex 1.0.0"));
        EXPECT_TRUE(has("progress 已安装 @openai/codex 1.0.0"));
    }

    // A staging folder npm left behind used to make the next run fail with ENOTEMPTY.
    write_text(package_dir.parent_path() / ".codex-a1b2c3d4" / "leftover", "x");
    registry.publish(codex_package(home, "1.0.1"));
    const auto upgraded = run_npm_upgrade(codex_job(registry));
    ASSERT_TRUE(upgraded) << upgraded.error().text << upgraded.error().detail;
    EXPECT_EQ(*upgraded, "升级完成");
    EXPECT_EQ(tools_folder_package_version("@openai/codex").value_or(""), "1.0.1");
    EXPECT_FALSE(has_backup(package_dir));
    EXPECT_TRUE(fs::exists(npm_bin_dir(tools_folder()) / "codex"));

    registry.publish(codex_package(home, "1.0.2", "process.exit(3);\n"));
    {
        testing::CapturedEvents events;
        const auto failed = run_npm_upgrade(codex_job(registry, Progress::Events));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().text.starts_with("升级失败: ")) << failed.error().text;
        EXPECT_EQ(events.named(install_progress_event).back()["step"], "error");
    }
    EXPECT_EQ(tools_folder_package_version("@openai/codex").value_or(""), "1.0.1");
    EXPECT_FALSE(has_backup(package_dir));

    auto unknown = codex_job(registry);
    unknown.package = "orvane-no-such-package";
    const auto missing = run_npm_install(unknown);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with("安装失败: ")) << missing.error().text;
    EXPECT_NE(missing.error().text.find("404"), std::string::npos) << missing.error().text;
    EXPECT_EQ(missing.error().text.find("npm error"), std::string::npos) << missing.error().text;

    const auto removed = uninstall_tool("codex", tools_folder(), registry.url());
    ASSERT_TRUE(removed) << removed.error().text << removed.error().detail;
    EXPECT_EQ(*removed, "卸载完成");
    EXPECT_FALSE(fs::exists(package_dir));
    EXPECT_FALSE(fs::exists(package_dir.parent_path())) << "the empty @openai folder stays";
    EXPECT_FALSE(fs::exists(fs::symlink_status(npm_bin_dir(tools_folder()) / "codex")));
}

// An OpenClaw package of `version`; `bin` gives it its command, `engines` the Node.js it asks for,
// and `preinstall` a script that refuses this Node.js, as a release for a newer one does.
fs::path openclaw_package(const TempHome& home, std::string_view version, bool bin, std::string_view engines,
                          bool preinstall)
{
    const auto dir = home.root() / "packages" / ("openclaw-" + std::string(version));
    write_text(dir / "cli.js", fmt::format("#!/usr/bin/env node\nconsole.log('openclaw {}');\n", version));
    fs::permissions(dir / "cli.js", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    write_text(dir / "check.js", "console.error('openclaw requires Node.js 99 or newer; you have ' + process.version);\n"
                                 "process.exit(1);\n");
    std::string manifest = fmt::format(R"({{"name": "openclaw", "version": "{}")", version);
    if (bin)
        manifest += R"(, "bin": {"openclaw": "cli.js"})";
    if (!engines.empty())
        manifest += fmt::format(R"(, "engines": {{"node": "{}"}})", engines);
    if (preinstall)
        manifest += R"(, "scripts": {"preinstall": "node check.js"})";
    write_text(dir / "package.json", manifest + "}");
    return dir;
}

// The newest release of a tool wants a newer Node.js than this one, and the release before it is an
// empty placeholder: npm, handed the bare name, took the placeholder and the install said it was
// done. The latest release is installed by name, its own refusal is the reason shown, and a run
// that leaves no command or another version than asked for is no success.
TEST(NpmInstall, InstallsTheLatestReleaseAndSaysWhatNpmDid)
{
    TempHome home;
    LocalRegistry registry;
    const auto openclaw_job = [&](Progress progress = Progress::Silent) {
        return NpmJob{"openclaw", "openclaw", tools_folder(), registry.url(), progress, false, npm_install_timeout};
    };
    const auto installed = [] { return tools_folder_package_version("openclaw").value_or("none"); };
    registry.publish(openclaw_package(home, "0.0.1", false, "", false));
    registry.publish(openclaw_package(home, "2.0.0", true, ">=99", true));

    const auto refused = run_npm_install(openclaw_job());
    ASSERT_FALSE(refused) << *refused;
    EXPECT_TRUE(refused.error().text.starts_with("安装失败: openclaw requires Node.js 99 or newer; you have v"))
        << refused.error().text;
    EXPECT_EQ(installed(), "none");

    // A release that only warns about the Node.js it wants installs, and the answer says so.
    registry.publish(openclaw_package(home, "2.1.0", true, ">=99", false));
    const auto warned = run_npm_install(openclaw_job());
    ASSERT_TRUE(warned) << warned.error().text;
    EXPECT_TRUE(warned->starts_with("安装完成 (openclaw)（注意：openclaw 2.1.0 要求 Node.js >=99，当前为 v")) << *warned;
    EXPECT_EQ(installed(), "2.1.0");

    // A placeholder without a command, and a release whose install script refuses: the upgrade
    // fails with what is wrong, and 2.1.0 stays.
    registry.publish(openclaw_package(home, "3.0.0", false, "", false));
    {
        testing::CapturedEvents events;
        const auto placeholder = run_npm_upgrade(openclaw_job(Progress::Events));
        ASSERT_FALSE(placeholder);
        EXPECT_EQ(placeholder.error().text, "升级失败: openclaw 3.0.0 没有提供 openclaw 命令（可能是无法使用的占位版本）");
        EXPECT_EQ(events.named(install_progress_event).back()["step"], "error");
    }
    EXPECT_EQ(installed(), "2.1.0");
    EXPECT_TRUE(fs::exists(npm_bin_dir(tools_folder()) / "openclaw"));
    registry.publish(openclaw_package(home, "4.0.0", true, ">=99", true));
    const auto script = run_npm_upgrade(openclaw_job());
    ASSERT_FALSE(script);
    EXPECT_TRUE(script.error().text.starts_with("升级失败: openclaw requires Node.js 99")) << script.error().text;
    EXPECT_EQ(installed(), "2.1.0");

    // A version asked for by name is the one that must be there.
    auto pinned = openclaw_job();
    pinned.package = "openclaw@2.1.0";
    const auto again = run_npm_install(pinned);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(installed(), "2.1.0");
}

// The user's own copy of a tool, in ~/.npm-global: the program neither removes it nor replaces it,
// and says so.
TEST(NpmInstall, TheUsersOwnCopyIsLeftAsItIsAndTheAnswerSaysSo)
{
    TempHome home;
    const fs::path own = write_fixture_package(home.home() / ".npm-global/lib/node_modules/@openai/codex", "@openai/codex", "0.9.0");
    fs::create_directories(home.home() / ".npm-global/bin");
    fs::create_symlink(own / "cli.js", home.home() / ".npm-global/bin/codex");
    const std::string own_command = (home.home() / ".npm-global/bin/codex").string();

    const auto removed = uninstall_tool("codex", tools_folder(), std::nullopt);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, fmt::format("未找到由本程序安装的 Codex（{} 是你自己安装的，请用安装它的方式卸载）", own_command));
    EXPECT_TRUE(fs::exists(own / "package.json"));

    LocalRegistry registry;
    registry.publish(codex_package(home, "1.0.0"));
    const auto upgraded = run_npm_upgrade(codex_job(registry));
    ASSERT_TRUE(upgraded) << upgraded.error().text;
    EXPECT_EQ(*upgraded, fmt::format("升级完成（你自己安装的 {} 0.9.0 保持不变，未被替换；本程序的副本在 {}）", own_command,
                                     npm_bin_dir(tools_folder()).string()));
    EXPECT_TRUE(fs::exists(own / "package.json"));
    EXPECT_EQ(tools_folder_package_version("@openai/codex").value_or(""), "1.0.0");
}

// A user whose only Node.js is nvm's, the program started with a PATH that holds no npm: the
// install runs that npm, and the tool lands in the tools folder as it does with any other npm.
TEST(NpmInstall, RunsTheNpmOfAnNvmOnlyNode)
{
    TempHome home;
    LocalRegistry registry;
    registry.publish(codex_package(home, "1.0.0"));
    const fs::path prefix = home.home() / ".nvm/versions/node/v20.20.2";
    const std::string saved_path = std::getenv("PATH");
    orvane::testing::write_nvm_node(prefix, saved_path);
    fs::create_directories(home.root() / "empty");
    setenv("PATH", (home.root() / "empty").c_str(), 1);
    const auto installed = run_npm_install(codex_job(registry));
    const auto removed = uninstall_tool("codex", tools_folder(), registry.url());
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(installed) << installed.error().text;
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_FALSE(fs::exists(npm_package_dir(tools_folder(), "@openai/codex")));
}

// A loopback port that refuses connections (bound, never listening) or takes them and never
// answers (listening, never accepting), held for the object's life.
class DeadPort {
public:
    enum class Kind { Refusing, Silent };
    explicit DeadPort(Kind kind) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (kind == Kind::Silent && ::listen(m_fd, 16) != 0))
            throw std::runtime_error("no loopback socket");
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~DeadPort() { ::close(m_fd); }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    std::string url() const { return fmt::format("http://127.0.0.1:{}/", m_port); }

private:
    int m_fd;
    unsigned m_port = 0;
};

// npm would retry for 70 s (or wait minutes for a registry that never answers) and then fail in
// English; the run ends within 15 s with the reason in Chinese and the installed version in place.
TEST(NpmInstall, ARegistryThatCannotBeReachedFailsSoonInChineseAndKeepsTheInstalledVersion)
{
    TempHome home;
    LocalRegistry registry;
    registry.publish(codex_package(home, "1.0.0"));
    ASSERT_TRUE(run_npm_install(codex_job(registry)));
    const auto package_dir = npm_package_dir(tools_folder(), "@openai/codex");

    const std::pair<DeadPort::Kind, std::string_view> cases[] = {
        {DeadPort::Kind::Refusing, "连接被拒绝（该地址和端口上没有仓库服务）"},
        {DeadPort::Kind::Silent, "仓库 10 秒内没有回应"},
    };
    for (const auto& [kind, reason] : cases) {
        SCOPED_TRACE(std::string(reason));
        const DeadPort dead(kind);
        auto job = codex_job(registry, Progress::Events);
        job.registry = dead.url();
        testing::CapturedEvents events;
        const auto started = std::chrono::steady_clock::now();
        const auto answer = run_npm_install(job);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        ASSERT_FALSE(answer);
        const std::string text = fmt::format("无法连接 npm 仓库 {}: {}", dead.url().substr(0, dead.url().size() - 1), reason);
        EXPECT_EQ(answer.error().text, text);
        const auto progress = events.named(install_progress_event);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back()["step"], "error");
        EXPECT_EQ(progress.back()["message"], text);
        for (const auto& event : progress)
            EXPECT_EQ(event["message"].get<std::string>().find("GitHub"), std::string::npos) << event.dump();
        EXPECT_EQ(tools_folder_package_version("@openai/codex").value_or(""), "1.0.0");
        EXPECT_FALSE(has_backup(package_dir));
    }
}

// A helper that is no managed tool goes into npm's own global folder, and its install ends at once
// in Chinese when the registry refuses, as the tools' installs do, instead of npm's minute of
// retries and English words.
TEST(NpmGlobalInstall, InstallsIntoNpmsOwnFolderAndARefusingRegistryEndsItAtOnce)
{
    TempHome home;
    const auto prefix = home.root() / "npm-global";
    fs::create_directories(prefix);
    setenv("npm_config_prefix", prefix.c_str(), 1);
    LocalRegistry registry;
    registry.publish(write_fixture_package(home.root() / "packages" / "helper", "helper-cli", "1.2.0"));
    NpmJob job{"npm-global", "helper-cli", tools_folder(), registry.url(), Progress::Silent, true, npm_install_timeout};
    const auto installed = run_npm_global_install(job);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(*installed, "helper-cli 安装成功");
    EXPECT_TRUE(fs::exists(prefix / "lib" / "node_modules" / "helper-cli" / "package.json"));
    EXPECT_FALSE(fs::exists(npm_package_dir(tools_folder(), "helper-cli")));

    const DeadPort dead(DeadPort::Kind::Refusing);
    job.registry = dead.url();
    job.package = "helper-cli@2.0.0";
    const auto started = std::chrono::steady_clock::now();
    const auto refused = run_npm_global_install(job);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, fmt::format("无法连接 npm 仓库 {}: 连接被拒绝（该地址和端口上没有仓库服务）",
                                                dead.url().substr(0, dead.url().size() - 1)));
    unsetenv("npm_config_prefix");
}

// A cancel ends npm and what it started, and puts the installed version back.
TEST(NpmInstall, CancelEndsTheRunAndRestoresThePreviousVersion)
{
    TempHome home;
    LocalRegistry registry;
    registry.publish(codex_package(home, "1.0.0"));
    ASSERT_TRUE(run_npm_install(codex_job(registry)));
    // The new version's install script says it runs, then takes its time.
    const auto marker = home.root() / "postinstall.pid";
    setenv("ORVANE_TEST_MARKER", marker.c_str(), 1);
    registry.publish(codex_package(home, "2.0.0",
                                   "require('fs').writeFileSync(process.env.ORVANE_TEST_MARKER, String(process.pid));\n"
                                   "setTimeout(() => {}, 120000);\n"));

    InstallRoute route{tools_folder(), registry.url(), {}, "file:///nonexistent", "linux-x86_64", 0ms};
    testing::CapturedEvents events;
    std::optional<Result<std::string>> answer;
    std::thread run([&] { answer = upgrade_tool_with_progress("codex", route); });
    ASSERT_TRUE(testing::eventually(120s, [&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    const pid_t script = std::stoi([&] {
        std::ifstream in(marker);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    install_cancel_flag().store(true);
    run.join();
    ASSERT_TRUE(answer && !*answer);
    EXPECT_NE(answer->error().text.find("已取消"), std::string::npos) << answer->error().text;
    EXPECT_EQ(events.named(install_progress_event).back()["step"], "error");
    EXPECT_EQ(tools_folder_package_version("@openai/codex").value_or(""), "1.0.0");
    EXPECT_TRUE(testing::eventually(5s, [&] { return kill(script, 0) != 0; })) << "install script still runs";
    // The tool's lock is free again.
    EXPECT_TRUE(ToolLock::take("codex"));
}

// A first installation that is cancelled or fails leaves no package folder and no command link
// behind: a half-written folder would pass for an installed tool in detection.
TEST(NpmInstall, AFirstInstallThatDoesNotFinishLeavesNothingInstalled)
{
    struct Case {
        std::string_view name;
        std::string_view script;
        bool cancel;
    };
    const Case cases[] = {
        {"cancelled", "require('fs').writeFileSync(process.env.ORVANE_TEST_MARKER, 'x');\nsetTimeout(() => {}, 120000);\n",
         true},
        {"failed", "process.exit(3);\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        LocalRegistry registry;
        const auto marker = home.root() / "postinstall.ran";
        setenv("ORVANE_TEST_MARKER", marker.c_str(), 1);
        registry.publish(codex_package(home, "1.0.0", c.script));

        auto job = codex_job(registry);
        job.cancellable = true;
        install_cancel_flag().store(false);
        std::optional<Result<std::string>> answer;
        std::thread run([&] { answer = run_npm_install(job); });
        if (c.cancel) {
            ASSERT_TRUE(testing::eventually(120s, [&] { return fs::exists(marker); }));
            install_cancel_flag().store(true);
        }
        run.join();
        install_cancel_flag().store(false);
        ASSERT_TRUE(answer && !*answer);
        const auto package_dir = npm_package_dir(tools_folder(), "@openai/codex");
        EXPECT_FALSE(fs::exists(package_dir));
        EXPECT_FALSE(tools_folder_package_version("@openai/codex"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(npm_bin_dir(tools_folder()) / "codex")));
    }
}

TEST(NpmInstall, RefusesWhatNpmCannotInstallBeforeRunningAnything)
{
    EXPECT_EQ(check_npm_install_allowed("deepseek-cli", "x").error().text, "DeepSeek CLI 是内置工具，无需安装");
    EXPECT_TRUE(check_npm_install_allowed("grok-build", "x").error().text.starts_with("Grok Build 请从 "));
    EXPECT_TRUE(check_npm_install_allowed("claude-desktop", "x").error().text.starts_with("Claude Desktop 请从 "));
    EXPECT_EQ(check_npm_install_allowed("codex", "").error().text, "此工具不支持自动安装");
    EXPECT_TRUE(check_npm_install_allowed("codex", "--prefix=/etc").error().text.starts_with("npm 包名无效"));
    EXPECT_TRUE(check_npm_install_allowed("codex", "@openai/codex@latest"));
    const auto first = ToolLock::take("codex");
    ASSERT_TRUE(first);
    EXPECT_FALSE(ToolLock::take("codex"));
    EXPECT_TRUE(ToolLock::take("opencode"));
}

struct FailureCase {
    const char* name;
    std::string npm_stderr;
    std::string reason;
};

class ExplainNpmFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExplainNpmFailure, ShowsTheLineThatSaysWhatWentWrong)
{
    EXPECT_EQ(explain_npm_failure(GetParam().npm_stderr), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ExplainNpmFailure,
    ::testing::Values(
        FailureCase{"not_found",
                    "npm error code E404\nnpm error 404 Not Found - GET http://r/x - no such package available\n"
                    "npm error 404\nnpm error A complete log of this run can be found in: /l.log\n",
                    "404 Not Found - GET http://r/x - no such package available（npm 仓库中没有这个包或版本，请检查包名）"},
        FailureCase{"enotempty",
                    "npm error code ENOTEMPTY\nnpm error syscall rename\nnpm error path /a\nnpm error dest /b\n"
                    "npm error errno -39\nnpm error ENOTEMPTY: directory not empty, rename '/a' -> '/b'\n",
                    "ENOTEMPTY: directory not empty, rename '/a' -> '/b'"},
        FailureCase{"github_download",
                    "npm error command failed\nnpm error Failed to download binary from github.com\n",
                    "command failed（该工具安装包需要从 GitHub 下载额外运行组件，当前网络无法访问。请开启代理/加速器后重试，或手动安装。）"},
        FailureCase{"install_script",
                    "npm warn EBADENGINE Unsupported engine {\nnpm error code 1\nnpm error path /t/lib/node_modules/openclaw\n"
                    "npm error command failed\nnpm error command sh -c node check.js\n"
                    "npm error openclaw requires Node.js 22 or newer; you have v20.20.2\n"
                    "npm error A complete log of this run can be found in: /l.log\n",
                    "openclaw requires Node.js 22 or newer; you have v20.20.2"},
        FailureCase{"install_script_silent",
                    "npm error code 1\nnpm error command failed\nnpm error command sh -c exit 3\n", "command failed"},
        FailureCase{"engine_strict",
                    "npm error code EBADENGINE\nnpm error engine Unsupported engine\n"
                    "npm error engine Not compatible with your version of node/npm: openclaw@2.1.0\n"
                    "npm error notsup Not compatible with your version of node/npm: openclaw@2.1.0\n"
                    "npm error notsup Required: {\"node\":\">=22\"}\n"
                    "npm error notsup Actual:   {\"node\":\"v20.20.2\",\"npm\":\"11.19.1\"}\n",
                    "openclaw@2.1.0 不支持当前的 Node.js/npm 版本（要求 {\"node\":\">=22\"}，当前 {\"node\":\"v20.20.2\",\"npm\":\"11.19.1\"}）"},
        FailureCase{"not_npm_output", "sh: 1: npm: not found\n", "sh: 1: npm: not found"},
        FailureCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShortenText, CutsOnCharacterBoundaries)
{
    EXPECT_EQ(shorten_text(std::string(60, 'a'), 60), std::string(60, 'a'));
    EXPECT_EQ(shorten_text(std::string(61, 'a'), 60), std::string(57, 'a') + "...");
    // "中" is three bytes: one that straddles byte 57 is left out whole.
    EXPECT_EQ(shorten_text(std::string(56, 'a') + "中中", 60), std::string(56, 'a') + "...");
    const std::string long_reason(241, 'b');
    EXPECT_EQ(explain_npm_failure(long_reason), std::string(240, 'b') + "...");
    EXPECT_EQ(explain_npm_failure(std::string(240, 'b')), std::string(240, 'b'));
}

}  // namespace
}  // namespace orvane::tools
