/*
 * Runs the Grok Build installer against a local HTTP peer that plays the download store, then
 * checks the returned text, the files under a temporary home and the progress events. A test sets
 * up the home, the peer and any event capture before it calls install_grok_build, because the call
 * uses them while it runs. The parameterised part needs no store: it hands single script lines to
 * parse_grok_marker and checks the step and message made of each.
 */
#include "tools/install/grok_installer.h"

#include "chat/captured_events.h"
#include "peers/http_peer.h"
#include "platform/paths.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

// The width in {:02x} keeps a leading zero: byte 0x0a gives "0a", so the 32 bytes always give 64
// lower-case digits.
std::string sha256_hex_of(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// The stand-in store serves the x86_64 build only.
bool on_x86_64() { return platform::platform_id() == "linux-x86_64"; }

// The vendor's store: version 0.2.3 is not there, 0.2.2 is, with its digest beside it.
struct GrokStore {
    // Before the peer, so the peer's connection threads have stopped when it goes.
    std::string executable = "#!/bin/sh\necho grok 0.2.2\n" + std::string(200'000, '#') + "\n";
    testing::HttpPeer peer;
    explicit GrokStore(std::string digest)
    {
        const std::string file = "/grok-0.2.2-linux-x86_64";
        // The handler captures this and reads executable when a request comes, so a GrokStore must
        // stay where it was built: the handlers of a copy would still point at the first object.
        peer.on("*", file, [this](const testing::PeerRequest&, testing::PeerResponse& response) {
            response.body = executable;
        });
        // digest is captured by value because the constructor's parameter is gone by the time a
        // request arrives.
        peer.on("GET", file + ".sha256", [digest](const testing::PeerRequest&, testing::PeerResponse& response) {
            response.body = digest + "  grok-0.2.2-linux-x86_64\n";
        });
        peer.on("*", "/grok-0.2.3-linux-x86_64", [](const testing::PeerRequest&, testing::PeerResponse& response) {
            response.status = 404;
        });
    }
};

// Both members must be present in each event: operator[] on a const json has no defined result for
// a missing key.
std::vector<std::string> messages(const std::vector<nlohmann::json>& events)
{
    std::vector<std::string> list;
    for (const auto& event : events)
        list.push_back(event["step"].get<std::string>() + " " + event["message"].get<std::string>());
    return list;
}

TEST(GrokInstaller, InstallsTheVersionTheStoreHasAfterCheckingItsDigest)
{
    if (!on_x86_64())
        GTEST_SKIP() << "the store stand-in serves x86_64 only";
    testing::TempHome home;
    // The right digest depends on executable, which exists only once the store does, so the store
    // starts with an empty one and the handler below takes over the same route.
    GrokStore store("");
    store.peer.on("GET", "/grok-0.2.2-linux-x86_64.sha256", [&](const testing::PeerRequest&, testing::PeerResponse& response) {
        response.body = sha256_hex_of(store.executable) + "  grok\n";
    });
    testing::CapturedEvents events;
    const auto installed = install_grok_build("grok-build", store.peer.url(), Progress::Events);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(*installed, "Grok Build v0.2.2 安装完成");
    const auto exe = grok_exe_path(home.home());
    ASSERT_TRUE(fs::exists(exe));
    EXPECT_EQ(access(exe.c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(exe.parent_path() / "agent"));

    const auto sent = messages(events.named(install_progress_event));
    // Guards the indexes below, which reach 4 from the front and size - 4 from the back. The
    // number of percent lines between them is left open. With exactly eight events both groups
    // would meet at index 4, where the expected texts differ, so a passing run has at least nine.
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(sent[0], "preparing 准备安装 Grok Build...");
    EXPECT_EQ(sent[1], "downloading 正在连接 Grok 服务器...");
    EXPECT_EQ(sent[2], "downloading 检测到版本 v0.2.2");
    EXPECT_EQ(sent[3], "downloading 正在下载 Grok Build...");
    EXPECT_EQ(sent[4], "downloading 下载中... 0%");
    EXPECT_EQ(sent[sent.size() - 4], "installing 正在安装到 ~/.grok/bin...");
    // This done comes before the verifying step and a second one ends the run, so the first done
    // does not mark the last event.
    EXPECT_EQ(sent[sent.size() - 3], "done Grok Build v0.2.2 安装完成");
    EXPECT_EQ(sent[sent.size() - 2], "verifying 验证安装...");
    EXPECT_EQ(sent.back(), "done Grok Build v0.2.2 安装成功！");
    for (const auto& line : sent)
        EXPECT_NE(line, "downloading 下载中... 100%");
}

TEST(GrokInstaller, RefusesADownloadWhoseDigestDiffers)
{
    if (!on_x86_64())
        GTEST_SKIP() << "the store stand-in serves x86_64 only";
    testing::TempHome home;
    GrokStore store(std::string(64, '0'));
    testing::CapturedEvents events;
    const auto installed = install_grok_build("grok-build", store.peer.url(), Progress::Events);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text.starts_with("Grok Build 安装失败: SHA256 校验失败: 期望 " + std::string(64, '0')))
        << installed.error().text;
    EXPECT_FALSE(fs::exists(grok_exe_path(home.home())));
    EXPECT_EQ(events.named(install_progress_event).back()["step"], "error");
}

TEST(GrokInstaller, ReportsAStoreWithoutAnyVersion)
{
    testing::TempHome home;
    testing::HttpPeer empty;
    testing::CapturedEvents events;
    // An id other than "grok-build" makes the check at the end fail if the installer sends a fixed
    // id.
    const auto installed = install_grok_build("codex", empty.url(), Progress::Events);
    ASSERT_FALSE(installed);
    // The reason is the store's answer to the last version asked for, in the user's words, once.
    EXPECT_TRUE(installed.error().text.starts_with("Grok Build 安装失败: 未找到可用的 Grok Build 版本（服务器返回 404"))
        << installed.error().text;
    const auto sent = events.named(install_progress_event);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.back()["step"], "error");
    // The event's message is the error text without its "Grok Build 安装失败: " prefix, hence the
    // comparison from the end.
    EXPECT_TRUE(installed.error().text.ends_with(sent.back()["message"].get<std::string>()));
    // Every event carries the id the caller gave.
    for (const auto& event : sent)
        EXPECT_EQ(event["tool_id"], "codex");
}

TEST(GrokInstaller, NamesAStoreThatCannotBeReachedInTheUsersWords)
{
    testing::TempHome home;
    std::string closed;
    {
        // The inner scope destroys the peer, so the URL copied out of it is well formed but
        // nothing listens there when the installer asks.
        testing::HttpPeer gone;
        closed = gone.url();
    }
    const auto installed = install_grok_build("grok-build", closed, Progress::Silent);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "Grok Build 安装失败: 未找到可用的 Grok Build 版本（无法连接到服务器）");
}

