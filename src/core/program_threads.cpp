// The count lives in leaked state: a thread still running at the process's end finds it alive, and
// what a thread does after its work returned touches nothing else.
#include "core/program_threads.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane::program_threads {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, std::string> running;  // guarded by mutex
    std::uint64_t next_id = 0;                     // guarded by mutex
    bool closed = false;                           // guarded by mutex
};

Registry& registry()
{
    static auto& instance = *new Registry;
    return instance;
}

void run(std::uint64_t id, const std::string& name, std::move_only_function<void()> work)
{
    try {
        work();
    } catch (const std::exception& error) {
        spdlog::error("[threads] {} ended with an exception: {}", name, error.what());
    } catch (...) {
        spdlog::error("[threads] {} ended with an unknown exception", name);
    }
    // What the work captured goes before the thread counts as ended.
    work = nullptr;
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    state.running.erase(id);
    state.ended.notify_all();
}

}  // namespace

bool start(std::string name, std::move_only_function<void()> work)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    if (state.closed)
        return false;
    const std::uint64_t id = state.next_id++;
    try {
        std::thread(run, id, name, std::move(work)).detach();
    } catch (const std::system_error& error) {
        spdlog::warn("[threads] cannot start {}: {}", name, error.what());
        return false;
    }
    // The new thread erases its entry under the lock held here, so it is entered first.
    state.running.emplace(id, std::move(name));
    return true;
}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept
{
    if (this != &other) {
        join();
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

OwnedThread::~OwnedThread() { join(); }

void OwnedThread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach();  // its own last owner: it is counted until it returns
}

bool OwnedThread::start(std::string name, std::move_only_function<void()> work)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    if (state.closed || m_thread.joinable())
        return false;
    const std::uint64_t id = state.next_id++;
    try {
        m_thread = std::thread(run, id, name, std::move(work));
    } catch (const std::system_error& error) {
        spdlog::warn("[threads] cannot start {}: {}", name, error.what());
        return false;
    }
    state.running.emplace(id, std::move(name));
    return true;
}

std::vector<std::string> close_and_wait(std::chrono::milliseconds grace)
{
    auto& state = registry();
    std::unique_lock lock(state.mutex);
    state.closed = true;
    state.ended.wait_for(lock, grace, [&] { return state.running.empty(); });
    std::vector<std::string> names;
    for (const auto& [id, name] : state.running)
        names.push_back(name);
    return names;
}

std::vector<std::string> running()
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    std::vector<std::string> names;
    for (const auto& [id, name] : state.running)
        names.push_back(name);
    return names;
}

}  // namespace orvane::program_threads
