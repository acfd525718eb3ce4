// The command thread: one thread that runs queued closures one at a time, in the order they were
// queued. Application commands and the short file facilities run here, never on the UI thread.
#pragma once
#include <functional>
#include <memory>

namespace orvane::shell {

class CommandQueue {
public:
    CommandQueue();
    ~CommandQueue();  // runs what is already queued, then joins the thread
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Any thread; never waits. An exception escaping `work` is logged and swallowed. Work queued
    // after `stop` is dropped.
    void push(std::function<void()> work);
    // Lets queued work finish and joins the thread; every caller returns after the thread has ended,
    // except the command thread itself, which returns at once. Idempotent; any thread, several at once.
    void stop();
    // Whether the caller is the command thread.
    bool on_command_thread() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::shell
