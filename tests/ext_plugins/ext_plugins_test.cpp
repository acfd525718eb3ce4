#include "ext_plugins/plugin_registry.h"

#include "core/json.h"
#include "core/task_runtime.h"
#include "core/text/base64.h"
#include "ext_plugins/plugin_files.h"
#include "ext_plugins/plugin_manifest.h"
#include "ext_plugins/plugin_rpc.h"
#include "support/eventually.h"
#include "support/minisign_keys.h"
#include "support/temp_home.h"
#include "support/test_plugin.h"
#include "tools/tool_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace orvane::ext_plugins {
namespace {

using namespace std::chrono_literals;
using testing::install_test_plugin;
using testing::MinisignKeys;

// The plugin's pids file: every start of its program adds a line.
std::vector<pid_t> started_pids(const std::filesystem::path& manifest)
{
    std::ifstream in(manifest.parent_path() / "pids");
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

bool has_ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    return line[line.find(") ") + 2] == 'Z';
}

json info_of(const json& infos, const std::string& id)
{
    for (const auto& info : infos)
        if (info["plugin_id"] == id)
            return info;
    return nullptr;
}

// A plugin whose signature failed: listed with the check's text, not connected, never started.
void expect_refused_and_never_started(const json& infos, const std::string& id, const std::filesystem::path& manifest)
{
    const auto refused = info_of(infos, id);
    EXPECT_EQ(refused["signature_verified"], false) << id;
    EXPECT_EQ(refused["connected"], false) << id;
    EXPECT_EQ(refused["error"], "插件 " + manifest.string() + " minisign 校验失败") << id;
    EXPECT_TRUE(started_pids(manifest).empty()) << id << " was started";
}

// A signed, a tampered, a wrongly keyed and an unsigned plugin, reloaded and connected together.
TEST(ExternalPlugins, AcceptsSignedAndUnsignedPluginsAndRefusesBadSignatures)
{
    testing::TempHome home;
    const MinisignKeys keys(home.root() / "keys", "trusted");
    const MinisignKeys stranger(home.root() / "keys", "stranger");
    ::setenv("ORVANE_PLUGIN_KEY_FILE", keys.public_key_file().c_str(), 1);

    const auto signed_plugin = install_test_plugin("signed", "echo");
    keys.sign(signed_plugin);
    const auto legacy_plugin = install_test_plugin("legacy", "legacy");
    keys.sign(legacy_plugin, MinisignKeys::Format::Legacy);
    const auto tampered = install_test_plugin("tampered", "tampered");
    keys.sign(tampered);
    std::ofstream(tampered, std::ios::app) << " ";
    const auto foreign = install_test_plugin("foreign", "foreign");
    stranger.sign(foreign);
    const auto unsigned_plugin = install_test_plugin("plain", "plain");

    ExternalPluginRegistry registry;
    ASSERT_TRUE(connect_external_plugins(registry));
    const auto infos = registry.collect_infos();
    ASSERT_EQ(infos.size(), 5u) << infos.dump(1);
    EXPECT_EQ(infos[0]["plugin_id"], "echo") << "listed by id";

    const auto echo = info_of(infos, "echo");
    EXPECT_EQ(echo, json::parse(R"({"capabilities": ["text"], "connected": true, "entry": "/usr/bin/python3",
        "error": null, "name": "Test echo", "plugin_id": "echo", "signature_verified": true, "tool_count": 2,
        "tools": ["ext__echo__shout", "ext__echo__a__b"], "unsigned": false, "version": "1.0.0"})"));
    EXPECT_EQ(info_of(infos, "legacy")["connected"], true);
    EXPECT_EQ(info_of(infos, "legacy")["unsigned"], false);

    for (const auto& [id, manifest] : {std::pair{"tampered", tampered}, std::pair{"foreign", foreign}})
        expect_refused_and_never_started(infos, id, manifest);
    const auto plain = info_of(infos, "plain");
    EXPECT_EQ(plain["signature_verified"], true);
    EXPECT_EQ(plain["unsigned"], true);
    EXPECT_EQ(plain["connected"], true);

    // The offered definitions: the plugin's schema, or the default one.
    const auto definitions = registry.collect_tool_defs();
    ASSERT_FALSE(definitions.empty());
    EXPECT_EQ(definitions[0], json::parse(R"({"type": "function", "function": {"name": "ext__echo__shout",
        "description": "[插件·echo] upper-cases text",
        "parameters": {"type": "object", "properties": {"text": {"type": "string"}}}}})"));
    EXPECT_EQ(definitions[1]["function"]["description"], "[插件·echo] a__b");
    EXPECT_EQ(definitions[1]["function"]["parameters"],
              json::parse(R"({"type": "object", "properties": {}, "additionalProperties": true})"));
}

