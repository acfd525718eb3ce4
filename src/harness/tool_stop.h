// The stop of the chat on whose behalf the current thread runs a tool call. The caller (a chat's
// round, a sub-agent's) sets it around the call; the tools that wait on something outside the
// program (an MCP server, a plugin process) take its token, so the user's stop ends their wait
// within a moment instead of at their time limit. A thread without one has no stop.
#pragma once
#include <functional>
#include <memory>

namespace orvane {
class CancelToken;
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

}  // namespace orvane::harness
