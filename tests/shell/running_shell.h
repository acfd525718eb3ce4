// A shell over the real application context and the browser bridge, running on a thread of its
// own for one test, with an application command handler the test supplies.
#pragma once
#include "context/app_context.h"
#include "shell/bridge/shell.h"
#include "shell/bridge/shell_settings.h"
#include "shell/front_ends/browser_front_end.h"
#include "support/eventually.h"

#include <future>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

class RunningShell {
public:
    explicit RunningShell(shell::CommandHandler handler = {}, shell::EventQueueLimits events = {})
    {
        auto context = context::build_app_context();
        if (!context)
            throw std::runtime_error(context.error().text);
        m_context = std::make_unique<context::AppContext>(std::move(*context));
        auto front_end = shell::make_browser_front_end({0, [](const std::string&) {}});
        if (!front_end)
            throw std::runtime_error(front_end.error().text);
        m_bridge = front_end->get();
        m_bridge->set_event_limits(events);
        m_shell = std::make_unique<shell::Shell>(shell::shell_settings_from(*m_context), std::move(*front_end),
                                                 std::move(handler));
        m_thread = std::thread([this] { m_exit_code = m_shell->run(); });
        // The main window exists once the loop runs.
        on_ui([] {});
    }
    ~RunningShell() { end(); }

    // Ends the loop as an exit does and waits for it; the shell and its front end stay for the
    // test to look at.
    void end()
    {
        if (!m_thread.joinable())
            return;
        m_shell->request_exit(0);
        m_thread.join();
    }

    shell::Shell& shell() { return *m_shell; }
    shell::BrowserFrontEnd& bridge() { return *m_bridge; }
    int port() const { return m_bridge->port(); }
    const std::string& token() const { return m_bridge->token(); }
    const std::string& key() { return m_shell->invoke_key(); }

    // Runs `work` on the UI thread and waits for it.
    template <class Work>
    auto on_ui(Work work) -> decltype(work())
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        m_shell->post_to_ui([&task] { task(); });
        return result.get();
    }

    struct Answer {
        bool ok = false;
        std::string json;
    };
    // Hands a call to the shell as a front end would, on the UI thread; the future holds the answer.
    std::future<Answer> call(std::string cmd, std::string args_json = "{}", std::string window = "main",
                             std::optional<std::string> key = std::nullopt)
    {
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        shell::PageCall page_call{std::move(window), true, key.value_or(m_shell->invoke_key()), std::move(cmd),
                                  std::move(args_json), [answer](bool ok, std::string json) {
                                      answer->set_value({ok, std::move(json)});
                                  }};
        m_shell->post_to_ui([this, page_call = std::move(page_call)]() mutable {
            m_shell->on_page_call(std::move(page_call));
        });
        return future;
    }
    Answer call_and_wait(std::string cmd, std::string args_json = "{}", std::string window = "main")
    {
        auto future = call(std::move(cmd), std::move(args_json), std::move(window));
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("no answer");
        return future.get();
    }

private:
    std::unique_ptr<context::AppContext> m_context;
    shell::BrowserFrontEnd* m_bridge = nullptr;
    std::unique_ptr<shell::Shell> m_shell;
    std::thread m_thread;
    int m_exit_code = -1;
};

}  // namespace orvane::testing