// Without a key file, signatures are checked with the updater key of the compiled-in configuration
// (here a test key through its override): a manifest changed after signing is refused and never
// started, one signed by another key too, and an unsigned one still runs, listed as unsigned.
TEST(ExternalPlugins, WithoutAKeyFileSignaturesAreCheckedWithTheUpdaterKey)
{
    testing::TempHome home;
    ::setenv("ORVANE_PLUGIN_KEY_FILE", (home.root() / "missing.pub").c_str(), 1);
    const MinisignKeys updater(home.root() / "keys", "updater");
    const MinisignKeys stranger(home.root() / "keys", "stranger");
    ::setenv("ORVANE_UPDATER_PUBKEY", encode_base64(updater.public_key_text()).c_str(), 1);

    const auto signed_plugin = install_test_plugin("signed", "echo");
    updater.sign(signed_plugin);
    const auto tampered = install_test_plugin("tampered", "tampered");
    updater.sign(tampered);
    std::ofstream(tampered, std::ios::app) << " ";
    const auto foreign = install_test_plugin("foreign", "foreign");
    stranger.sign(foreign);
    install_test_plugin("plain", "plain");

    ExternalPluginRegistry registry;
    ASSERT_TRUE(connect_external_plugins(registry));
    const auto infos = registry.collect_infos();
    EXPECT_EQ(info_of(infos, "echo")["signature_verified"], true);
    EXPECT_EQ(info_of(infos, "echo")["unsigned"], false);
    EXPECT_EQ(info_of(infos, "echo")["connected"], true);
    for (const auto& [id, manifest] : {std::pair{"tampered", tampered}, std::pair{"foreign", foreign}})
        expect_refused_and_never_started(infos, id, manifest);
    EXPECT_EQ(info_of(infos, "plain")["unsigned"], true);
    EXPECT_EQ(info_of(infos, "plain")["connected"], true);
    for (const auto& definition : registry.collect_tool_defs())
        EXPECT_FALSE(definition["function"]["name"].get<std::string>().starts_with("ext__tampered__")) << definition.dump();

    // A key file of blanks names no key either.
    std::ofstream(home.root() / "blank.pub") << " \n";
    ::setenv("ORVANE_PLUGIN_KEY_FILE", (home.root() / "blank.pub").c_str(), 1);
    ASSERT_TRUE(connect_external_plugins(registry));
    EXPECT_EQ(info_of(registry.collect_infos(), "tampered")["signature_verified"], false);
    EXPECT_EQ(info_of(registry.collect_infos(), "echo")["signature_verified"], true);

    // The build's own key, whose secret half signs no test plugin, refuses them all the same.
    ::unsetenv("ORVANE_UPDATER_PUBKEY");
    ASSERT_TRUE(connect_external_plugins(registry));
    EXPECT_EQ(info_of(registry.collect_infos(), "echo")["signature_verified"], false);
    EXPECT_EQ(info_of(registry.collect_infos(), "plain")["connected"], true);
}

