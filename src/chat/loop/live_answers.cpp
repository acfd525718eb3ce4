#include "chat/loop/live_answers.h"

#include "core/events.h"
#include "core/json.h"

#include <map>
#include <mutex>

namespace orvane::chat {

namespace {

struct Table {
    std::mutex mutex;
    // By session: the text so far and how many chats of it run (a stopped one may still be ending
    // while the next begins).
    std::map<std::string, std::pair<std::string, int>, std::less<>> answers;  // guarded by mutex
};

Table& table()
{
    static auto* shared = new Table;  // never destroyed: chats may end during the program's exit
    return *shared;
}

}  // namespace

LiveAnswer::LiveAnswer(std::string session_id) : m_session_id(std::move(session_id))
{
    auto& shared = table();
    std::lock_guard lock(shared.mutex);
    auto& entry = shared.answers[m_session_id];
    entry.first.clear();
    ++entry.second;
}

LiveAnswer::~LiveAnswer()
{
    auto& shared = table();
    std::lock_guard lock(shared.mutex);
    const auto found = shared.answers.find(m_session_id);
    if (found != shared.answers.end() && --found->second.second <= 0)
        shared.answers.erase(found);
}

std::optional<std::string> live_answer(std::string_view session_id)
{
    auto& shared = table();
    std::lock_guard lock(shared.mutex);
    const auto found = shared.answers.find(session_id);
    if (found == shared.answers.end())
        return std::nullopt;
    return found->second.first;
}

void emit_chat_token(std::string_view session_id, std::string content)
{
    {
        auto& shared = table();
        std::lock_guard lock(shared.mutex);
        if (const auto found = shared.answers.find(session_id); found != shared.answers.end())
            found->second.first = content;
    }
    emit_json_event("chat_token", {{"content", std::move(content)}, {"session_id", std::string(session_id)}});
}

}  // namespace orvane::chat
