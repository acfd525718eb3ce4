/*
 * Keeps two thread-local pointers, the current stop scope and the current set of child groups.
 * Each scope object saves the pointer it replaces and puts it back in its destructor, so scopes
 * must end on the thread that made them and in reverse order. The polling timer is made lazily, so
 * a call whose tool never asks for the token costs no timer.
 */
#include "harness/tool_stop.h"

#include "core/task_runtime.h"

#include <optional>

namespace orvane::harness {

namespace {

constexpr auto watch_period = std::chrono::milliseconds(50);

}  // namespace

struct ToolStopScope::State {
    std::function<bool()> stopped;
    CancelToken token;
    std::optional<CancelToken> watch;  // the timer that raises `token`, once a tool asked for it
};

namespace {

thread_local ToolStopScope::State* current_scope = nullptr;
thread_local ChildGroupSet* current_children = nullptr;

}  // namespace

ToolStopScope::ToolStopScope(std::function<bool()> stopped)
    : m_state(std::make_unique<State>()), m_previous(current_scope)
{
    m_state->stopped = std::move(stopped);
    current_scope = m_state.get();
}

ToolStopScope::~ToolStopScope()
{
    // Cancels the timer, not the tool: `token` itself is left as it was.
    if (m_state->watch)
        m_state->watch->request();
    current_scope = m_previous;
}

ToolChildrenScope::ToolChildrenScope(ChildGroupSet* children) : m_previous(current_children)
{
    current_children = children;
}

ToolChildrenScope::~ToolChildrenScope() { current_children = m_previous; }

ChildGroupSet* current_tool_children() { return current_children; }

const CancelToken* current_tool_stop()
{
    auto* scope = current_scope;
    if (!scope)
        return nullptr;
    if (!scope->watch) {
        // Copies only: the timer may run once more after the scope has gone.
        scope->watch = TaskRuntime::shared().every(watch_period, [token = scope->token, stopped = scope->stopped] {
            if (!token.requested() && stopped && stopped())
                token.request();
        });
        // Asked once right away, so a stop that came before the first call is seen without waiting
        // 50 ms for the timer.
        if (scope->stopped && scope->stopped())
            scope->token.request();
    }
    return &scope->token;
}

}  // namespace orvane::harness