// A signature covers what the plugin runs: a script changed after signing, a signed manifest
// without the digests, and an argument file it names but does not cover all make the plugin one
// that is not shown as signed and never starts. A script changed after loading is refused at its
// next start.
TEST(ExternalPlugins, APluginWhoseFilesChangedAfterSigningIsNotSigned)
{
    testing::TempHome home;
    const MinisignKeys keys(home.root() / "keys", "trusted");
    ::setenv("ORVANE_PLUGIN_KEY_FILE", keys.public_key_file().c_str(), 1);

    const auto intact = install_test_plugin("intact", "intact");
    keys.sign(intact);
    const auto changed = install_test_plugin("changed", "changed");
    keys.sign(changed);
    std::ofstream(changed.parent_path() / "test_plugin.py", std::ios::app) << "\n# changed\n";
    const auto bare = install_test_plugin("bare", "bare");
    {
        auto manifest = json::parse(std::ifstream(bare));
        manifest.erase("sha256");
        std::ofstream(bare) << manifest.dump();
    }
    keys.sign(bare);
    const auto extra = install_test_plugin("extra", "extra");
    {
        auto manifest = json::parse(std::ifstream(extra));
        std::ofstream(extra.parent_path() / "extra.conf") << "x";
        manifest["args"].push_back("extra.conf");
        std::ofstream(extra) << manifest.dump();
    }
    keys.sign(extra);

    ExternalPluginRegistry registry;
    ASSERT_TRUE(connect_external_plugins(registry));
    const auto infos = registry.collect_infos();
    EXPECT_EQ(info_of(infos, "intact")["signature_verified"], true);
    EXPECT_EQ(info_of(infos, "intact")["connected"], true);
    for (const auto& [id, manifest] : {std::pair{"changed", changed}, std::pair{"bare", bare}, std::pair{"extra", extra}}) {
        const auto info = info_of(infos, id);
        EXPECT_EQ(info["signature_verified"], false) << id;
        EXPECT_EQ(info["connected"], false) << id;
        EXPECT_EQ(info["error"], "插件文件与签名不符") << id;
        EXPECT_TRUE(started_pids(manifest).empty()) << id << " was started";
    }

    const auto before = started_pids(intact).size();
    std::ofstream(intact.parent_path() / "test_plugin.py", std::ios::app) << "\n# changed later\n";
    const auto [manifest, folder] = registry.find_plugin("intact").value();
    const auto answer = call_plugin_rpc(json::object(), manifest, folder, "list_tools", nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "插件 intact: 插件文件与签名不符");
    EXPECT_EQ(started_pids(intact).size(), before) << "the changed plugin was started";
}

// The chat's connect starts the plugins only when the folder's accepted plugins changed since the
// last connect that ran to its end; the plugins tab's refresh always does.
TEST(ExternalPlugins, TheChatsConnectAsksAgainOnlyAfterAChange)
{
    testing::TempHome home;
    ::setenv("ORVANE_PLUGIN_KEY_FILE", (home.root() / "missing.pub").c_str(), 1);
    const auto manifest = install_test_plugin("echo-folder", "echo");
    ExternalPluginRegistry registry;
    ASSERT_TRUE(connect_changed_external_plugins(registry));
    ASSERT_TRUE(connect_changed_external_plugins(registry));
    EXPECT_EQ(started_pids(manifest).size(), 1u);
    EXPECT_EQ(registry.collect_tool_defs().size(), 2u) << "a skipped connect keeps the tools";

    install_test_plugin("other-folder", "other");
    ASSERT_TRUE(connect_changed_external_plugins(registry));
    EXPECT_EQ(started_pids(manifest).size(), 2u);
    EXPECT_EQ(registry.collect_tool_defs().size(), 4u);

    ASSERT_TRUE(connect_external_plugins(registry));
    EXPECT_EQ(started_pids(manifest).size(), 3u);

    // A connect abandoned half-way is not taken as the last outcome.
    const CancelToken cancelled;
    cancelled.request();
    ASSERT_TRUE(connect_external_plugins(registry, &cancelled));
    ASSERT_TRUE(connect_changed_external_plugins(registry));
    EXPECT_EQ(started_pids(manifest).size(), 4u);
}

// A second message while the first one's connect is half-way waits for that connect and gets
// every plugin's tools, without starting any plugin again.
TEST(ExternalPlugins, TheChatsConnectWaitsForTheOneUnderWay)
{
    testing::TempHome home;
    ::setenv("ORVANE_PLUGIN_KEY_FILE", (home.root() / "missing.pub").c_str(), 1);
    const auto fast = install_test_plugin("fast-folder", "fast");
    const auto slow = install_test_plugin("slow-folder", "slow", "slow");
    ExternalPluginRegistry registry;
    std::thread first([&registry] { (void)connect_changed_external_plugins(registry); });
    // "fast" is asked first (by id) and has answered once "slow" has started.
    ASSERT_TRUE(testing::eventually(10s, [&] { return !started_pids(slow).empty(); }));
    ASSERT_TRUE(connect_changed_external_plugins(registry));
    EXPECT_EQ(registry.collect_tool_defs().size(), 4u) << "the second connect took the first one's whole outcome";
    first.join();
    EXPECT_EQ(started_pids(fast).size(), 1u);
    EXPECT_EQ(started_pids(slow).size(), 1u);
}

