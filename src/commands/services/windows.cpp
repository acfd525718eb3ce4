// The window commands: each runs its operations on the UI thread and waits for their answer.
#include "commands/services/gateway_commands.h"

#include "core/json.h"
#include "gateway/operations/window_operations.h"
#include "shell/bridge/front_end.h"

#include <chrono>
#include <future>

namespace orvane::commands {

namespace {

constexpr auto ui_answer_timeout = std::chrono::seconds(10);

// Runs `work` on the UI thread and waits for its result. Never from the UI thread itself.
Result<ordered_json> on_ui(Context& context, Result<ordered_json> (*work)(shell::FrontEnd&))
{
    auto promise = std::make_shared<std::promise<Result<ordered_json>>>();
    auto answer = promise->get_future();
    // Only the posted work holds the promise, so work that the UI loop drops breaks it at once.
    context.app->post_to_ui([promise = std::move(promise), work](shell::FrontEnd& front_end) {
        try {
            promise->set_value(work(front_end));
        } catch (const std::exception& error) {
            promise->set_value(fail("窗口操作失败", error.what()));
        }
    });
    if (answer.wait_for(ui_answer_timeout) != std::future_status::ready)
        return fail("窗口操作超时", "the UI thread did not answer");
    try {
        return answer.get();
    } catch (const std::future_error& error) {
        // The UI loop ended and dropped the work without running it.
        return fail("窗口操作失败", error.what());
    }
}

}  // namespace

Result<ordered_json> hide_to_tray(Context& context, const json&) { return on_ui(context, &gateway::hide_to_tray); }

Result<ordered_json> maximize_window(Context& context, const json&)
{
    return on_ui(context, &gateway::maximize_window);
}

Result<ordered_json> unmaximize_window(Context& context, const json&)
{
    return on_ui(context, &gateway::unmaximize_window);
}

Result<ordered_json> is_window_maximized(Context& context, const json&)
{
    return on_ui(context, &gateway::is_window_maximized);
}

Result<ordered_json> bring_window_to_front(Context& context, const json&)
{
    return on_ui(context, &gateway::bring_window_to_front);
}

Result<ordered_json> get_main_window_rect(Context& context, const json&)
{
    const auto rect = on_ui(context, [](shell::FrontEnd& front_end) -> Result<ordered_json> {
        return gateway::main_window_rect(front_end);
    });
    // Never an error: a window that cannot be read answers null.
    return rect ? rect : Result<ordered_json>(ordered_json(nullptr));
}

Result<ordered_json> toggle_skill_overlay(Context& context, const json&)
{
    return on_ui(context, &gateway::toggle_skill_overlay);
}

}  // namespace orvane::commands
