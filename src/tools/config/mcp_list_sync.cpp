#include "tools/config/mcp_list_sync.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "platform/paths.h"
#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/mcp_sync_record.h"

#include <cstring>
#include <fmt/format.h>
#include <set>
#include <spdlog/spdlog.h>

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

bool blank_text(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The object `text` holds; {} for a missing or blank file. Anything else is refused rather than
// overwritten, since the user's other settings would be lost.
Result<json> object_of(const fs::path& target, const std::optional<std::string>& text)
{
    if (!text || blank_text(*text))
        return json::object();
    json value = parse_json(*text).value_or(json(json::value_t::discarded));
    if (value.is_discarded() || !value.is_object())
        return fail(fmt::format("配置文件 {} 不是 JSON 对象，未写入 MCP 服务器", target.string()),
                    value.is_discarded() ? "not JSON" : std::string("top level is ") + value.type_name());
    return value;
}

// The name of the copy kept before a sync: the file's path below the home folder with "/" as "_"
// and without its leading dot ("claude.json", "codex_config.json").
std::string sync_backup_name(const fs::path& target)
{
    std::string name = target.lexically_relative(platform::home_dir()).string();
    if (name.empty() || name.starts_with(".."))
        name = target.filename().string();
    for (auto& c : name)
        if (c == '/')
            c = '_';
    if (name.starts_with('.'))
        name.erase(0, 1);
    return name;
}

// The new "mcpServers" of a file whose section was `current` (null when the file had none), and
// whether the change reaches an entry the program did not write, which a copy must then keep.
struct SyncedSection {
    json servers;
    bool touches_foreign = false;
};

SyncedSection synced_section(const json* current, const json& section, const std::optional<std::set<std::string>>& recorded)
{
    if (!current || !current->is_object())
        return {section, current && !current->is_null()};
    SyncedSection out{*current, !recorded && !current->empty()};
    if (recorded)
        for (const auto& id : *recorded)
            if (!section.contains(id))
                out.servers.erase(id);
    for (auto entry = section.begin(); entry != section.end(); ++entry) {
        const auto found = out.servers.find(entry.key());
        if (found != out.servers.end() && *found != entry.value() && !(recorded && recorded->contains(entry.key())))
            out.touches_foreign = true;
        out.servers[entry.key()] = entry.value();
    }
    return out;
}

// Writes `section` into the file's "mcpServers": entries of `section` are set, entries an earlier
// sync wrote and `section` no longer has are removed, every other entry keeps its bytes. The record
// is widened to both sets before the file changes and narrowed to `section` after, so a write that
// fails half-way still lets the next sync find what it may have written.
Result<> write_section(const fs::path& target, const json& section)
{
    ConfigFileLock lock(target);
    const auto text = TRY(read_config_file(target));
    const json before = TRY(object_of(target, text));
    const auto recorded = synced_server_ids(target);
    const auto current = before.find("mcpServers");
    auto [servers, touches_foreign] = synced_section(current == before.end() ? nullptr : &*current, section, recorded);

    if (touches_foreign && text) {
        const auto backup = TRY(write_dated_backup(platform::app_data_dir() / "config-backups", sync_backup_name(target), *text));
        spdlog::info("[mcp_sync] 写入前已备份 {} 到 {}", target.string(), backup.string());
    }
    std::set<std::string> written;
    for (auto entry = section.begin(); entry != section.end(); ++entry)
        written.insert(entry.key());
    std::set<std::string> widened = written;
    if (recorded)
        widened.insert(recorded->begin(), recorded->end());
    if (widened != recorded)
        TRY(record_synced_server_ids(target, widened));

    json after = before;
    after["mcpServers"] = std::move(servers);
    const std::string new_text = text && !blank_text(*text) ? edit_json_text(*text, before, after) : config_json_text(after);
    if (!text || new_text != *text)
        TRY(replace_config_file(target, new_text));
    if (widened != written)
        TRY(record_synced_server_ids(target, written));
    return {};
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
    const auto text = read_regular_file(*target, max_config_file_bytes);
    if (!text)
        return fail(fmt::format("读取配置失败: {}", file_error_text(text.error())), target->string());
    // The parser's position only: the file may hold keys, and its own text is not echoed back.
    auto value = parse_json(*text);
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
            TRY(object_of(*target, TRY(read_config_file(*target))));
        }
        const fs::path settings = target->parent_path() / ".claude" / "settings.json";
        std::error_code error;
        if (fs::exists(settings, error))
            TRY(write_section(settings, section));
    }
    return write_section(*target, section);
}

}  // namespace orvane::tools
