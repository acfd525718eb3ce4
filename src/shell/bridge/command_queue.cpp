#include "shell/bridge/command_queue.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace orvane::shell {

struct CommandQueue::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;   // guarded by mutex
    bool stopping = false;                     // guarded by mutex
    std::thread thread;                        // joined under join_mutex
    std::thread::id thread_id;                 // set in the constructor, before any work is queued
    // Held while joining, so a second stop waits for the first one's join instead of joining again.
    std::mutex join_mutex;

    void loop()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                work = std::move(queue.front());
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

CommandQueue::CommandQueue() : m_impl(std::make_unique<Impl>())
{
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->loop(); });
    m_impl->thread_id = m_impl->thread.get_id();
}

CommandQueue::~CommandQueue()
{
    stop();
}

void CommandQueue::push(std::function<void()> work)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping)
            return;
        m_impl->queue.push_back(std::move(work));
    }
    m_impl->wake.notify_one();
}

void CommandQueue::stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_one();
    // The command thread cannot join itself; it ends once the queue is empty.
    if (on_command_thread())
        return;
    std::lock_guard lock(m_impl->join_mutex);
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool CommandQueue::on_command_thread() const
{
    return m_impl->thread_id == std::this_thread::get_id();
}

}  // namespace orvane::shell