TEST(PluginRpc, EndsAPluginThatNeverAnswers)
{
    testing::TempHome home;
    const auto manifest_path = install_test_plugin("silent", "silent", "silent");
    const auto manifest = read_plugin_manifest(manifest_path).value();
    PluginRpcLimits limits;
    limits.answer = 1s;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = call_plugin_rpc(json::object(), manifest, manifest_path.parent_path(), "list_tools", nullptr, limits);
    EXPECT_EQ(answer.error(), "插件 silent 响应超时(1s)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const auto pids = started_pids(manifest_path);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(has_ended(pids[0]));
}

// A plugin declared with node, for a user whose only Node.js is nvm's and a PATH without node: it
// runs on that Node, its folder first on the plugin's PATH, and its signature covers that Node.
TEST(PluginRpc, APluginOfNodeRunsOnTheUsersNvmNode)
{
    testing::TempHome home;
    const auto prefix = home.home() / ".nvm/versions/node/v20.20.2";
    testing::write_nvm_node(prefix, std::getenv("PATH"));
    const auto folder = home.home() / ".orvane/plugins/where";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "plugin.js") << "require('readline').createInterface({input: process.stdin}).once('line', () => {\n"
                                           "  console.log(JSON.stringify({jsonrpc: '2.0', id: 1, result: {path: process.env.PATH}}));\n"
                                           "  process.exit(0);\n});\n";
    std::ofstream(folder / "plugin.json")
        << R"({"id": "where", "name": "Where", "version": "1.0.0", "capabilities": ["text"], "entry": "node", "args": ["plugin.js"]})";
    const auto manifest = read_plugin_manifest(folder / "plugin.json").value();
    std::filesystem::create_directories(home.root() / "no-node");
    testing::ScopedVariable desktop_path("PATH", (home.root() / "no-node").string());
    const auto answer = call_plugin_rpc(json::object(), manifest, folder, "list_tools", nullptr, {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE((*answer)["path"].get<std::string>().starts_with((prefix / "bin").string() + ":")) << answer->dump();
    // A signature covers the Node that runs.
    EXPECT_EQ(plugin_files(manifest, folder).front().path, prefix / "bin/node");
}

TEST(PluginRpc, StopsReadingAPluginThatFloodsItsOutput)
{
    testing::TempHome home;
    const auto manifest_path = install_test_plugin("flood", "flood", "flood");
    const auto manifest = read_plugin_manifest(manifest_path).value();
    PluginRpcLimits limits;
    limits.answer_bytes = 1 << 20;
    const auto answer = call_plugin_rpc(json::object(), manifest, manifest_path.parent_path(), "list_tools", nullptr, limits);
    EXPECT_EQ(answer.error(), "插件 flood 响应过大（超过 1048576 字节）");
    const auto pids = started_pids(manifest_path);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(testing::eventually(5s, [&] { return has_ended(pids[0]); }));
}

TEST(PluginRpc, RefusesAnAnswerNestedTooDeeply)
{
    testing::TempHome home;
    const auto manifest_path = install_test_plugin("deep", "deep", "deep");
    const auto manifest = read_plugin_manifest(manifest_path).value();
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto tools = list_plugin_tools(manifest, manifest_path.parent_path(), nullptr);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error(), "插件 deep 响应非 JSON: JSON 嵌套超过 512 层");
    // Refused before it is built: two million levels built would take well over 100 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "KiB more at the peak";
}

// What the plugins tab shows of a broken plugin is Chinese: an answer that is not JSON names
// where it stops being JSON, and a program that cannot start names its folder.
TEST(PluginRpc, ABrokenPluginIsReportedInChinese)
{
    testing::TempHome home;
    const auto garbage_path = install_test_plugin("garbage", "garbage", "garbage");
    const auto garbage = read_plugin_manifest(garbage_path).value();
    EXPECT_EQ(list_plugin_tools(garbage, garbage_path.parent_path(), nullptr).error(),
              "插件 garbage 响应非 JSON: 第 1 个字节处不是有效的 JSON");

    auto missing = garbage;
    missing.id = "missing";
    missing.entry = "/nonexistent/program";
    missing.args.clear();
    EXPECT_EQ(list_plugin_tools(missing, garbage_path.parent_path(), nullptr).error(),
              fmt::format("插件进程启动失败 (missing): /nonexistent/program: 没有那个文件或目录（工作目录 {}）",
                          garbage_path.parent_path().string()));
}

TEST(PluginRpc, AnAbandonedCallEndsItsPlugin)
{
    testing::TempHome home;
    const auto manifest_path = install_test_plugin("silent", "silent", "silent");
    const auto manifest = read_plugin_manifest(manifest_path).value();
    CancelToken cancel;
    std::thread abandon([&] {
        (void)testing::eventually(5s, [&] { return !started_pids(manifest_path).empty(); });
        cancel.request();
    });
    const auto answer = call_plugin_rpc(json::object(), manifest, manifest_path.parent_path(), "list_tools", &cancel);
    abandon.join();
    EXPECT_EQ(answer.error(), "插件 silent 调用已取消");
    EXPECT_TRUE(has_ended(started_pids(manifest_path).at(0)));
}

// A request larger than a pipe holds, to a plugin that does not read: the user's stop ends the
// write within a moment, and a plugin that dies in the middle of it fails the call at once; in
// both the group ends, and the program lives on (no SIGPIPE ends it).
TEST(PluginRpc, AWriteToAPluginThatDoesNotReadEndsAtTheStopOrItsEnd)
{
    testing::TempHome home;
    const auto manifest_path = install_test_plugin("silent", "silent", "silent");
    const auto manifest = read_plugin_manifest(manifest_path).value();
    const json params = {{"text", std::string(2u << 20, 'x')}};
    const struct {
        const char* name;
        bool stop;  // else the plugin is killed
        std::string answer_start;
    } cases[] = {{"stopped", true, "插件 silent 调用已取消"}, {"reader_killed", false, "写请求失败: "}};
    for (const auto& c : cases) {
        std::filesystem::remove(manifest_path.parent_path() / "pids");
        CancelToken cancel;
        std::thread interrupt([&] {
            ASSERT_TRUE(testing::eventually(5s, [&] { return !started_pids(manifest_path).empty(); }));
            std::this_thread::sleep_for(300ms);  // the write has filled the pipe and waits
            if (c.stop)
                cancel.request();
            else
                ::kill(started_pids(manifest_path).at(0), SIGKILL);
        });
        const auto started = std::chrono::steady_clock::now();
        const auto answer = call_plugin_rpc(params, manifest, manifest_path.parent_path(), "call_tool", &cancel);
        const auto took = std::chrono::steady_clock::now() - started;
        interrupt.join();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.answer_start)) << c.name << ": " << answer.error();
        EXPECT_LT(took, 3s) << c.name;
        EXPECT_TRUE(testing::eventually(5s, [&] { return has_ended(started_pids(manifest_path).at(0)); })) << c.name;
    }
}

