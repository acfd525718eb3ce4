// A growing thread pool plus one timer thread. A task that blocks holds only its own worker: a
// spawn that finds no free worker starts another, up to the cap. Workers are detached and share
// the state with the runtime, so a task that ignores its token past shutdown's grace still finds
// everything it touches alive.
#include "core/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <spdlog/spdlog.h>
#include <thread>

namespace orvane {

using Clock = std::chrono::steady_clock;

namespace {
// The runtime whose worker this thread is, so shutdown called from a task does not wait for itself.
thread_local const void* current_runtime = nullptr;
}

struct TaskRuntime::Impl : std::enable_shared_from_this<Impl> {
    struct Job {
        std::uint64_t id;
        std::string name;
        Task task;
        CancelToken token;
    };
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds period;  // zero for a one-shot timer
        std::function<void()> callback;
        CancelToken token;
    };

    Impl(std::size_t max_workers, std::chrono::milliseconds idle_timeout)
        : max_workers(max_workers == 0 ? 1 : max_workers), idle_timeout(idle_timeout)
    {
    }

    const std::size_t max_workers;
    const std::chrono::milliseconds idle_timeout;

    mutable std::mutex mutex;
    std::condition_variable work_ready;  // a job was queued, or stopping
    std::condition_variable work_done;   // a job finished, or a worker ended
    std::deque<Job> queue;                     // guarded by mutex
    struct Live {
        std::string name;
        CancelToken token;
    };
    std::map<std::uint64_t, Live> live;        // queued and running jobs; guarded by mutex
    std::uint64_t next_id = 0;                 // guarded by mutex
    std::size_t workers = 0;                   // guarded by mutex
    std::size_t idle = 0;                      // workers waiting for a job; guarded by mutex
    bool stopping = false;                     // guarded by mutex

    std::mutex timer_mutex;
    std::condition_variable timer_wake;
    std::multimap<Clock::time_point, std::shared_ptr<Timer>> timers;  // guarded by timer_mutex
    std::thread timer_thread;                                          // guarded by timer_mutex
    bool timers_stopping = false;                                      // guarded by timer_mutex

    // None when stopping: the task is not queued.
    std::optional<CancelToken> post(std::string name, Task task, CancelToken token);
    void start_worker_locked();
    static void worker_main(std::shared_ptr<Impl> self);
    static void run_job(Job& job);

    CancelToken add_timer(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                          std::function<void()> callback);
    void rearm(const std::shared_ptr<Timer>& timer);
    void timer_main();
    void fire(const std::shared_ptr<Timer>& timer);
};

std::optional<CancelToken> TaskRuntime::Impl::post(std::string name, Task task, CancelToken token)
{
    std::lock_guard lock(mutex);
    if (stopping)
        return std::nullopt;
    const std::uint64_t id = next_id++;
    live.emplace(id, Live{name, token});
    queue.push_back(Job{id, std::move(name), std::move(task), token});
    // Every queued job needs a worker of its own once it starts: idle workers may all be about to
    // take earlier jobs, so only a surplus of idle workers makes a new one unnecessary.
    if (queue.size() > idle && workers < max_workers)
        start_worker_locked();
    work_ready.notify_one();
    return token;
}

void TaskRuntime::Impl::start_worker_locked()
{
    try {
        std::thread(worker_main, shared_from_this()).detach();
        ++workers;
    } catch (const std::system_error& error) {
        // The job stays queued for a worker that exists; with none at all it waits for the next spawn.
        spdlog::info("[task] cannot start a worker thread: {}", error.what());
    }
}

void TaskRuntime::Impl::worker_main(std::shared_ptr<Impl> self)
{
    current_runtime = self.get();
    std::unique_lock lock(self->mutex);
    for (;;) {
        if (self->queue.empty()) {
            if (self->stopping)
                break;
            ++self->idle;
            const bool woken = self->work_ready.wait_for(lock, self->idle_timeout,
                                                         [&] { return !self->queue.empty() || self->stopping; });
            --self->idle;
            if (!woken)
                break;  // idle for the whole timeout: retire
            continue;
        }
        Job job = std::move(self->queue.front());
        self->queue.pop_front();
        lock.unlock();
        run_job(job);
        const std::uint64_t id = job.id;
        job = {};  // drop what the task captured before reporting it finished
        lock.lock();
        self->live.erase(id);
        self->work_done.notify_all();
    }
    --self->workers;
    self->work_done.notify_all();
}

void TaskRuntime::Impl::run_job(Job& job)
{
    Result<> result = [&]() -> Result<> {
        try {
            return job.task(job.token);
        } catch (const std::exception& error) {
            return fail("任务异常结束", error.what());
        } catch (...) {
            return fail("任务异常结束", "unknown exception");
        }
    }();
    if (!result)
        spdlog::info("[task] {} failed: {} ({})", job.name, result.error().text, result.error().detail);
}

