// One chat message from start to end: the message stored, the system prompt and the tool list
// built, up to 15 rounds of streamed provider answers and tool calls, then the answer, the token
// usage and the remembered facts stored and the final events sent.
#pragma once
#include "chat/stream/retry.h"
#include "chat/prompt/system_prompt.h"
#include "chat/loop/tool_execution.h"
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace orvane {
class CancelToken;
}
namespace orvane::mcp {
class McpRegistry;
}

namespace orvane::chat {

struct ChatRequest {
    std::string session_id;
    std::string tool_id;
    std::string new_message;
};

// What a chat reaches outside itself. The command fills it from the managed state; tests point the
// folders and time-outs at their own.
struct ChatServices {
    std::shared_ptr<db::Database> db;                 // never null
    std::shared_ptr<commands::AppHandle> app;         // may be null
    std::string window_label;                         // the window that started the chat; empty: the main one
    std::shared_ptr<mcp::McpRegistry> mcp;            // may be null: no MCP tools
    std::function<json()> delegate_tool;              // the "delegate_agent" definition; empty: none offered
    RunSubagent run_subagent;
    ListMemoryFiles list_memory_files;                // empty: no memory files
    std::filesystem::path skills_folder;              // where installed skills live
    std::function<void()> start_skill_index;          // started in the first chat of the process
    // How long the MCP discovery and the plugin connection are waited for, both together and at
    // most mcp::agent_discovery_wait of it.
    std::chrono::milliseconds refresh_timeout{25'000};
    RecallOptions recall;
    RetryPolicy retry;
    const CancelToken* cancel = nullptr;              // the command task's token
};

// Runs the chat to its end and answers success for a normal end, a forced end (budget or loop) and
// a user stop; the first failure's text otherwise (the user message stays stored). Everything the
// page sees goes out as events, payload keys sorted; the trace file gets the session's events.
// Blocking: runs as the command's task.
Result<> run_chat(const ChatRequest& request, const ChatServices& services);

// Work run as a task of the shared runtime from construction on, for a caller that waits for it only
// up to a point: once the caller stops waiting the work goes on alone and its outcome is dropped, so
// what it uses must be owned by the lambda (or live for the whole run). Once the exit has begun it
// is not started and counts as done. The plugin connection of the chat and of its sub-agents runs
// this way, beside the MCP discovery.
class AsideWork {
public:
    explicit AsideWork(std::function<void()> work);
    // True once the work ended; false when `deadline` passed or `stopped` (asked several times a
    // second) answered true first.
    bool wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped = {}) const;

private:
    std::shared_future<void> m_done;
};

}  // namespace orvane::chat
