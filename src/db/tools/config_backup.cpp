#include "db/tools/config_backup.h"

#include "core/json.h"
#include "core/time_id.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/api_key_scramble.h"
#include "db/tools/providers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace orvane::db {

namespace {

// The providers a replacing import keeps unless the document brings its own row for them.
constexpr std::string_view delete_unkept_providers =
    "DELETE FROM providers WHERE id NOT IN ('deepseek','zhipu','minimax','kimi','volcengine','siliconflow',"
    "'openai','anthropic','google','groq','openrouter','together','fireworks','one-api','new-api','custom')";

// Stored flags: any non-zero integer is true.
Result<bool> read_flag(const Statement& row, int column)
{
    return TRY(row.integer(column)) != 0;
}

Result<std::int32_t> read_i32(const Statement& row, int column)
{
    const std::int64_t value = TRY(row.integer(column));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("column {} holds {}, out of range for a 32-bit integer", column, value));
    return static_cast<std::int32_t>(value);
}

json optional_value(const std::optional<std::string>& text)
{
    return text ? json(*text) : json(nullptr);
}

json optional_number(std::optional<double> value)
{
    return value ? json(*value) : json(nullptr);
}

// Now in SQLite's datetime('now') form, UTC.
std::string sqlite_now_text()
{
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

// A provider's wire forms as stored: their object, or null for a row that records none.
json stored_api_forms(const std::optional<std::string>& text)
{
    if (!text)
        return nullptr;
    auto forms = parse_json(*text);
    return forms && forms->is_object() ? std::move(*forms) : json(nullptr);
}

// Runs `sql` and appends one object per row, built by `read`.
template <class Read>
Result<json> collect_rows(Connection& connection, std::string_view sql, Read&& read)
{
    auto statement = TRY(connection.prepare(sql));
    json rows = json::array();
    while (TRY(statement.step()))
        rows.push_back(TRY(read(statement)));
    return rows;
}

Result<json> export_tables(Connection& connection)
{
    const ScrambleKeys keys = scramble_keys(connection);
    auto providers = TRY(collect_rows(
        connection,
        "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order, input_price, "
        "output_price, created_at, api_forms FROM providers",
        [&](const Statement& row) -> Result<json> {
            const auto stored_key = TRY(row.optional_text(3));
            return json{{"id", TRY(row.text(0))},
                        {"name", TRY(row.text(1))},
                        {"base_url", TRY(row.text(2))},
                        {"api_key", stored_key ? json(decrypt_api_key(*stored_key, keys)) : json(nullptr)},
                        {"api_key_signup_url", optional_value(TRY(row.optional_text(4)))},
                        {"icon", TRY(row.text(5))},
                        {"category", TRY(row.text(6))},
                        {"enabled", TRY(read_flag(row, 7))},
                        {"sort_order", TRY(read_i32(row, 8))},
                        {"input_price", optional_number(TRY(row.optional_real(9)))},
                        {"output_price", optional_number(TRY(row.optional_real(10)))},
                        {"created_at", optional_value(TRY(row.optional_text(11)))},
                        {"api_forms", stored_api_forms(TRY(row.optional_text(12)))}};
        }));
    auto configs = TRY(collect_rows(connection,
                                    "SELECT tool_id, provider_id, model_mapping, active FROM tool_provider_configs",
                                    [](const Statement& row) -> Result<json> {
                                        return json{{"tool_id", TRY(row.text(0))},
                                                    {"provider_id", TRY(row.text(1))},
                                                    {"model_mapping", TRY(row.text(2))},
                                                    {"active", TRY(read_flag(row, 3))}};
                                    }));
    auto active = TRY(collect_rows(connection,
                                   "SELECT id, active_provider_id FROM cli_tools WHERE active_provider_id IS NOT NULL",
                                   [](const Statement& row) -> Result<json> {
                                       return json{{"tool_id", TRY(row.text(0))},
                                                   {"active_provider_id", TRY(row.text(1))}};
                                   }));
    auto servers = TRY(collect_rows(
        connection,
        "SELECT id, name, transport, command, args, url, env, headers, enabled, created_at FROM mcp_servers",
        [](const Statement& row) -> Result<json> {
            return json{{"id", TRY(row.text(0))},
                        {"name", TRY(row.text(1))},
                        {"transport", TRY(row.text(2))},
                        {"command", optional_value(TRY(row.optional_text(3)))},
                        {"args", optional_value(TRY(row.optional_text(4)))},
                        {"url", optional_value(TRY(row.optional_text(5)))},
                        {"env", optional_value(TRY(row.optional_text(6)))},
                        {"headers", optional_value(TRY(row.optional_text(7)))},
                        {"enabled", TRY(read_flag(row, 8))},
                        {"created_at", optional_value(TRY(row.optional_text(9)))}};
        }));
    auto links = TRY(collect_rows(connection, "SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools",
                                  [](const Statement& row) -> Result<json> {
                                      return json{{"mcp_server_id", TRY(row.text(0))},
                                                  {"tool_id", TRY(row.text(1))},
                                                  {"enabled", TRY(read_flag(row, 2))}};
                                  }));
    return json{{"version", "1.0"},
                {"app", "tarnwell-cn"},
                {"exported_at", utc_rfc3339_text(std::chrono::system_clock::now())},
                {"providers", std::move(providers)},
                {"tool_provider_configs", std::move(configs)},
                {"tool_active_providers", std::move(active)},
                {"mcp_servers", std::move(servers)},
                {"mcp_server_tools", std::move(links)}};
}

// Members of a document element: a member that is missing or of another kind takes the default,
// and an element that is not an object has only defaults.
const json* member(const json& element, const char* key)
{
    if (!element.is_object())
        return nullptr;
    const auto found = element.find(key);
    return found == element.end() ? nullptr : &*found;
}

std::string text_member(const json& element, const char* key, std::string fallback = {})
{
    const json* value = member(element, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<std::string> optional_text_member(const json& element, const char* key)
{
    const json* value = member(element, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// The forms a document's provider carries, as stored: its known forms with their addresses, none
// (NULL) for null or anything else.
std::optional<std::string> api_forms_member(const json& element)
{
    ApiForms forms;
    if (const json* value = member(element, "api_forms"); value && value->is_object())
        for (const auto& [form, base_url] : value->items())
            if (is_api_form(form) && base_url.is_string())
                forms[form] = base_url.get<std::string>();
    return api_forms_text(forms);
}

int flag_member(const json& element, const char* key, bool fallback)
{
    const json* value = member(element, key);
    return (value && value->is_boolean() ? value->get<bool>() : fallback) ? 1 : 0;
}

// A whole number within the signed 64-bit range keeps its low 32 bits; anything else is 0.
std::int32_t sort_order_member(const json& element)
{
    const json* value = member(element, "sort_order");
    if (!value || !value->is_number_integer())
        return 0;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return static_cast<std::int32_t>(value->get<std::int64_t>());
}

// The array under `key`, or none when the document is not an object or the member is no array.
const json* section(const json& document, const char* key)
{
    const json* value = member(document, key);
    return value && value->is_array() ? value : nullptr;
}

Result<> with_text(Result<> outcome, const std::function<std::string(const std::string&)>& text)
{
    if (outcome)
        return outcome;
    Error error = std::move(outcome).error();
    error.text = text(error.text);
    return std::unexpected(std::move(error));
}

struct ImportCounts {
    std::uint64_t providers = 0;
    std::uint64_t configs = 0;
    std::uint64_t active_mappings = 0;
    std::uint64_t mcp_servers = 0;
    std::uint64_t mcp_tools = 0;
    std::vector<std::size_t> servers_without_id;  // positions in mcp_servers, counted from 1
    std::vector<std::size_t> links_without_id;    // positions in mcp_server_tools, counted from 1
};

Result<> clear_replaced_tables(Connection& connection)
{
    TRY(connection.execute("DELETE FROM mcp_server_tools"));
    TRY(connection.execute("DELETE FROM mcp_servers"));
    TRY(connection.execute("DELETE FROM tool_provider_configs"));
    TRY(connection.execute("UPDATE cli_tools SET active_provider_id = NULL"));
    return connection.execute(delete_unkept_providers);
}

Result<> set_active_provider(Connection& connection, const std::string& tool_id, const std::string& provider_id)
{
    auto statement = TRY(connection.prepare("UPDATE cli_tools SET active_provider_id = ?1 WHERE id = ?2"));
    return statement.bind(1, provider_id).bind(2, tool_id).run();
}

// One column of an imported row: the value to write, and whether the document carried its member.
// A row that exists already keeps every column whose member the document does not carry; a new
// row takes the value given here (the member's default) for it.
using ColumnValue = std::variant<std::string, std::optional<std::string>, std::int64_t, std::optional<double>>;
struct Column {
    const char* name;
    ColumnValue value;
    bool carried = true;
};

bool carries(const json& element, const char* key)
{
    return member(element, key) != nullptr;
}

std::optional<double> number_member(const json& element, const char* key)
{
    const json* value = member(element, key);
    return value && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
}

// INSERT … ON CONFLICT DO UPDATE of the carried columns: unlike INSERT OR REPLACE, a row met keeps
// what the document does not hold (sign-up pages, prices, the creation time that orders lists).
// Table and column names are the constants of this file, never text from the document.
Result<> upsert_row(Connection& connection, std::string_view table, std::string_view key_columns,
                    const std::vector<Column>& columns)
{
    const auto is_key = [&](std::string_view name) {
        for (std::string_view rest = key_columns; !rest.empty();) {
            const auto comma = rest.find(',');
            std::string_view part = rest.substr(0, comma);
            while (part.starts_with(' '))
                part.remove_prefix(1);
            if (part == name)
                return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return false;
    };
    std::string names, places, updates;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names += fmt::format("{}{}", i ? "," : "", columns[i].name);
        places += fmt::format("{}?{}", i ? "," : "", i + 1);
        if (columns[i].carried && !is_key(columns[i].name))
            updates += fmt::format("{}{} = excluded.{}", updates.empty() ? "" : ",", columns[i].name, columns[i].name);
    }
    const std::string sql =
        fmt::format("INSERT INTO {} ({}) VALUES ({}) ON CONFLICT({}) DO {}", table, names, places, key_columns,
                    updates.empty() ? std::string("NOTHING") : "UPDATE SET " + updates);
    auto statement = TRY(connection.prepare(sql));
    for (std::size_t i = 0; i < columns.size(); ++i)
        std::visit([&](const auto& value) { statement.bind(static_cast<int>(i + 1), value); }, columns[i].value);
    return statement.run();
}

// The stored form of a creation time, carried only as text; a new row without one is made now.
void add_created_at(std::vector<Column>& columns, const json& element)
{
    if (auto created = optional_text_member(element, "created_at"))
        columns.push_back({"created_at", std::move(*created)});
}

Result<> write_sections(Connection& connection, const json& document, const ScrambleKeys& keys, ImportCounts& counts)
{
    if (const json* providers = section(document, "providers")) {
        for (const auto& element : *providers) {
            const std::string id = text_member(element, "id");
            const auto key = optional_text_member(element, "api_key");
            std::vector<Column> columns = {
                {"id", id},
                {"name", text_member(element, "name"), carries(element, "name")},
                {"base_url", text_member(element, "base_url"), carries(element, "base_url")},
                {"api_key", key ? std::optional(encrypt_api_key(*key, keys)) : std::nullopt,
                 carries(element, "api_key")},
                {"api_key_signup_url", optional_text_member(element, "api_key_signup_url"),
                 carries(element, "api_key_signup_url")},
                {"icon", text_member(element, "icon"), carries(element, "icon")},
                {"category", text_member(element, "category", "custom"), carries(element, "category")},
                {"enabled", std::int64_t(flag_member(element, "enabled", true)), carries(element, "enabled")},
                {"sort_order", std::int64_t(sort_order_member(element)), carries(element, "sort_order")},
                {"input_price", number_member(element, "input_price"), carries(element, "input_price")},
                {"output_price", number_member(element, "output_price"), carries(element, "output_price")},
                {"api_forms", api_forms_member(element), carries(element, "api_forms")},
                {"updated_at", sqlite_now_text()},
            };
            add_created_at(columns, element);
            TRY(with_text(upsert_row(connection, "providers", "id", columns),
                          [&](const std::string& sqlite) { return fmt::format("导入 provider {} 失败: {}", id, sqlite); }));
            ++counts.providers;
        }
    }
    if (const json* configs = section(document, "tool_provider_configs")) {
        for (const auto& element : *configs) {
            const std::vector<Column> columns = {
                {"tool_id", text_member(element, "tool_id")},
                {"provider_id", text_member(element, "provider_id")},
                {"model_mapping", text_member(element, "model_mapping", "{}"), carries(element, "model_mapping")},
                {"active", std::int64_t(flag_member(element, "active", false)), carries(element, "active")},
            };
            TRY(with_text(upsert_row(connection, "tool_provider_configs", "tool_id, provider_id", columns),
                          [](const std::string& sqlite) { return fmt::format("导入 tool_provider_config 失败: {}", sqlite); }));
            ++counts.configs;
        }
    }
    if (const json* active = section(document, "tool_active_providers")) {
        for (const auto& element : *active) {
            TRY(with_text(set_active_provider(connection, text_member(element, "tool_id"),
                                              text_member(element, "active_provider_id")),
                          [](const std::string& sqlite) { return fmt::format("导入 active_provider 失败: {}", sqlite); }));
            ++counts.active_mappings;
        }
    }
    if (const json* servers = section(document, "mcp_servers")) {
        std::size_t position = 0;
        for (const auto& element : *servers) {
            ++position;
            const std::string id = text_member(element, "id");
            // A server is found, linked and started by its id: a row without one would be a server
            // no link and no command could name, so the element is left out and reported.
            if (id.empty()) {
                counts.servers_without_id.push_back(position);
                continue;
            }
            std::vector<Column> columns = {
                {"id", id},
                {"name", text_member(element, "name"), carries(element, "name")},
                {"transport", text_member(element, "transport", "stdio"), carries(element, "transport")},
                {"command", optional_text_member(element, "command"), carries(element, "command")},
                {"args", optional_text_member(element, "args"), carries(element, "args")},
                {"url", optional_text_member(element, "url"), carries(element, "url")},
                {"env", optional_text_member(element, "env"), carries(element, "env")},
                {"headers", optional_text_member(element, "headers"), carries(element, "headers")},
                {"enabled", std::int64_t(flag_member(element, "enabled", true)), carries(element, "enabled")},
                {"updated_at", sqlite_now_text()},
            };
            add_created_at(columns, element);
            TRY(with_text(upsert_row(connection, "mcp_servers", "id", columns),
                          [&](const std::string& sqlite) { return fmt::format("导入 mcp_server {} 失败: {}", id, sqlite); }));
            ++counts.mcp_servers;
        }
    }
    if (const json* legacy = section(document, "tool_configs")) {
        for (const auto& element : *legacy) {
            // Only an object that names a tool configures one: a number or a bare object in the
            // list is no tool's configuration, and is neither written nor counted.
            const std::string tool_id = text_member(element, "tool_id");
            if (tool_id.empty())
                continue;
            if (const auto provider = optional_text_member(element, "active_provider_id")) {
                TRY(with_text(set_active_provider(connection, tool_id, *provider),
                              [](const std::string& sqlite) {
                                  return fmt::format("导入旧版 active_provider 失败: {}", sqlite);
                              }));
                ++counts.active_mappings;
            }
            ++counts.configs;
        }
    }
    if (const json* links = section(document, "mcp_server_tools")) {
        std::size_t position = 0;
        for (const auto& element : *links) {
            ++position;
            // A link names a server and a tool; one without either links nothing (its server was
            // left out above), so it is left out and reported the same way.
            const std::string server_id = text_member(element, "mcp_server_id");
            const std::string tool_id = text_member(element, "tool_id");
            if (server_id.empty() || tool_id.empty()) {
                counts.links_without_id.push_back(position);
                continue;
            }
            const std::vector<Column> columns = {
                {"mcp_server_id", server_id},
                {"tool_id", tool_id},
                {"enabled", std::int64_t(flag_member(element, "enabled", true)), carries(element, "enabled")},
            };
            TRY(with_text(upsert_row(connection, "mcp_server_tools", "mcp_server_id, tool_id", columns),
                          [](const std::string& sqlite) { return fmt::format("导入 mcp_server_tool 失败: {}", sqlite); }));
            ++counts.mcp_tools;
        }
    }
    return {};
}

// The sections an import reads; a document with none of them is not a backup.
constexpr const char* section_names[] = {"providers",    "tool_provider_configs", "tool_active_providers",
                                         "mcp_servers",  "tool_configs",          "mcp_server_tools"};

bool is_backup_document(const json& document)
{
    return document.is_object() &&
           std::ranges::any_of(section_names, [&](const char* key) { return section(document, key) != nullptr; });
}

// Foreign keys can only be switched outside a transaction, so they go off before BEGIN and on again
// after COMMIT or ROLLBACK, on every way out.
Result<json> import_locked(Connection& connection, const json& data, ImportMode mode)
{
    const json document = data.is_array() ? json{{"tool_configs", data}} : data;
    // A replacing import of anything else would clear every table and write nothing back.
    if (!is_backup_document(document))
        return fail("导入失败: 不是有效的配置备份（应为含 providers、mcp_servers 等数组的 JSON 对象）",
                    fmt::format("import document of type {}", data.type_name()));
    // Keys are stored only where they can be read back.
    const ScrambleKeys keys = TRY(scramble_keys_for_storing(connection));
    TRY(connection.execute("PRAGMA foreign_keys = OFF"));
    struct EnforceAgain {
        Connection& connection;
        bool done = false;
        ~EnforceAgain()
        {
            if (!done)
                (void)connection.execute("PRAGMA foreign_keys = ON");
        }
    } enforce_again{connection};

    ImportCounts counts;
    TRY(connection.transaction([&]() -> Result<> {
        // A fault that unwinds is answered like any failure, after the transaction rolls back.
        try {
            if (mode == ImportMode::Replace)
                TRY(clear_replaced_tables(connection));
            return write_sections(connection, document, keys, counts);
        } catch (const std::exception& fault) {
            const std::string text = fault.what();
            return fail(fmt::format("导入时panic: {}", text.empty() ? "未知panic" : text), text);
        } catch (...) {
            return fail("导入时panic: 未知panic");
        }
    }));
    enforce_again.done = true;
    TRY(connection.execute("PRAGMA foreign_keys = ON"));

    std::string message = fmt::format("导入完成: {} 个供应商, {} 个工具配置, {} 个激活映射, {} 个 MCP 服务器, {} 个 MCP 工具",
                                      counts.providers, counts.configs, counts.active_mappings, counts.mcp_servers,
                                      counts.mcp_tools);
    if (!counts.servers_without_id.empty())
        message += fmt::format("；已跳过 {} 个缺少 id 的 MCP 服务器（mcp_servers 第 {} 项）", counts.servers_without_id.size(),
                               fmt::join(counts.servers_without_id, "、"));
    if (!counts.links_without_id.empty())
        message += fmt::format("；已跳过 {} 个缺少服务器或工具 id 的 MCP 工具关联（mcp_server_tools 第 {} 项）",
                               counts.links_without_id.size(), fmt::join(counts.links_without_id, "、"));
    return json{{"ok", true},
                {"providers", counts.providers},
                {"configs", counts.configs},
                {"active_mappings", counts.active_mappings},
                {"mcp_servers", counts.mcp_servers},
                {"mcp_tools", counts.mcp_tools},
                {"skipped", counts.servers_without_id.size() + counts.links_without_id.size()},
                {"message", std::move(message)}};
}

}  // namespace

Result<json> export_config_backup(const Database& database)
{
    return database.with_connection([](Connection& connection) { return export_tables(connection); });
}

Result<std::string> export_all_configs_json(const Database& database)
{
    const json document = TRY(export_config_backup(database));
    return dump_json(document, 2);
}

Result<json> import_config_backup(const Database& database, const json& data, ImportMode mode)
{
    return database.with_connection(
        [&](Connection& connection) { return import_locked(connection, data, mode); });
}

Result<json> import_all_configs_json(const Database& database, const json& data, bool merge)
{
    return import_config_backup(database, data, merge ? ImportMode::Merge : ImportMode::Replace);
}

}  // namespace orvane::db