CancelToken TaskRuntime::Impl::add_timer(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                         std::function<void()> callback)
{
    CancelToken token;
    std::lock_guard lock(timer_mutex);
    if (timers_stopping) {
        token.request();
        return token;
    }
    const auto due = Clock::now() + delay;
    timers.emplace(due, std::make_shared<Timer>(Timer{due, period, std::move(callback), token}));
    if (!timer_thread.joinable()) {
        try {
            timer_thread = std::thread([this] { timer_main(); });
        } catch (const std::system_error& error) {
            spdlog::info("[task] cannot start the timer thread: {}", error.what());
            token.request();
        }
    }
    timer_wake.notify_one();
    return token;
}

void TaskRuntime::Impl::rearm(const std::shared_ptr<Timer>& timer)
{
    const auto now = Clock::now();
    timer->due += timer->period;
    if (timer->due <= now)
        timer->due = now + timer->period;  // missed ticks are skipped, not replayed in a burst
    std::lock_guard lock(timer_mutex);
    if (timers_stopping || timer->token.requested())
        return;
    timers.emplace(timer->due, timer);
    timer_wake.notify_one();
}

void TaskRuntime::Impl::timer_main()
{
    std::unique_lock lock(timer_mutex);
    while (!timers_stopping) {
        // Cancelled timers leave at the next wake-up, releasing what their callbacks hold.
        std::erase_if(timers, [](const auto& entry) { return entry.second->token.requested(); });
        if (timers.empty()) {
            timer_wake.wait(lock);
            continue;
        }
        const auto due = timers.begin()->first;
        if (Clock::now() < due) {
            timer_wake.wait_until(lock, due);
            continue;
        }
        auto timer = timers.begin()->second;
        timers.erase(timers.begin());
        lock.unlock();
        fire(timer);
        lock.lock();
    }
}

void TaskRuntime::Impl::fire(const std::shared_ptr<Timer>& timer)
{
    // The weak reference keeps a queued periodic job from holding the runtime's state alive.
    std::weak_ptr<Impl> weak = weak_from_this();
    const auto posted = post("timer", [weak, timer](const CancelToken& token) -> Result<> {
        if (token.requested())
            return {};
        try {
            timer->callback();
        } catch (const std::exception& error) {
            spdlog::info("[task] timer callback threw: {}", error.what());
        } catch (...) {
            spdlog::info("[task] timer callback threw an unknown exception");
        }
        if (timer->period.count() > 0 && !token.requested())
            if (auto self = weak.lock())
                self->rearm(timer);
        return {};
    }, timer->token);
    if (!posted)
        timer->token.request();  // a timer that fires as the runtime stops counts as cancelled
}

TaskRuntime& TaskRuntime::shared()
{
    // Its tasks may log until it ends at exit, so spdlog's registry is made first and therefore
    // torn down after it (statics end in the reverse order of their making).
    (void)spdlog::default_logger_raw();
    static TaskRuntime runtime;
    return runtime;
}

TaskRuntime::TaskRuntime(std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : m_impl(std::make_shared<Impl>(max_workers, idle_timeout))
{
}

TaskRuntime::~TaskRuntime()
{
    shutdown();
}

CancelToken TaskRuntime::spawn(std::string name, Task task)
{
    if (auto token = try_spawn(std::move(name), std::move(task)))
        return *token;
    CancelToken refused;
    refused.request();
    return refused;
}

std::optional<CancelToken> TaskRuntime::try_spawn(std::string name, Task task)
{
    return m_impl->post(std::move(name), std::move(task), CancelToken());
}

CancelToken TaskRuntime::after(std::chrono::milliseconds delay, std::function<void()> callback)
{
    return m_impl->add_timer(delay, std::chrono::milliseconds(0), std::move(callback));
}

CancelToken TaskRuntime::every(std::chrono::milliseconds period, std::function<void()> callback)
{
    if (period.count() <= 0)
        period = std::chrono::milliseconds(1);
    return m_impl->add_timer(period, period, std::move(callback));
}

void TaskRuntime::shutdown(std::chrono::milliseconds grace)
{
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
        for (const auto& [id, job] : impl.live)
            job.token.request();
        impl.work_ready.notify_all();
    }

    std::thread timer_thread;
    {
        std::lock_guard lock(impl.timer_mutex);
        impl.timers_stopping = true;
        for (const auto& [due, timer] : impl.timers)
            timer->token.request();
        impl.timers.clear();
        timer_thread = std::move(impl.timer_thread);
        impl.timer_wake.notify_all();
    }
    if (timer_thread.joinable()) {
        if (timer_thread.get_id() == std::this_thread::get_id())
            timer_thread.detach();  // cannot happen today: the timer thread runs no callbacks
        else
            timer_thread.join();
    }

    // A task that shuts its own runtime down cannot wait for itself.
    const std::size_t own = current_runtime == &impl ? 1 : 0;
    std::unique_lock lock(impl.mutex);
    impl.work_done.wait_for(lock, grace, [&] { return impl.live.size() <= own && impl.workers <= own; });
}

std::size_t TaskRuntime::running_tasks() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->live.size();
}

std::vector<std::string> TaskRuntime::running_task_names() const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> names;
    for (const auto& [id, job] : m_impl->live)
        names.push_back(job.name);
    return names;
}

std::size_t TaskRuntime::worker_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->workers;
}

}  // namespace orvane
