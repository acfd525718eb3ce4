// One row of a session's tool activity as the chat hands it to the chat records store, and the
// store's entry point. The store itself belongs to the database; the chat only calls through this.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::chat {

struct ToolActivity {
    std::string session_id;
    std::uint32_t round = 0;  // counted from 1
    std::string tool_name;
    std::string arguments;
    std::string result_preview;
};

// Stores one row; the chat ignores a failure, so the store logs its own. Called on the chat's task.
using StoreToolActivity = std::function<void(const ToolActivity&)>;

}  // namespace orvane::chat
