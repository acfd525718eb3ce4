#include "tools/config/mcp_list_sync.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "platform/paths.h"
#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/config_toml.h"
#include "tools/config/config_writer.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/mcp_sync_record.h"
#include "tools/config/tool_files.h"
#include "tools/config/tool_notes.h"
#include "tools/config/toml_check.h"

#include <functional>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <set>
#include <spdlog/spdlog.h>
#include <vector>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// How one file holds its servers.
enum class McpFormat {
    Program,   // "mcpServers" in the form the program has always written (Claude Code, the older files)
    Gemini,    // "mcpServers" of Gemini CLI: httpUrl for streamable HTTP
    OpenCode,  // "mcp" of OpenCode: local and remote servers
    CodexToml, // [mcp_servers.{id}] tables of Codex's TOML
};

struct McpTarget {
    fs::path file;
    McpFormat format;
    bool only_if_it_exists = false;
};

std::string unsupported_text(std::string_view tool_id)
{
    return fmt::format("工具 {} 不支持 MCP 配置", tool_id);
}

// The files of the tool, in the order they are written: the tool's own reading place first, so a
// refusal there leaves every file as it was.
std::vector<McpTarget> mcp_targets(std::string_view tool_id)
{
    const fs::path home = platform::home_dir();
    if (home.empty())
        return {};
    if (tool_id == "claude-code")
        return {{claude_settings_file(), McpFormat::Program, true}, {claude_state_file(), McpFormat::Program}};
    if (tool_id == "codex")
        return {{codex_toml_file(), McpFormat::CodexToml}, {home / ".codex" / "config.json", McpFormat::Program}};
    if (tool_id == "opencode")
        return {{opencode_config_file(), McpFormat::OpenCode}, {home / ".opencode" / "config.json", McpFormat::Program}};
    if (tool_id == "openclaw")
        return {{home / ".openclaw" / "config.json", McpFormat::Program}};
    if (tool_id == "gemini-cli")
        return {{gemini_settings_file(), McpFormat::Gemini}};
    return {};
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

// A scalar as the text a tool takes; none for null, arrays and objects.
std::optional<std::string> scalar_text(const json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number() || value.is_boolean())
        return dump_json(value);
    return std::nullopt;
}

// The scalars of a stored JSON array, as texts.
std::optional<json> string_list(const std::optional<std::string>& text)
{
    const auto value = parsed(text);
    if (!value || !value->is_array())
        return std::nullopt;
    json out = json::array();
    for (const auto& item : *value)
        if (auto scalar = scalar_text(item))
            out.push_back(std::move(*scalar));
    return out;
}

// The members of a stored JSON object whose values are scalars, as texts.
std::optional<json> string_map(const std::optional<std::string>& text)
{
    const auto value = parsed(text);
    if (!value || !value->is_object())
        return std::nullopt;
    json out = json::object();
    for (auto entry = value->begin(); entry != value->end(); ++entry)
        if (auto scalar = scalar_text(entry.value()))
            out[entry.key()] = std::move(*scalar);
    return out;
}

bool is_http(const db::McpServer& server)
{
    return server.transport == "http" || server.transport == "streamable-http";
}

