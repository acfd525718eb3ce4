// Records the skills that a streamed answer names, off the chat's task, on one worker thread per
// recorder, so a tag seen again with every streamed piece never costs more than a queued slug.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace orvane::chat {

class SkillUseRecorder {
public:
    // Called on the worker with one slug at a time; it stores the use (and drops repeats itself).
    using Record = std::function<void(const std::string& slug)>;

    explicit SkillUseRecorder(Record record);
    // Records what is still queued, then ends the worker.
    ~SkillUseRecorder();
    SkillUseRecorder(const SkillUseRecorder&) = delete;
    SkillUseRecorder& operator=(const SkillUseRecorder&) = delete;

    // Queues each slug unless it is already waiting. Any thread; never waits for a record.
    void note(std::span<const std::string> slugs);

private:
    void run();

    Record m_record;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;  // guarded by m_mutex
    bool m_stopping = false;          // guarded by m_mutex
    std::thread m_worker;             // started on the first note
};

}  // namespace orvane::chat