struct MarkerCase {
    const char* name;
    std::string line;
    std::optional<std::string> step;
    std::string message;
};

class ParseGrokMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(ParseGrokMarker, ReadsTheScriptsMarkerLines)
{
    const auto marker = parse_grok_marker(GetParam().line);
    EXPECT_EQ(marker.step, GetParam().step);
    if (GetParam().step) {
        EXPECT_EQ(marker.message, GetParam().message);
    }
}

// The rows fix these rules: blanks and colour codes around a marker are dropped, and its name is
// matched by case. A percentage may carry a plus sign and is capped at 95, so 100 reads as 95%,
// while -5 and abc give no step. curl's exit codes 6, 22 and 28 become sentences about name
// lookup, an HTTP error and a time-out; a reason that is not understood, such as curl:x, is shown
// as it stands.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseGrokMarker,
    ::testing::Values(MarkerCase{"progress", "PROGRESS:40", "downloading", "下载中... 40%"},
                      MarkerCase{"progress_plus", "PROGRESS:+40", "downloading", "下载中... 40%"},
                      MarkerCase{"progress_capped", "PROGRESS:100", "downloading", "下载中... 95%"},
                      MarkerCase{"progress_not_a_number", "PROGRESS:abc", std::nullopt, ""},
                      MarkerCase{"progress_negative", "PROGRESS:-5", std::nullopt, ""},
                      MarkerCase{"coloured_and_indented", "  \x1b[32mINSTALL_START\x1b[0m ", "installing",
                                 "正在安装到 ~/.grok/bin..."},
                      MarkerCase{"version", "VERSION: 0.2.3 ", "downloading", "检测到版本 v0.2.3"},
                      MarkerCase{"error", "ERR: Download failed ", "error", "Download failed"},
                      MarkerCase{"no_version_unresolved", "ERR:NO_VERSION curl:6", "error",
                                 "未找到可用的 Grok Build 版本（无法解析服务器地址，请检查网络或地址是否正确）"},
                      MarkerCase{"no_version_refused", "ERR:NO_VERSION HTTP/2 403", "error",
                                 "未找到可用的 Grok Build 版本（服务器返回 403）"},
                      MarkerCase{"download_timed_out", "ERR:DOWNLOAD curl:28", "error",
                                 "下载失败（请求超时，服务器长时间没有回应）"},
                      MarkerCase{"download_http_error", "ERR:DOWNLOAD curl:22", "error", "下载失败（服务器返回了错误状态）"},
                      MarkerCase{"download_odd_reason", "ERR:DOWNLOAD curl:x", "error", "下载失败（curl:x）"},
                      MarkerCase{"unsupported_arch", "ERR:UNSUPPORTED_ARCH riscv64", "error",
                                 "不支持此处理器架构: riscv64"},
                      MarkerCase{"done", "DONE:0.2.3", "done", "Grok Build v0.2.3 安装完成"},
                      MarkerCase{"lower_case", "progress:40", std::nullopt, ""},
                      MarkerCase{"source_line", "SOURCE:GCS", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::tools
