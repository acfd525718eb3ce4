// The command thread: one thread that runs queued closures one at a time, in the order they were
// queued. Application commands and the short file facilities run here, never on the UI thread.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvane::shell {

class CommandQueue {
public:
    // How long stop waits for the work under way: a command stuck in a read that never ends (a
    // hung network mount) must not keep the program from exiting.
    static constexpr std::chrono::milliseconds default_stop_grace{2000};

    CommandQueue();
    ~CommandQueue();  // stop()
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Any thread; never waits. An exception escaping `work` is logged and swallowed. Work queued
    // after `stop` is dropped. `name` (a command's) names the work in the log when a stop leaves it running.
    void push(std::function<void()> work, std::string name = {});
    // Lets queued work finish and joins the thread, waiting up to `grace` for it to end; every
    // caller returns after the thread has ended or the grace has passed, except the command thread
    // itself, which returns at once. A thread still busy after the grace is left to end on its own:
    // the work queued behind it is dropped, and the queue's own state stays alive with it.
    // Idempotent; any thread, several at once.
    void stop(std::chrono::milliseconds grace = default_stop_grace);
    // Whether a stop left the thread running after its grace. The work it still runs may use
    // whatever it captured until it ends: the process must then end without tearing that down.
    bool abandoned() const;
    // Whether the caller is the command thread.
    bool on_command_thread() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // shared with the thread, which may outlive a stop's grace
};

}  // namespace orvane::shell
