// The interface of the agent's tool plugins: each owns some tool names, declares what kind of
// action each tool is, and runs a call of one of them to a result text for the model.
#pragma once
#include "core/json_fwd.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::commands {
class AppHandle;
}
namespace orvane::db {
class Database;
}

namespace orvane::harness {

// The kind of action of an agent tool; the values are stored in settings, so they stay as they are.
enum class Capability : std::uint8_t {
    FsRead = 0,
    FsWrite = 1,
    NetSearch = 2,
    NetHttp = 3,
    ShellExec = 4,
    McpUse = 5,
    SubagentSpawn = 6,
};

class PluginTables;

// What `on_register` receives; it carries nothing yet.
struct PluginRegisterContext {};

// A stateless plugin: one instance of each lives in the registry for the whole process, so `call`
// may run on several tasks at once.
class ToolPlugin {
public:
    virtual ~ToolPlugin() = default;

    // Unique among the plugins; the dispatch compares it byte for byte.
    virtual std::string_view name() const = 0;
    // The application's version text.
    virtual std::string_view version() const;
    // What the plugin as a whole needs; asked once, when the registry is built.
    virtual std::vector<Capability> capabilities() const = 0;
    // Declares each fixed tool through `tables.declare_tool_capabilities`; the bridges declare none.
    virtual void tools(PluginTables& tables) const = 0;
    virtual std::optional<std::string> on_register(const PluginRegisterContext&) const { return std::nullopt; }
    virtual void reserved_hook() const {}

    // Runs one call of `tool_name` (a bridge's names keep their "mcp__"/"ext__" prefix) and answers
    // the text for the model: the output, a refusal (beginning "用户拒绝了") or a failure message.
    // Never fails otherwise. Blocking: runs on the caller's task, which may wait for the user.
    virtual std::string call(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                             const json& args) const = 0;
};

}  // namespace orvane::harness