// Manifests as files: what is read, and the words that say why one is not.
struct ManifestCase {
    const char* name;
    std::string text;
    std::string error;  // empty: valid
};
void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }

class ManifestFile : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestFile, IsReadStrictly)
{
    testing::TempHome home;
    const auto path = home.root() / "plugin.json";
    std::ofstream(path, std::ios::binary) << GetParam().text;
    const auto manifest = read_plugin_manifest(path);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(manifest) << manifest.error().text;
    } else {
        ASSERT_FALSE(manifest);
        EXPECT_NE(manifest.error().text.find(GetParam().error), std::string::npos) << manifest.error().text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestFile,
    ::testing::Values(
        ManifestCase{"least", R"({"id": "p", "name": "P", "version": "", "entry": "x"})", ""},
        ManifestCase{"array_form", R"(["p", "P", "1", [], "x", [], [["t"]]])", ""},
        ManifestCase{"blank_id_passes", R"({"id": " ", "name": "P", "version": "", "entry": "x"})", ""},
        ManifestCase{"missing_version", R"({"id": "p", "name": "P", "entry": "x"})", "missing field `version`"},
        ManifestCase{"duplicate", R"({"id": "p", "id": "q", "name": "P", "version": "", "entry": "x"})",
                     "duplicate field `id`"},
        ManifestCase{"wrong_type", R"({"id": 1, "name": "P", "version": "", "entry": "x"})", "插件清单 JSON 解析失败"},
        ManifestCase{"args_not_list", R"({"id": "p", "name": "P", "version": "", "entry": "x", "args": "a"})",
                     "插件清单 JSON 解析失败"},
        ManifestCase{"tool_without_name", R"({"id": "p", "name": "P", "version": "", "entry": "x", "tools": [{}]})",
                     "missing field `name`"},
        ManifestCase{"byte_order_mark", "\xEF\xBB\xBF{\"id\": \"p\", \"name\": \"P\", \"version\": \"\", \"entry\": \"x\"}",
                     "插件清单 JSON 解析失败"},
        ManifestCase{"deeply_nested_parameters",
                     R"({"id": "p", "name": "P", "version": "", "entry": "x", "tools": [["t", "d", )" +
                         std::string(100000, '[') + std::string(100000, ']') + "]]}",
                     "JSON 嵌套超过 512 层"},
        ManifestCase{"empty_id", R"({"id": "", "name": "P", "version": "", "entry": "x"})",
                     "插件清单字段不完整（需 id/name/entry）"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::ext_plugins
