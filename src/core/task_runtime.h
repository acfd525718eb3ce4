// The shared runtime for asynchronous commands and background work: a pool of worker threads that
// grows when every worker is busy, so a task that blocks (a child process, a network read) never
// starves the others, plus one-shot and repeating timers. Any thread may spawn.
#pragma once
#include "core/result.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // At most `max_workers` threads; beyond that, tasks wait in arrival order. A worker with
    // nothing to do for `idle_timeout` ends.
    explicit TaskRuntime(std::size_t max_workers = 256,
                         std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~TaskRuntime();  // shutdown() with its default grace, unless already shut down
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs `task` on a worker, starting a new worker when none is free. A failed result is logged
    // at Info as "[task] {name} failed: {text} ({detail})"; an escaping exception is caught and
    // logged. The returned token cancels it.
    CancelToken spawn(std::string name, Task task);
    // Like spawn, but says when the task is refused: none once shutdown has begun, the task then
    // destroyed without running. For callers that owe someone an answer from inside the task.
    std::optional<CancelToken> try_spawn(std::string name, Task task);
    // Runs `callback` on a worker once after `delay`, unless the token is raised first.
    CancelToken after(std::chrono::milliseconds delay, std::function<void()> callback);
    // Runs `callback` on a worker every `period` until the token is raised. Runs never overlap: a
    // run that takes longer than the period delays the next one instead of piling up.
    CancelToken every(std::chrono::milliseconds period, std::function<void()> callback);

    // Raises every token, stops the timers and waits up to `grace` for queued and running tasks to
    // return. Tasks still running after that keep their worker (they hold what they use) and end
    // on their own. Later spawns are dropped and return a raised token. Idempotent.
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Tasks spawned and not yet finished, queued ones included.
    std::size_t running_tasks() const;
    // Their names, as spawned, in the order they were.
    std::vector<std::string> running_task_names() const;
    // Worker threads alive now, busy or idle.
    std::size_t worker_count() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // shared with the workers, so one outliving shutdown stays safe
};

}  // namespace orvane
