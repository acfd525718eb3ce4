// The shared runtime for asynchronous commands and background work: a pool of worker threads that
// grows when every worker is busy, so a task that blocks (a child process, a network read) never
// starves the others, plus one-shot and repeating timers. Any thread may spawn.
#pragma once
#include "core/result.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvane {

// Raised by whoever owns the work; checked by the task between its steps. Copies share one flag.
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    bool requested() const { return m_flag->load(std::memory_order_acquire); }
    void request() const { m_flag->store(true, std::memory_order_release); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

class TaskRuntime {
public:
    using Task = std::function<Result<>(const CancelToken&)>;

    // The process-wide runtime, created on first use.
    static TaskRuntime& shared();

    explicit TaskRuntime(std::size_t max_workers = 256);
    ~TaskRuntime();  // requests cancel of every task and joins the workers
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs `task` on a worker. A failed result is logged with `name`. The returned token cancels it.
    CancelToken spawn(std::string name, Task task);
    // Runs `callback` once after `delay`, unless the token is raised first.
    CancelToken after(std::chrono::milliseconds delay, std::function<void()> callback);
    // Runs `callback` every `period` until the token is raised.
    CancelToken every(std::chrono::milliseconds period, std::function<void()> callback);

    // Raises every token and waits up to `grace` for running tasks to return. Later spawns are dropped.
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

    std::size_t running_tasks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane
