// The system message every chat starts with: who the assistant is and where it runs, the skills
// and how to call them, how to mark facts worth remembering, the user's memory files and recalled
// memories, the built-in tools with the behaviour rules, and the connected MCP and plugin tools.
#pragma once
#include "core/json_fwd.h"
#include "memory/tool_memory_files.h"
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {
class Database;
}

namespace orvane::chat {

struct MemoryFileText {
    std::string name;
    std::string content;  // as read; trimmed when composed
};

// Everything the prompt shows, gathered beforehand, so composing it is a pure function.
struct PromptInputs {
    std::string workdir;                   // shown in the environment lines and the tool rules
    std::string local_time;                // "%Y-%m-%d %H:%M"
    std::string environment;               // "linux (x86_64)"
    std::vector<std::string> skill_lines;  // skill_listing_lines of the installed skills
    std::vector<MemoryFileText> memory_files;
    std::vector<std::string> recalled_memories;
    const json* mcp_tools = nullptr;       // definitions, may be null
    const json* plugin_tools = nullptr;
};

std::string compose_system_prompt(const PromptInputs& inputs);

// Where the recall's embedding request goes; the recall gives up after `timeout` so an unresponsive
// embedding service cannot hold the chat.
struct RecallOptions {
    std::chrono::milliseconds timeout{15'000};
};

// Memories related to `message`: the message embedded with the configured embedding provider, then
// the five nearest stored memories. Any failure gives none and is not reported. Blocking.
std::vector<std::string> recall_memories(const db::Database& db, std::string_view message, const RecallOptions& options);

using ListMemoryFiles = std::function<Result<std::vector<memory::ToolMemoryFile>>(std::string_view tool_id)>;

// The memory files of `tool_id` that read and are not only white space, in list order.
std::vector<MemoryFileText> read_memory_files(const ListMemoryFiles& list, std::string_view tool_id);

}  // namespace orvane::chat
