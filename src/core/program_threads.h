// The program's own threads that outlive the call that starts them (a process's watcher, a
// terminal's reader): each is counted under its name until it returns, so the exit can wait for
// them before anything they read is torn down, and name those that do not end. Any thread.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::program_threads {

// Runs `work` on a thread of its own, counted under `name` until it returns (an escaping
// exception is logged). False, with `work` not run, when no thread could be started or the exit
// has begun to wait (`close_and_wait`): the caller then undoes what the thread was to look after.
[[nodiscard]] bool start(std::string name, std::move_only_function<void()> work);

// A counted thread that its owner joins (a transport's reader): counted as `start` counts, so the
// exit waits for it too, or ends without tearing down what it may still use. Joined by `join`,
// by a move onto it and by its destruction.
class OwnedThread {
public:
    OwnedThread() = default;
    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;
    ~OwnedThread();

    // Runs `work` on a new thread counted under `name`; false, with `work` not run, where `start`
    // refuses. Not while it holds a thread.
    [[nodiscard]] bool start(std::string name, std::move_only_function<void()> work);
    bool joinable() const { return m_thread.joinable(); }
    void join();

private:
    std::thread m_thread;
};

// Refuses every later start and waits up to `grace` for the counted threads to return. The names
// of those still running after it, empty when all have ended. Idempotent.
std::vector<std::string> close_and_wait(std::chrono::milliseconds grace);

// The names of the counted threads running now.
std::vector<std::string> running();

}  // namespace orvane::program_threads
