#include "shell/bridge/command_queue.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::shell {

struct CommandQueue::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended_signal;
    struct Work {
        std::string name;
        std::function<void()> run;
    };
    std::deque<Work> queue;                    // guarded by mutex
    std::string current;                       // the name of the work under way; guarded by mutex
    bool stopping = false;                     // guarded by mutex
    bool ended = false;                        // the loop has returned; guarded by mutex
    std::thread thread;                        // joined or detached under join_mutex
    std::atomic<bool> abandoned = false;       // set once the thread is detached
    std::thread::id thread_id;                 // set in the constructor, before any work is queued
    // Held while joining, so a second stop waits for the first one's join instead of joining again.
    std::mutex join_mutex;

    void loop()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex);
                current.clear();
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty()) {
                    ended = true;
                    ended_signal.notify_all();
                    return;
                }
                work = std::move(queue.front().run);
                current = std::move(queue.front().name);
                queue.pop_front();
            }
            try {
                work();
            } catch (const std::exception& error) {
                spdlog::error("[shell] command thread: uncaught exception: {}", error.what());
            } catch (...) {
                spdlog::error("[shell] command thread: uncaught exception");
            }
        }
    }
};

CommandQueue::CommandQueue() : m_impl(std::make_shared<Impl>())
{
    m_impl->thread = std::thread([impl = m_impl] { impl->loop(); });
    m_impl->thread_id = m_impl->thread.get_id();
}

CommandQueue::~CommandQueue()
{
    stop();
}

void CommandQueue::push(std::function<void()> work, std::string name)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping)
            return;
        m_impl->queue.push_back({std::move(name), std::move(work)});
    }
    m_impl->wake.notify_one();
}

void CommandQueue::stop(std::chrono::milliseconds grace)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_one();
    // The command thread cannot join itself; it ends once the queue is empty.
    if (on_command_thread())
        return;
    std::lock_guard join_lock(m_impl->join_mutex);
    if (!m_impl->thread.joinable())
        return;
    bool ended = false;
    {
        std::unique_lock lock(m_impl->mutex);
        ended = m_impl->ended_signal.wait_for(lock, grace, [&] { return m_impl->ended; });
    }
    if (ended) {
        m_impl->thread.join();
        return;
    }
    // What waits behind the stuck command would reach into a shell that is going away.
    std::string current;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->queue.clear();
        current = m_impl->current.empty() ? "unnamed work" : m_impl->current;
    }
    spdlog::warn("[shell] a command ({}) still runs after {} ms; exiting without waiting for it", current,
                 grace.count());
    m_impl->thread.detach();
    m_impl->abandoned = true;
}

bool CommandQueue::abandoned() const
{
    return m_impl->abandoned;
}

bool CommandQueue::on_command_thread() const
{
    return m_impl->thread_id == std::this_thread::get_id();
}

}  // namespace orvane::shell
