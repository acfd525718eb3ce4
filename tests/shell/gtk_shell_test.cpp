// The shell over the GTK front end, as the program runs it: the configured main window, the real call
// decision, the command thread and the window facility, driven by a page in a real web view.
#include "shell/gtk/gtk_front_end.h"
#include "support/temp_home.h"

#include "context/app_context.h"
#include "core/events.h"
#include "core/json.h"
#include "platform/paths.h"
#include "shell/bridge/shell.h"
#include "shell/bridge/shell_settings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane::shell {
namespace {

using orvane::testing::TempHome;

// Calls an application command, a window facility and a command with a wrong key, then reports
// what came back and ends the program through "finish".
// What every page below starts with: `invoke` calls a command through the bridge, with the page's
// key unless another is given, and answers {ok, value}.
constexpr std::string_view bridge_prelude = R"HTML(<!doctype html><html><body><script type="module">
const bridge = window.__ORVANE__;
let next = 1;
const pending = new Map();
bridge.onReply = (id, ok, value) => { pending.get(id)({ ok, value }); pending.delete(id); };
const invoke = (cmd, args = {}, key = bridge.key) => new Promise((resolve) => {
  const id = next++;
  pending.set(id, resolve);
  window.webkit.messageHandlers.orvane.postMessage(JSON.stringify({ id, cmd, args, key }));
});
)HTML";

constexpr const char* calls_script = R"JS(
const version = await invoke("get_app_version");
const title = await invoke("plugin:window|title");
const unknown = await invoke("no_such_command");
invoke("get_app_version", {}, "a wrong key").then(() => invoke("finish", { dropped_call_answered: true }));
setTimeout(() => invoke("finish", { version, title, unknown, dropped_call_answered: false }), 300);
)JS";

// Shows a page of bridge_prelude and `script` in the configured main window and returns what the page reported through "finish",
// or nothing when the display cannot be used. `handle` answers the page's other commands.
std::optional<json> run_page(const char* script, std::function<bool(CommandMessage&)> handle)
{
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    int argc = 1;
    static char name[] = "gtk_shell_test";
    static char* arguments[] = {name, nullptr};
    char** argv = arguments;
    auto front_end = GtkFrontEnd::create(argc, argv);
    if (!front_end)
        return std::nullopt;

    auto context = context::build_app_context();
    if (!context)
        return std::nullopt;
    ShellSettings settings = shell_settings_from(*context);
    const std::string html = std::string(bridge_prelude) + script + "</script></body></html>";
    settings.serve = [html](std::string_view path) {
        return path == "/index.html" ? AssetResponse{200, html, "text/html", std::nullopt}
                                     : AssetResponse{404, "", "text/plain", std::nullopt};
    };

    std::mutex mutex;
    std::optional<json> report;   // guarded by mutex
    Shell* running = nullptr;
    Shell shell(std::move(settings), std::move(front_end), [&](CommandMessage& message) {
        if (message.name == "finish") {
            std::lock_guard lock(mutex);
            if (!report)
                report = json::parse(message.args_json);
            message.responder.resolve(nullptr);
            running->request_exit(7);
            return true;
        }
        return handle(message);
    });
    running = &shell;
    // A page that never reports must not hang the test.
    const guint watchdog = g_timeout_add_seconds(
        30, [](gpointer data) -> gboolean { static_cast<Shell*>(data)->request_exit(1); return G_SOURCE_CONTINUE; }, &shell);
    EXPECT_EQ(shell.run(), 7);
    g_source_remove(watchdog);
    std::lock_guard lock(mutex);
    return report;
}

TEST(GtkShell, PageCallsTravelThroughTheShellAndItsCommandThread)
{
    TempHome home;
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const auto report = run_page(calls_script, [](CommandMessage& message) {
        if (message.name != "get_app_version")
            return false;
        message.responder.resolve("0.2.1");
        return true;
    });
    if (!report)
        GTEST_SKIP() << "the display cannot be opened";
    EXPECT_EQ(*report, json::parse(R"({
        "version": {"ok": true, "value": "0.2.1"},
        "title": {"ok": true, "value": "Orvane"},
        "unknown": {"ok": false, "value": "Command no_such_command not found"},
        "dropped_call_answered": false})"));
}

// Calls a command that emits five events before it answers, many times, counting the events each
// reply found delivered; then a call nested too deep, which must be answered, not lost.
constexpr const char* ordering_script = R"JS(
let events = 0;
bridge.onEvent = () => { events += 1; };
const short = [];
for (let round = 1; round <= 100; round++) {
  await invoke("emit_then_answer");
  if (events !== round * 5) short.push(round);
}
const deep = await invoke("emit_then_answer", { a: JSON.parse("[".repeat(600) + "]".repeat(600)) });
invoke("finish", { short, deep });
)JS";

TEST(GtkShell, EveryEventACallEmitsBeforeItsReplyReachesThePageFirst)
{
    TempHome home;
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const auto report = run_page(ordering_script, [](CommandMessage& message) {
        if (message.name != "emit_then_answer")
            return false;
        std::thread([responder = message.responder] {
            for (int i = 0; i < 5; ++i)
                emit_json_event("chat-delta", json(i));
            responder.resolve(nullptr);
        }).detach();
        return true;
    });
    if (!report)
        GTEST_SKIP() << "the display cannot be opened";
    EXPECT_EQ(*report, json::parse(R"({"short": [], "deep": {"ok": false, "value": "JSON 嵌套超过 512 层"}})"));
}

// A page lets go of a large old object graph (it outlived the collections that a lot of other
// allocation caused, as a long chat's messages do) once it is quiet, asks for a collection and
// reports whether the graph is gone within 3 s. The engine of a page left idle keeps it (no
// collection within 10 s in any run without the request).
constexpr const char* collection_script = R"JS(
const task = () => new Promise((resolve) => setTimeout(resolve, 0));
let collected = false;
const registry = new FinalizationRegistry(() => { collected = true; });
const holder = {};
(() => {
  const kept = { rows: Array.from({ length: 50000 }, (_, i) => ({ i, text: "第 " + i + " 条消息" })) };
  registry.register(kept, "kept");
  holder.kept = kept;
})();
for (let round = 0; round < 20; ++round) {
  let garbage = Array.from({ length: 100000 }, (_, i) => ({ i }));
  garbage = null;
  await task();
}
// Quiet, as an idle page is, until the collections that allocation set off have run.
await new Promise((resolve) => setTimeout(resolve, 6000));
delete holder.kept;
const answer = await invoke("plugin:window|collect_garbage");
const started = Date.now();
while (!collected && Date.now() - started < 3000) await new Promise((resolve) => setTimeout(resolve, 50));
invoke("finish", { answer, collected });
)JS";

TEST(GtkShell, APageThatAsksForACollectionGivesBackWhatItLetGo)
{
    TempHome home;
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    // The web process extension as built beside the program (the test runs from a folder below it).
    const auto self = platform::current_executable();
    ASSERT_TRUE(self);
    ::setenv("ORVANE_WEB_EXTENSIONS_DIR", (self->parent_path().parent_path() / "web-extensions").c_str(), 1);
    const auto report = run_page(collection_script, [](CommandMessage&) { return false; });
    ::unsetenv("ORVANE_WEB_EXTENSIONS_DIR");
    if (!report)
        GTEST_SKIP() << "the display cannot be opened";
    EXPECT_EQ(*report, json::parse(R"({"answer": {"ok": true, "value": null}, "collected": true})"));
}

}  // namespace
}  // namespace orvane::shell
