/*
 * Passes slugs from any thread to one worker through a mutex-guarded queue. note() adds slugs and
 * starts the worker on first use, run() hands them to m_record in queue order, and the destructor
 * sets the stop flag and joins once the queue is drained.
 */
#include "chat/prompt/skill_use_recorder.h"

#include <algorithm>

namespace orvane::chat {

SkillUseRecorder::SkillUseRecorder(Record record) : m_record(std::move(record)) {}

SkillUseRecorder::~SkillUseRecorder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void SkillUseRecorder::note(std::span<const std::string> slugs)
{
    if (slugs.empty() || !m_record)
        return;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& slug : slugs) {
            if (std::find(m_queue.begin(), m_queue.end(), slug) == m_queue.end())
                m_queue.push_back(slug);
        }
        if (!m_worker.joinable())
            m_worker = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void SkillUseRecorder::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;  // stopping, and nothing left to record
        // Taken off the queue before it is recorded, so the same slug noted meanwhile is queued
        // again; unlocking lets note() go on during the record.
        std::string slug = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_record(slug);
        lock.lock();
    }
}

}  // namespace orvane::chat
