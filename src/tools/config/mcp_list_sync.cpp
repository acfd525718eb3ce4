#include "tools/config/mcp_list_sync.h"

#include "core/files/read_to_end.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "platform/paths.h"
#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"

#include <cstring>
#include <fmt/format.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

std::string unsupported_text(std::string_view tool_id)
{
    return fmt::format("工具 {} 不支持 MCP 配置", tool_id);
}

// The stored text parsed, or none when there is no text or it is not JSON.
std::optional<json> parsed(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    json value = parse_json(*text).value_or(json(json::value_t::discarded));
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<json> server_entry(const db::McpServer& server)
{
    json entry = json::object();
    if (server.transport == "stdio") {
        entry["command"] = server.command.value_or("");
        if (auto args = parsed(server.args))
            entry["args"] = std::move(*args);
        if (auto env = parsed(server.env))
            entry["env"] = std::move(*env);
        return entry;
    }
    if (server.transport == "http" || server.transport == "streamable-http") {
        entry["type"] = "streamable-http";
        entry["url"] = server.url.value_or("");
        if (auto headers = parsed(server.headers))
            entry["headers"] = std::move(*headers);
        return entry;
    }
    if (server.transport == "sse") {
        entry["type"] = "sse";
        entry["url"] = server.url.value_or("");
        return entry;
    }
    return std::nullopt;
}

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The object the file holds; {} for a missing or blank file. Anything else is refused rather than
// overwritten, since the user's other settings would be lost. The caller holds the file's lock.
Result<json> read_object(const fs::path& target)
{
    const auto text = TRY(read_config_file(target));
    if (!text || blank(*text))
        return json::object();
    json value = parse_json(*text).value_or(json(json::value_t::discarded));
    if (value.is_discarded() || !value.is_object())
        return fail(fmt::format("配置文件 {} 不是 JSON 对象，未写入 MCP 服务器", target.string()),
                    value.is_discarded() ? "not JSON" : std::string("top level is ") + value.type_name());
    return value;
}

Result<> write_section(const fs::path& target, const json& section)
{
    ConfigFileLock lock(target);
    json file = TRY(read_object(target));
    file["mcpServers"] = section;
    return replace_config_file(target, config_json_text(file));
}

}  // namespace

std::optional<fs::path> mcp_config_path(std::string_view tool_id)
{
    const fs::path home = platform::home_dir();
    if (home.empty())
        return std::nullopt;
    if (tool_id == "claude-code")
        return home / ".claude.json";
    if (tool_id == "codex")
        return home / ".codex" / "config.json";
    if (tool_id == "opencode")
        return home / ".opencode" / "config.json";
    if (tool_id == "openclaw")
        return home / ".openclaw" / "config.json";
    return std::nullopt;
}

Result<json> read_mcp_config(std::string_view tool_id)
{
    const auto target = mcp_config_path(tool_id);
    if (!target)
        return fail(unsupported_text(tool_id));
    std::string text;
    if (const int error = read_file(*target, text); error != 0)
        return fail(fmt::format("读取配置失败: {}", file_error_text(error)), target->string());
    // The parser's position only: the file may hold keys, and its own text is not echoed back.
    auto value = parse_json(text);
    if (!value)
        return fail(fmt::format("解析配置失败: {}", value.error().detail), target->string());
    if (value->is_object()) {
        if (const auto section = value->find("mcpServers"); section != value->end())
            return *section;
    }
    return json::object();
}

json mcp_servers_section(std::span<const db::McpServer> servers)
{
    json section = json::object();
    for (const auto& server : servers) {
        if (auto entry = server_entry(server))
            section[server.id] = std::move(*entry);
    }
    return section;
}

Result<> write_tool_mcp_config(std::string_view tool_id, std::span<const db::McpServer> servers)
{
    const auto target = mcp_config_path(tool_id);
    if (!target)
        return fail(unsupported_text(tool_id));
    const json section = mcp_servers_section(servers);
    if (tool_id == "claude-code") {
        // Refuse a bad ~/.claude.json before the settings file changes, so the two stay in step.
        {
            ConfigFileLock lock(*target);
            TRY(read_object(*target));
        }
        const fs::path settings = target->parent_path() / ".claude" / "settings.json";
        std::error_code error;
        if (fs::exists(settings, error))
            TRY(write_section(settings, section));
    }
    return write_section(*target, section);
}

}  // namespace orvane::tools
