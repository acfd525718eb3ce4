// The stop of the chat on whose behalf the current thread runs a tool call. The caller (a chat's
// round, a sub-agent's) sets it around the call; the tools that wait on something outside the
// program (an MCP server, a plugin process) take its token, so the user's stop ends their wait
// within a moment instead of at their time limit. A thread without one has no stop.
#pragma once
#include <functional>
#include <memory>

namespace orvane {
class CancelToken;
class ChildGroupSet;
}

namespace orvane::harness {

class ToolStopScope {
public:
    // `stopped` is asked on a timer thread while a tool holds the token: it owns what it reads.
    explicit ToolStopScope(std::function<bool()> stopped);
    ~ToolStopScope();  // restores the scope that was current before
    ToolStopScope(const ToolStopScope&) = delete;
    ToolStopScope& operator=(const ToolStopScope&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
    State* m_previous;
};

// A token that is raised within 50 ms of the innermost scope's stop, valid while that scope lasts;
// null on a thread without a scope. The first call of a scope starts its watch.
const CancelToken* current_tool_stop();

// The process groups that the calls on the current thread start (a chat's commands and skill
// scripts), which their chat ends once it is stopped and when it ends, so that nothing they left
// in the background outlives it. The chat sets it around each call; a sub-agent runs inside the
// delegating call and shares it.
class ToolChildrenScope {
public:
    explicit ToolChildrenScope(ChildGroupSet* children);  // may be null: no set
    ~ToolChildrenScope();                                  // restores the one before
    ToolChildrenScope(const ToolChildrenScope&) = delete;
    ToolChildrenScope& operator=(const ToolChildrenScope&) = delete;

private:
    ChildGroupSet* m_previous;
};

// The innermost scope's set; null on a thread without one.
ChildGroupSet* current_tool_children();

}  // namespace orvane::harness
