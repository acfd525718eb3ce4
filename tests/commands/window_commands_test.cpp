// The window commands wait for the UI thread's answer; work that the UI loop drops (it has ended)
// fails the command at once rather than after the answer's time-out.
#include "commands/services/gateway_commands.h"

#include "core/json.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using orvane::json;
using orvane::commands::Context;

class EndedUiLoop : public orvane::commands::AppHandle {
public:
    void request_exit(int) override {}
    void post_to_ui(std::function<void(orvane::shell::FrontEnd&)>) override {}
    void emit(std::string_view, std::string, std::string) override {}
};

TEST(WindowCommands, WorkTheUiLoopDropsFailsAtOnce)
{
    Context context;
    context.app = std::make_shared<EndedUiLoop>();
    const auto started = std::chrono::steady_clock::now();
    const auto maximized = orvane::commands::maximize_window(context, json::object());
    ASSERT_FALSE(maximized);
    EXPECT_EQ(maximized.error().text, "窗口操作失败");
    // A window that cannot be read answers null, never an error.
    const auto rect = orvane::commands::get_main_window_rect(context, json::object());
    ASSERT_TRUE(rect);
    EXPECT_TRUE(rect->is_null());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
