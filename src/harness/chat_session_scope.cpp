#include "harness/chat_session_scope.h"

#include <utility>

namespace orvane::harness {

namespace {
thread_local std::string current_session;
}

ChatSessionScope::ChatSessionScope(std::string session_id) : m_previous(std::exchange(current_session, std::move(session_id)))
{
}

ChatSessionScope::~ChatSessionScope() { current_session = std::move(m_previous); }

std::string_view current_chat_session() { return current_session; }

}  // namespace orvane::harness
