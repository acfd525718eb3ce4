// The shell over the GTK front end, as the program runs it: the configured main window, the real call
// decision, the command thread and the window facility, driven by a page in a real web view.
#include "shell/gtk_front_end.h"
#include "support/temp_home.h"

#include "context/app_context.h"
#include "core/json.h"
#include "shell/shell.h"
#include "shell/shell_settings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace orvane::shell {
namespace {

using orvane::testing::TempHome;

// Calls an application command, a window facility and a command with a wrong key, then reports
// what came back and ends the program through "finish".
constexpr const char* page_html = R"HTML(<!doctype html><html><body><script type="module">
const bridge = window.__ORVANE__;
let next = 1;
const pending = new Map();
bridge.onReply = (id, ok, value) => { pending.get(id)({ ok, value }); pending.delete(id); };
const invoke = (cmd, args = {}, key = bridge.key) => new Promise((resolve) => {
  const id = next++;
  pending.set(id, resolve);
  window.webkit.messageHandlers.orvane.postMessage(JSON.stringify({ id, cmd, args, key }));
});
const version = await invoke("get_app_version");
const title = await invoke("plugin:window|title");
const unknown = await invoke("no_such_command");
invoke("get_app_version", {}, "a wrong key").then(() => invoke("finish", { dropped_call_answered: true }));
setTimeout(() => invoke("finish", { version, title, unknown, dropped_call_answered: false }), 300);
</script></body></html>)HTML";

TEST(GtkShell, PageCallsTravelThroughTheShellAndItsCommandThread)
{
    TempHome home;
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    int argc = 1;
    static char name[] = "gtk_shell_test";
    static char* arguments[] = {name, nullptr};
    char** argv = arguments;
    auto front_end = GtkFrontEnd::create(argc, argv);
    if (!front_end)
        GTEST_SKIP() << "the display cannot be opened";

    auto context = context::build_app_context();
    ASSERT_TRUE(context);
    ShellSettings settings = shell_settings_from(*context);
    settings.serve = [](std::string_view path) {
        return path == "/index.html" ? AssetResponse{200, page_html, "text/html", std::nullopt}
                                     : AssetResponse{404, "", "text/plain", std::nullopt};
    };

    std::mutex mutex;
    std::optional<json> report;   // guarded by mutex
    Shell* running = nullptr;
    Shell shell(std::move(settings), std::move(front_end), [&](CommandMessage& message) {
        if (message.name == "get_app_version") {
            message.responder.resolve("0.2.1");
            return true;
        }
        if (message.name == "finish") {
            std::lock_guard lock(mutex);
            if (!report)
                report = json::parse(message.args_json);
            message.responder.resolve(nullptr);
            running->request_exit(7);
            return true;
        }
        return false;
    });
    running = &shell;
    // A page that never reports must not hang the test.
    const guint watchdog = g_timeout_add_seconds(
        30, [](gpointer data) -> gboolean { static_cast<Shell*>(data)->request_exit(1); return G_SOURCE_CONTINUE; }, &shell);

    EXPECT_EQ(shell.run(), 7);
    g_source_remove(watchdog);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, json::parse(R"({
        "version": {"ok": true, "value": "0.2.1"},
        "title": {"ok": true, "value": "Orvane"},
        "unknown": {"ok": false, "value": "Command no_such_command not found"},
        "dropped_call_answered": false})"));
}

}  // namespace
}  // namespace orvane::shell
