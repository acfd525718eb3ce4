/*
 * Exports the provider and MCP configuration as one JSON document and writes such a document back
 * into the tables. Export reads five row sets under one hold of the connection. Import accepts the
 * exported object or a bare array of legacy tool entries and goes through import_locked: foreign
 * keys off, one transaction that clears tables in Replace mode and then writes the sections,
 * foreign keys on. write_sections raises the counters from which the answer is built once the
 * transaction has succeeded. Document members are read leniently, with defaults, whereas a failing
 * SQL statement stops the import.
 */
#include "db/config_backup.h"

#include "core/json.h"
#include "core/time_id.h"
#include "db/api_key_scramble.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/settings.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <fmt/format.h>
#include <limits>
#include <optional>

namespace orvane::db {

namespace {

// The providers a replacing import keeps unless the document brings its own row for them.
constexpr std::string_view delete_unkept_providers =
    "DELETE FROM providers WHERE id NOT IN ('deepseek','zhipu','minimax','kimi','volcengine','siliconflow',"
    "'openai','anthropic','google','groq','openrouter','together','fireworks','one-api','new-api','custom')";

// Stored flags: any non-zero integer is true.
Result<bool> read_flag(const Statement& row, int column)
{
    // A failed read leaves through TRY as an error, so it is not mistaken for false.
    return TRY(row.integer(column)) != 0;
}

Result<std::int32_t> read_i32(const Statement& row, int column)
{
    // Fails rather than cutting the value down: a stored sort_order of 2147483648 stops the export
    // with "column 8 holds 2147483648, out of range for a 32-bit integer".
    const std::int64_t value = TRY(row.integer(column));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("column {} holds {}, out of range for a 32-bit integer", column, value));
    return static_cast<std::int32_t>(value);
}

// Keeps "no value" apart from empty text: none becomes null, which optional_text_member reads back
// as none, while "" stays a string.
json optional_value(const std::optional<std::string>& text)
{
    return text ? json(*text) : json(nullptr);
}

// Runs `sql` and appends one object per row, built by `read`.
template <class Read>
Result<json> collect_rows(Connection& connection, std::string_view sql, Read&& read)
{
    auto statement = TRY(connection.prepare(sql));
    // Starts as an array and not as a default json, which would be null: an empty table then
    // exports as [], a form that section accepts on import.
    json rows = json::array();
    // `read` sees the statement while it stands on the current row and must take its columns
    // before the next step. The first row that cannot be read ends the whole collection.
    while (TRY(statement.step()))
        rows.push_back(TRY(read(statement)));
    return rows;
}

// Runs inside the caller's with_connection callback, so the five queries see the tables without
// another user of that lock writing between them. Column indexes in each reader count from 0 and
// follow the SELECT list beside it.
Result<json> export_tables(Connection& connection)
{
    // Fetched once, since it is the same for each row. The exported api_key is the decrypted text;
    // write_sections encrypts it again with the label of the importing database, so the document
    // does not depend on the label used here.
    const std::string label = api_key_scramble_label(connection);
    auto providers = TRY(collect_rows(
        connection,
        "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order FROM providers",
        [&](const Statement& row) -> Result<json> {
            const auto stored_key = TRY(row.optional_text(3));
            return json{{"id", TRY(row.text(0))},
                        {"name", TRY(row.text(1))},
                        {"base_url", TRY(row.text(2))},
                        {"api_key", stored_key ? json(decrypt_api_key(*stored_key, label)) : json(nullptr)},
                        {"api_key_signup_url", optional_value(TRY(row.optional_text(4)))},
                        {"icon", TRY(row.text(5))},
                        {"category", TRY(row.text(6))},
                        {"enabled", TRY(read_flag(row, 7))},
                        {"sort_order", TRY(read_i32(row, 8))}};
        }));
    auto configs = TRY(collect_rows(connection,
                                    "SELECT tool_id, provider_id, model_mapping, active FROM tool_provider_configs",
                                    [](const Statement& row) -> Result<json> {
                                        return json{{"tool_id", TRY(row.text(0))},
                                                    {"provider_id", TRY(row.text(1))},
                                                    {"model_mapping", TRY(row.text(2))},
                                                    {"active", TRY(read_flag(row, 3))}};
                                    }));
    // Tools without an active provider are left out, which also lets active_provider_id be read as
    // a text that must be present.
    auto active = TRY(collect_rows(connection,
                                   "SELECT id, active_provider_id FROM cli_tools WHERE active_provider_id IS NOT NULL",
                                   [](const Statement& row) -> Result<json> {
                                       return json{{"tool_id", TRY(row.text(0))},
                                                   {"active_provider_id", TRY(row.text(1))}};
                                   }));
    auto servers = TRY(collect_rows(
        connection, "SELECT id, name, transport, command, args, url, env, headers, enabled FROM mcp_servers",
        [](const Statement& row) -> Result<json> {
            return json{{"id", TRY(row.text(0))},
                        {"name", TRY(row.text(1))},
                        {"transport", TRY(row.text(2))},
                        {"command", optional_value(TRY(row.optional_text(3)))},
                        {"args", optional_value(TRY(row.optional_text(4)))},
                        {"url", optional_value(TRY(row.optional_text(5)))},
                        {"env", optional_value(TRY(row.optional_text(6)))},
                        {"headers", optional_value(TRY(row.optional_text(7)))},
                        {"enabled", TRY(read_flag(row, 8))}};
        }));
    auto links = TRY(collect_rows(connection, "SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools",
                                  [](const Statement& row) -> Result<json> {
                                      return json{{"mcp_server_id", TRY(row.text(0))},
                                                  {"tool_id", TRY(row.text(1))},
                                                  {"enabled", TRY(read_flag(row, 2))}};
                                  }));
    // The section names must match those that write_sections looks up. version, app and
    // exported_at describe the document; the import does not read them.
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
    // The fallback also replaces null and non-string values: a category of null or 3 becomes
    // "custom" where that is the fallback, but "" is a string and is kept.
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<std::string> optional_text_member(const json& element, const char* key)
{
    const json* value = member(element, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// Answers 1 or 0, ready to bind to an integer column. Only JSON booleans count: the number 0 is
// not one, so {"enabled": 0} with a fallback of true gives 1.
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
    // Values above the signed 64-bit maximum have to be caught before get<int64_t>, which would
    // turn them negative.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    // Keeps the low 32 bits: 4294967297 becomes 1 and 2147483648 becomes -2147483648, while -5
    // stays -5. A value such as 3.0 never gets here, because it is floating point and has already
    // given 0.
    return static_cast<std::int32_t>(value->get<std::int64_t>());
}

// The array under `key`, or none when the document is not an object or the member is no array.
const json* section(const json& document, const char* key)
{
    // A section that is missing or of the wrong kind is skipped by write_sections without an
    // error, so a document may carry just some of the sections.
    const json* value = member(document, key);
    return value && value->is_array() ? value : nullptr;
}

// Passes a success through and rewrites the text of a failure, so the user sees which part of the
// import failed. The Error object itself is reused, which keeps whatever else it carries.
Result<> with_text(Result<> outcome, const std::function<std::string(const std::string&)>& text)
{
    if (outcome)
        return outcome;
    Error error = std::move(outcome).error();
    error.text = text(error.text);
    return std::unexpected(std::move(error));
}

// Tallies of document elements handled, not of rows changed: two elements with the same id count
// twice, and an active mapping counts even if its tool id matches no row.
struct ImportCounts {
    std::uint64_t providers = 0;
    // Counts the entries of tool_provider_configs and also those of the legacy tool_configs
    // section.
    std::uint64_t configs = 0;
    // Raised by tool_active_providers entries and by legacy entries that name an active provider.
    std::uint64_t active_mappings = 0;
    std::uint64_t mcp_servers = 0;
    std::uint64_t mcp_tools = 0;
};

// Runs with foreign keys switched off, so no delete here cascades or is refused; each dependent
// table has to be cleared by name. cli_tools keeps its rows and loses just the active provider,
// because the import updates tools but never inserts them.
Result<> clear_replaced_tables(Connection& connection)
{
    TRY(connection.execute("DELETE FROM mcp_server_tools"));
    TRY(connection.execute("DELETE FROM mcp_servers"));
    TRY(connection.execute("DELETE FROM tool_provider_configs"));
    TRY(connection.execute("UPDATE cli_tools SET active_provider_id = NULL"));
    return connection.execute(delete_unkept_providers);
}

// An UPDATE that matches no row is not an error in SQLite, so a mapping for a tool that this
// database does not have changes nothing and still succeeds.
Result<> set_active_provider(Connection& connection, const std::string& tool_id, const std::string& provider_id)
{
    auto statement = TRY(connection.prepare("UPDATE cli_tools SET active_provider_id = ?1 WHERE id = ?2"));
    return statement.bind(1, provider_id).bind(2, tool_id).run();
}

// Must run inside the transaction of import_locked: it stops at the first failing element and
// leaves undoing the earlier writes to the rollback. `counts` is raised after each successful
// element and so is only meaningful when the whole call succeeds.
Result<> write_sections(Connection& connection, const json& document, ImportCounts& counts)
{
    const std::string label = api_key_scramble_label(connection);
    if (const json* providers = section(document, "providers")) {
        for (const auto& element : *providers) {
            // Read outside the lambda below because the error message names it too.
            const std::string id = text_member(element, "id");
            const auto key = optional_text_member(element, "api_key");
            // The lambda is called on the spot. TRY inside it returns from the lambda rather than
            // from write_sections, so a failed prepare and a failed run both pass through
            // with_text and get the message with the provider id.
            TRY(with_text(
                [&]() -> Result<> {
                    auto statement = TRY(connection.prepare(
                        "INSERT OR REPLACE INTO providers (id, name, base_url, api_key, icon, category, enabled, "
                        "sort_order, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,datetime('now'))"));
                    // The element replaces the whole row instead of being merged into it: an entry
                    // with just an id and a key resets name, base_url and icon to "", category to
                    // "custom", enabled to 1 and sort_order to 0. An absent key is bound as none
                    // and is not encrypted.
                    statement.bind(1, id)
                        .bind(2, text_member(element, "name"))
                        .bind(3, text_member(element, "base_url"))
                        .bind(4, key ? std::optional(encrypt_api_key(*key, label)) : std::nullopt)
                        .bind(5, text_member(element, "icon"))
                        .bind(6, text_member(element, "category", "custom"))
                        .bind(7, flag_member(element, "enabled", true))
                        .bind(8, sort_order_member(element));
                    return statement.run();
                }(),
                [&](const std::string& sqlite) { return fmt::format("导入 provider {} 失败: {}", id, sqlite); }));
            ++counts.providers;
        }
    }
    if (const json* configs = section(document, "tool_provider_configs")) {
        for (const auto& element : *configs) {
            TRY(with_text(
                [&]() -> Result<> {
                    // Defaults here are an empty mapping object as text, "{}", and inactive, in
                    // contrast to providers and servers, which default to enabled.
                    auto statement = TRY(connection.prepare(
                        "INSERT OR REPLACE INTO tool_provider_configs (tool_id, provider_id, model_mapping, active) "
                        "VALUES (?1,?2,?3,?4)"));
                    statement.bind(1, text_member(element, "tool_id"))
                        .bind(2, text_member(element, "provider_id"))
                        .bind(3, text_member(element, "model_mapping", "{}"))
                        .bind(4, flag_member(element, "active", false));
                    return statement.run();
                }(),
                [](const std::string& sqlite) { return fmt::format("导入 tool_provider_config 失败: {}", sqlite); }));
            ++counts.configs;
        }
    }
    if (const json* active = section(document, "tool_active_providers")) {
        for (const auto& element : *active) {
            // No lambda is needed here: set_active_provider already returns its prepare and run
            // failures as one Result, which with_text can wrap directly.
            TRY(with_text(set_active_provider(connection, text_member(element, "tool_id"),
                                              text_member(element, "active_provider_id")),
                          [](const std::string& sqlite) { return fmt::format("导入 active_provider 失败: {}", sqlite); }));
            ++counts.active_mappings;
        }
    }
    if (const json* servers = section(document, "mcp_servers")) {
        for (const auto& element : *servers) {
            const std::string id = text_member(element, "id");
            TRY(with_text(
                [&]() -> Result<> {
                    auto statement = TRY(connection.prepare(
                        "INSERT OR REPLACE INTO mcp_servers (id, name, transport, command, args, url, env, headers, "
                        "enabled, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,datetime('now'))"));
                    // args, env and headers travel as the stored text. A document that gives args
                    // as a JSON array instead of a string has no usable text there, so the value
                    // is bound as none.
                    statement.bind(1, id)
                        .bind(2, text_member(element, "name"))
                        .bind(3, text_member(element, "transport", "stdio"))
                        .bind(4, optional_text_member(element, "command"))
                        .bind(5, optional_text_member(element, "args"))
                        .bind(6, optional_text_member(element, "url"))
                        .bind(7, optional_text_member(element, "env"))
                        .bind(8, optional_text_member(element, "headers"))
                        .bind(9, flag_member(element, "enabled", true));
                    return statement.run();
                }(),
                [&](const std::string& sqlite) { return fmt::format("导入 mcp_server {} 失败: {}", id, sqlite); }));
            ++counts.mcp_servers;
        }
    }
    // Legacy entries come after tool_active_providers, so if a document has both for one tool, the
    // legacy provider is written last and stands.
    if (const json* legacy = section(document, "tool_configs")) {
        for (const auto& element : *legacy) {
            // An entry without a text active_provider_id writes nothing but still counts as a
            // config below. Two entries of which one names a provider give configs 2 and
            // active_mappings 1.
            if (const auto provider = optional_text_member(element, "active_provider_id")) {
                TRY(with_text(set_active_provider(connection, text_member(element, "tool_id"), *provider),
                              [](const std::string& sqlite) {
                                  return fmt::format("导入旧版 active_provider 失败: {}", sqlite);
                              }));
                ++counts.active_mappings;
            }
            ++counts.configs;
        }
    }
    if (const json* links = section(document, "mcp_server_tools")) {
        for (const auto& element : *links) {
            TRY(with_text(
                [&]() -> Result<> {
                    // The link may name a server or a tool that is not stored, since foreign keys
                    // are off while the sections are written.
                    auto statement = TRY(connection.prepare(
                        "INSERT OR REPLACE INTO mcp_server_tools (mcp_server_id, tool_id, enabled) VALUES (?1,?2,?3)"));
                    statement.bind(1, text_member(element, "mcp_server_id"))
                        .bind(2, text_member(element, "tool_id"))
                        .bind(3, flag_member(element, "enabled", true));
                    return statement.run();
                }(),
                [](const std::string& sqlite) { return fmt::format("导入 mcp_server_tool 失败: {}", sqlite); }));
            ++counts.mcp_tools;
        }
    }
    return {};
}

// Foreign keys can only be switched outside a transaction, so they go off before BEGIN and on again
// after COMMIT or ROLLBACK, on every way out.
Result<json> import_locked(Connection& connection, const json& data, ImportMode mode)
{
    // The legacy form is a bare array of tool entries. Wrapping it as {"tool_configs": [...]} lets
    // write_sections treat both forms alike; a document that is neither array nor object has no
    // sections, and all counts stay 0.
    const json document = data.is_array() ? json{{"tool_configs", data}} : data;
    // With enforcement off, the delete that INSERT OR REPLACE performs on an existing row triggers
    // no foreign-key action on dependent rows, and the sections need not arrive in dependency
    // order.
    TRY(connection.execute("PRAGMA foreign_keys = OFF"));
    // Covers the ways out before `done` is set, such as a failed transaction or an exception
    // passing through. The result is discarded because a destructor has no way to return it and
    // the original failure is already on its way to the caller.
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
            // Clearing shares the transaction with the writes, so a later failure brings the
            // cleared rows back. It does not depend on which sections the document has: in Replace
            // mode a document without mcp_servers leaves that table empty.
            if (mode == ImportMode::Replace)
                TRY(clear_replaced_tables(connection));
            // Failures reported as a Result leave through this return and do not touch the
            // handlers below, which are for exceptions.
            return write_sections(connection, document, counts);
        } catch (const std::exception& fault) {
            const std::string text = fault.what();
            // The answer carries the exception's own text after the prefix, or the "未知panic"
            // wording when what() is empty; the bare text is passed on as the second argument
            // either way.
            return fail(fmt::format("导入时panic: {}", text.empty() ? "未知panic" : text), text);
        } catch (...) {
            return fail("导入时panic: 未知panic");
        }
    }));
    // Set before the explicit statement, so that the destructor does not run it a second time.
    // Switching on here and not in the destructor lets a failure reach the caller.
    enforce_again.done = true;
    TRY(connection.execute("PRAGMA foreign_keys = ON"));

    // Reached only after the transaction has succeeded and enforcement is on again, so `ok` is
    // never false here; failures come back as an error instead of a document.
    return json{{"ok", true},
                {"providers", counts.providers},
                {"configs", counts.configs},
                {"active_mappings", counts.active_mappings},
                {"mcp_servers", counts.mcp_servers},
                {"mcp_tools", counts.mcp_tools},
                {"message", fmt::format("导入完成: {} 个供应商, {} 个工具配置, {} 个激活映射, {} 个 MCP 服务器, {} 个 MCP 工具",
                                        counts.providers, counts.configs, counts.active_mappings, counts.mcp_servers,
                                        counts.mcp_tools)}};
}

}  // namespace

Result<json> export_config_backup(const Database& database)
{
    return database.with_connection([](Connection& connection) { return export_tables(connection); });
}

Result<std::string> export_all_configs_json(const Database& database)
{
    // The lock is released when export_config_backup returns, so turning the document into text
    // does not hold up other users of the database.
    const json document = TRY(export_config_backup(database));
    return dump_json(document, 2);
}

Result<json> import_config_backup(const Database& database, const json& data, ImportMode mode)
{
    // The whole import, with both foreign-key switches, stays within one callback, so no other
    // user of this lock meets the connection while enforcement is off.
    return database.with_connection(
        [&](Connection& connection) { return import_locked(connection, data, mode); });
}

Result<json> import_all_configs_json(const Database& database, const json& data, bool merge)
{
    // With merge, stored rows that the document does not mention stay as they are; without it,
    // clear_replaced_tables runs before the sections are written.
    return import_config_backup(database, data, merge ? ImportMode::Merge : ImportMode::Replace);
}

}  // namespace orvane::db