std::optional<json> program_entry(const db::McpServer& server)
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
    if (is_http(server)) {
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

std::optional<json> gemini_entry(const db::McpServer& server)
{
    json entry = json::object();
    if (server.transport == "stdio") {
        entry["command"] = server.command.value_or("");
        if (auto args = string_list(server.args))
            entry["args"] = std::move(*args);
        if (auto env = string_map(server.env))
            entry["env"] = std::move(*env);
        return entry;
    }
    if (!is_http(server) && server.transport != "sse")
        return std::nullopt;
    entry[is_http(server) ? "httpUrl" : "url"] = server.url.value_or("");
    if (auto headers = string_map(server.headers))
        entry["headers"] = std::move(*headers);
    return entry;
}

std::optional<json> opencode_entry(const db::McpServer& server)
{
    json entry = {{"enabled", true}};
    if (server.transport == "stdio") {
        json command = json::array({server.command.value_or("")});
        if (auto args = string_list(server.args))
            command.insert(command.end(), args->begin(), args->end());
        entry["type"] = "local";
        entry["command"] = std::move(command);
        if (auto env = string_map(server.env))
            entry["environment"] = std::move(*env);
        return entry;
    }
    if (!is_http(server) && server.transport != "sse")
        return std::nullopt;
    entry["type"] = "remote";
    entry["url"] = server.url.value_or("");
    if (auto headers = string_map(server.headers))
        entry["headers"] = std::move(*headers);
    return entry;
}

// A server id a TOML header can carry as it is read back.
bool fits_a_toml_header(std::string_view id)
{
    return !id.empty() && id.find_first_of("\"\\'") == std::string_view::npos &&
           std::none_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<std::string> codex_table(const std::string& id)
{
    return {"mcp_servers", id};
}

// The table of one server in Codex's TOML, with its header, each line ended by `newline`.
std::optional<std::string> codex_block(const db::McpServer& server, std::string_view newline)
{
    if (!fits_a_toml_header(server.id))
        return std::nullopt;
    std::vector<std::string> lines{toml_table_header(codex_table(server.id))};
    if (server.transport == "stdio") {
        lines.push_back("command = " + toml_basic_string(server.command.value_or("")));
        if (auto args = string_list(server.args))
            lines.push_back("args = " + toml_value_text(*args));
        if (auto env = string_map(server.env))
            lines.push_back("env = " + toml_value_text(*env));
    } else if (is_http(server)) {
        lines.push_back("url = " + toml_basic_string(server.url.value_or("")));
        if (auto headers = string_map(server.headers))
            lines.push_back("http_headers = " + toml_value_text(*headers));
    } else {
        return std::nullopt;  // Codex speaks stdio and streamable HTTP only
    }
    std::string block;
    for (const auto& line : lines)
        block += line + std::string(newline);
    return block;
}

json json_section(McpFormat format, std::span<const db::McpServer> servers)
{
    json section = json::object();
    for (const auto& server : servers) {
        const auto entry = format == McpFormat::Gemini     ? gemini_entry(server)
                           : format == McpFormat::OpenCode ? opencode_entry(server)
                                                           : program_entry(server);
        if (entry)
            section[server.id] = *entry;
    }
    return section;
}

std::string_view section_name(McpFormat format)
{
    return format == McpFormat::OpenCode ? "mcp" : "mcpServers";
}

bool blank_text(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string refusal(const fs::path& file, std::string_view cause)
{
    return fmt::format("配置文件 {} {}，未写入 MCP 服务器", file.string(), cause);
}

// Why `text` of `target` cannot take a sync, or nothing.
std::optional<std::string> refusal_of(const McpTarget& target, const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    if (target.format == McpFormat::CodexToml) {
        if (toml_names_inline(*text, "mcp_servers"))
            return refusal(target.file, "的 [mcp_servers] 写法无法安全修改");
        // A server's table is replaced or removed as one run of lines: one given twice or split
        // would take the user's other table with it.
        if (const auto split = toml_subtable_split(*text, "mcp_servers"))
            return refusal(target.file, fmt::format("的 {} 重复或分散定义，无法安全修改", *split));
        return std::nullopt;
    }
    const auto fault = read_json_file_content(*text).fault;
    if (fault != JsonFileFault::None)
        return refusal(target.file, json_file_fault_text(fault));
    if (!json_members_editable(*text))
        return refusal(target.file, "的写法无法逐项修改");
    return std::nullopt;
}

// What a sync found in a file besides its new text: entries it did not write that it changes,
// entries of its own that were changed by hand since it wrote them, the entries that are the
// program's once the new text is written (those it sets now and those it wrote before), the user's
// own entries of a server's name, which it leaves as they are, and the user's entries it put back
// in place of its own. An entry of the user's that already holds what the sync would write is left
// as it is and stays the user's.
struct Touched {
    bool foreign = false;
    std::set<std::string> edited;
    std::set<std::string> owned;
    std::set<std::string> kept;      // the user's differing entry of a server's name
    std::set<std::string> restored;  // the user's entry put back as the program's went
};

// Whether the program's entry `id`, now `current`, is no longer what the record says it wrote.
// An entry recorded without its content (by a release that kept ids alone) counts as the
// program's as it stands: that release wrote it, and nothing shows a hand edit.
bool edited_since(const SyncedEntries& recorded, const std::string& id, const json& current)
{
    const auto written = recorded.find(id);
    return written != recorded.end() && !written->second.is_null() && written->second != current;
}

// The user's own entry `id` that the copy kept as an earlier sync wrote the program's in its place
// (record_takeover_copy): `entry_of` reads the entry out of the copy's text; one equal to `ours`
// (what the program wrote, or holds now) is not the user's. None when no copy was recorded for the
// take-over, the name being free then or taken by an older build: no older copy is guessed from.
using EntryOfCopy = std::function<std::optional<json>(std::string_view copy)>;
std::optional<json> user_entry_in_copies(const fs::path& file, const std::string& id, const json& ours,
                                         const EntryOfCopy& entry_of)
{
    const auto copy = takeover_copy(file, id);
    if (!copy)
        return std::nullopt;
    const auto text = read_config_file(*copy);
    if (!text || !*text)
        return std::nullopt;
    if (auto entry = entry_of(**text); entry && *entry != ours)
        return entry;
    return std::nullopt;
}

// The new section of a file whose section was `current` (null when it had none). `restore` gives
// the user's entry that an earlier sync replaced by the program's server `id`, now `ours`.
using Restore = std::function<std::optional<json>(const std::string& id, const json& ours)>;
json synced_section(const json* current, const json& section, const std::optional<SyncedEntries>& recorded,
                    const Restore& restore, Touched& touched)
{
    if (!current || !current->is_object()) {
        touched.foreign = current && !current->is_null();
        for (auto entry = section.begin(); entry != section.end(); ++entry)
            touched.owned.insert(entry.key());
        return section;
    }
    json servers = *current;
    touched.foreign = !recorded && !current->empty();
    if (recorded) {
        for (const auto& [id, written] : *recorded) {
            const auto found = servers.find(id);
            if (section.contains(id) || found == servers.end())
                continue;
            if (edited_since(*recorded, id, *found))
                touched.edited.insert(id);
            if (auto own = restore(id, written.is_null() ? *found : written)) {
                *found = std::move(*own);
                touched.restored.insert(id);
            } else {
                servers.erase(found);
            }
        }
    }
    for (auto entry = section.begin(); entry != section.end(); ++entry) {
        const auto found = servers.find(entry.key());
        const bool ours = recorded && recorded->contains(entry.key());
        if (found != servers.end() && *found != entry.value()) {
            // A name the user's own server holds is never taken.
            if (!ours) {
                touched.kept.insert(entry.key());
                continue;
            }
            if (edited_since(*recorded, entry.key(), *found))
                touched.edited.insert(entry.key());
        }
        if (ours || found == servers.end() || *found != entry.value())
            touched.owned.insert(entry.key());
        servers[entry.key()] = entry.value();
    }
    return servers;
}

// The dated copy a sync keeps before it changes what it did not write, and the note that says so.
Result<std::optional<std::string>> keep_copy(const fs::path& file, const std::optional<std::string>& text,
                                             const Touched& touched, bool invalid)
{
    if (!text || blank_text(*text) || (!touched.foreign && touched.edited.empty() && !invalid))
        return std::optional<std::string>();
    // A file the write would refuse gets no copy: nothing is changed.
    TRY(refuse_read_only_config_file(file));
    const auto backup = TRY(write_dated_backup(config_backups_dir(), config_backup_name(file), *text));
    spdlog::info("[mcp_sync] 写入前已备份 {} 到 {}", file.string(), backup.string());
    // Its entries of these names are the program's as the user edited them, not the user's own.
    if (!touched.edited.empty())
        record_edit_copy(file, backup, touched.edited);
    if (!touched.edited.empty())
        return std::optional(fmt::format("{} 中的 MCP 服务器 {} 在上次写入后被手动修改过，覆盖前已备份到 {}", file.string(),
                                         fmt::join(touched.edited, "、"), backup.string()));
    if (touched.foreign)
        return std::optional(fmt::format("{} 中有不是本程序写入的 MCP 服务器，修改前已备份到 {}", file.string(), backup.string()));
    return std::optional(reset_backup_note(backup));
}

// What the answer says of the user's entries a sync left or put back.
ConfigNotes user_entry_notes(const fs::path& file, const Touched& touched)
{
    ConfigNotes notes;
    for (const auto& id : touched.kept)
        notes.push_back(fmt::format("已有同名的用户自己的 MCP 服务器「{}」，{} 中保留它，未写入本程序的同名服务器：请为其中一个改名",
                                    id, file.string()));
    for (const auto& id : touched.restored)
        notes.push_back(fmt::format("{} 中的 MCP 服务器「{}」已恢复为用户自己原有的配置", file.string(), id));
    return notes;
}

// Whether a JSON entry of the sync carries a value of its env or headers: a token, as a rule.
bool entry_holds_secret(const json& entry)
{
    if (!entry.is_object())
        return false;
    for (const char* member : {"env", "environment", "headers"}) {
        const auto values = entry.find(member);
        if (values == entry.end() || !values->is_object())
            continue;
        for (const auto& value : *values)
            if (!value.is_string() || !value.get_ref<const std::string&>().empty())
                return true;
    }
    return false;
}

// Writes `new_text` when it differs from `text` (the copy first), then records `entries`. A file
// the sync puts a server's token into (`holds`) is the owner's alone.
Result<ConfigNotes> finish_sync(const fs::path& file, const std::optional<std::string>& text, const std::string& new_text,
                                const Touched& touched, bool invalid, const std::optional<SyncedEntries>& recorded,
                                const SyncedEntries& entries, HoldsSecret holds)
{
    ConfigNotes notes;
    const bool changes = !text || new_text != *text;
    if (changes) {
        if (auto note = TRY(keep_copy(file, text, touched, invalid)))
            notes.push_back(std::move(*note));
        // Named before the write as what the file may hold from now on, the servers it had and the
        // ones it takes: a kill after the rename still finds them the program's, which a later sync,
        // unlink or delete removes (a server the write never took is passed over).
        SyncedEntries pending = recorded.value_or(SyncedEntries{});
        for (const auto& [id, entry] : entries)
            pending[id] = entry;
        if (!recorded || *recorded != pending)
            if (auto stored = record_synced_entries(file, pending); !stored)
                return std::unexpected(with_backup_notes(std::move(stored).error(), notes));
        notes = TRY(replace_config_file_noting(file, new_text, std::move(notes), holds));
    } else if (holds == HoldsSecret::Yes) {
        keep_secret_file_private(file, notes);
    }
    if (!recorded || *recorded != entries) {
        if (!changes) {
            if (auto stored = record_synced_entries(file, entries); !stored)
                return std::unexpected(with_backup_notes(std::move(stored).error(), notes));
        } else {
            once_written([file, entries] {
                if (auto stored = record_synced_entries(file, entries); !stored)
                    spdlog::warn("[mcp_sync] {}", stored.error().text);
            });
        }
    }
    for (auto& note : user_entry_notes(file, touched))
        notes.push_back(std::move(note));
    return notes;
}

Result<ConfigNotes> sync_json_file(const McpTarget& target, const json& section)
{
    ConfigFileLock lock(target.file);
    const auto text = TRY(read_config_file(target.file));
    if (auto refused = refusal_of(target, text))
        return fail(*refused);
    const json before = text ? read_json_file_content(*text).object : json::object();
    const auto recorded = synced_entries(target.file);
    const std::string name(section_name(target.format));
    const auto current = before.find(name);
    const Restore restore = [&](const std::string& id, const json& ours) {
        return user_entry_in_copies(target.file, id, ours, [&](std::string_view copy) -> std::optional<json> {
            const auto content = read_json_file_content(copy);
            const auto servers = content.object.find(name);
            if (servers == content.object.end() || !servers->is_object() || !servers->contains(id))
                return std::nullopt;
            return (*servers)[id];
        });
    };
    Touched touched;
    json after = before;
    after[name] = synced_section(current == before.end() ? nullptr : &*current, section, recorded, restore, touched);
    const std::string new_text = text && !blank_text(*text) ? edit_json_text(*text, before, after) : config_json_text(after);
    SyncedEntries entries;
    HoldsSecret holds = HoldsSecret::No;
    for (auto entry = section.begin(); entry != section.end(); ++entry) {
        if (!touched.owned.contains(entry.key()))
            continue;
        entries[entry.key()] = entry.value();
        if (entry_holds_secret(entry.value()))
            holds = HoldsSecret::Yes;
    }
    return finish_sync(target.file, text, new_text, touched, false, recorded, entries, holds);
}

Result<ConfigNotes> sync_codex_toml(const McpTarget& target, std::span<const db::McpServer> servers)
{
    ConfigFileLock lock(target.file);
    const auto text = TRY(read_config_file(target.file));
    if (auto refused = refusal_of(target, text))
        return fail(*refused);
    const std::string old = text.value_or("");
    const std::string_view newline = old.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::map<std::string, std::string> blocks;
    for (const auto& server : servers)
        if (auto block = codex_block(server, newline))
            blocks[server.id] = std::move(*block);

    const auto recorded = synced_entries(target.file);
    const auto block_text = [](std::string_view in, const std::string& id) -> std::optional<std::string> {
        const auto found = find_toml_table_block(in, codex_table(id));
        if (!found)
            return std::nullopt;
        return std::string(in.substr(found->begin, found->end - found->begin));
    };
    Touched touched;
    touched.foreign = !recorded && !toml_subtable_names(old, "mcp_servers").empty();
    std::string new_text = old;
    if (recorded) {
        for (const auto& [id, written] : *recorded) {
            if (blocks.contains(id))
                continue;
            if (const auto current = block_text(new_text, id)) {
                if (edited_since(*recorded, id, json(*current)))
                    touched.edited.insert(id);
                const json ours = written.is_null() ? json(*current) : written;
                const auto own = user_entry_in_copies(target.file, id, ours, [&](std::string_view copy) -> std::optional<json> {
                    if (auto found = block_text(copy, id))
                        return json(std::move(*found));
                    return std::nullopt;
                });
                new_text = replace_toml_table_block(new_text, codex_table(id), own ? own->get<std::string>() : "");
                if (own)
                    touched.restored.insert(id);
            }
        }
    }
    for (const auto& [id, block] : blocks) {
        const auto current = block_text(new_text, id);
        const bool ours = recorded && recorded->contains(id);
        if (current == block) {
            if (ours)
                touched.owned.insert(id);
            continue;
        }
        if (current) {
            // A name the user's own server holds is never taken.
            if (!ours) {
                touched.kept.insert(id);
                continue;
            }
            if (edited_since(*recorded, id, json(*current)))
                touched.edited.insert(id);
        }
        touched.owned.insert(id);
        new_text = replace_toml_table_block(new_text, codex_table(id), block);
    }
    SyncedEntries entries;
    for (const auto& [id, block] : blocks)
        if (touched.owned.contains(id))
            entries[id] = block;
    HoldsSecret holds = HoldsSecret::No;
    for (const auto& server : servers)
        if (touched.owned.contains(server.id) && ((server.env && db::server_value_holds_secret(*server.env)) ||
                                                  (server.headers && db::server_value_holds_secret(*server.headers))))
            holds = HoldsSecret::Yes;
    // The edit keeps the rest of a file no TOML reader takes: a copy comes first.
    const bool invalid = !blank_text(old) && !is_valid_toml(old);
    return finish_sync(target.file, text, new_text, touched, invalid, recorded, entries, holds);
}

// What the answer says of each server the file cannot hold, which is left out of it.
ConfigNotes left_out_notes(const McpTarget& target, std::span<const db::McpServer> servers)
{
    ConfigNotes notes;
    for (const auto& server : servers) {
        const bool held = target.format == McpFormat::CodexToml ? codex_block(server, "\n").has_value()
                                                                : json_section(target.format, std::span<const db::McpServer>(&server, 1)).contains(server.id);
        if (held)
            continue;
        if (target.format == McpFormat::CodexToml && !fits_a_toml_header(server.id))
            notes.push_back(fmt::format("{} 未写入 MCP 服务器「{}」：名称含引号、反斜杠或控制字符，不能作 TOML 表名",
                                        target.file.string(), server.id));
        else
            notes.push_back(fmt::format("{} 未写入 MCP 服务器「{}」：该工具不支持 {} 传输", target.file.string(), server.id,
                                        server.transport));
    }
    return notes;
}

bool file_is_there(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

std::optional<fs::path> mcp_config_path(std::string_view tool_id)
{
    const auto targets = mcp_targets(tool_id);
    if (targets.empty())
        return std::nullopt;
    // The file of the program's own form, or the tool's only one.
    for (const auto& target : targets)
        if (target.format == McpFormat::Program && !target.only_if_it_exists)
            return target.file;
    return targets.back().file;
}

Result<json> read_mcp_config(std::string_view tool_id)
{
    const auto target = mcp_config_path(tool_id);
    if (!target)
        return fail(unsupported_text(tool_id));
    const auto text = read_regular_file(*target, max_config_file_bytes);
    if (!text)
        return fail(fmt::format("读取配置失败: {}", file_error_text(text.error())), target->string());
    const auto content = read_json_file_content(*text);
    // The cause only: the file may hold keys, and its own text is not echoed back.
    if (content.fault != JsonFileFault::None && content.fault != JsonFileFault::NotObject)
        return fail(fmt::format("解析配置失败: {}", json_file_fault_text(content.fault)), target->string());
    if (const auto section = content.object.find("mcpServers"); section != content.object.end())
        return *section;
    return json::object();
}

json mcp_servers_section(std::span<const db::McpServer> servers)
{
    return json_section(McpFormat::Program, servers);
}

Result<ConfigNotes> write_tool_mcp_config(std::string_view tool_id, std::span<const db::McpServer> servers)
{
    std::vector<McpTarget> targets;
    for (auto& target : mcp_targets(tool_id))
        if (!target.only_if_it_exists || file_is_there(target.file))
            targets.push_back(std::move(target));
    if (targets.empty())
        return fail(unsupported_text(tool_id));
    // Every file is checked first, so a refused one leaves the others as they were.
    for (const auto& target : targets) {
        ConfigFileLock lock(target.file);
        if (auto refused = refusal_of(target, TRY(read_config_file(target.file))))
            return fail(*refused);
    }
    // The tool's files change together or not at all.
    ConfigNotes notes = TRY(write_config_files_together([&]() -> Result<ConfigNotes> {
        ConfigNotes written_notes;
        for (const auto& target : targets) {
            auto written = target.format == McpFormat::CodexToml ? sync_codex_toml(target, servers)
                                                                 : sync_json_file(target, json_section(target.format, servers));
            if (!written)
                return std::unexpected(with_backup_notes(std::move(written).error(), written_notes));
            written_notes.insert(written_notes.end(), written->begin(), written->end());
            // A server the tool's own file cannot hold is said, not passed over in silence.
            if (target.format != McpFormat::Program)
                for (auto& note : left_out_notes(target, servers))
                    written_notes.push_back(std::move(note));
        }
        return written_notes;
    }));
    // Gemini CLI starts the servers of its settings only in a folder it trusts.
    if (tool_id == "gemini-cli" && !servers.empty())
        if (auto note = gemini_trust_note())
            notes.push_back(std::move(*note));
    return notes;
}

}  // namespace orvane::tools
