/*
 * Keeps MCP server records and their links to tools, sealing env and headers on the way in and
 * opening them on the way out. Writes pass through bind_settings, which seals what may be secret;
 * reads pass through read_server, which opens sealed text and leaves a note where that is
 * impossible. Both ends must agree on column order, since rows are read and parameters bound by
 * position. Each operation works inside with_connection, and several wrap their body in
 * with_prefix so that failures carry a message for the user. The topology at the end combines
 * servers, tools and links into one JSON overview.
 */
#include "db/agent/mcp_servers.h"

#include "core/json.h"
#include "core/text/joined_text.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/api_key_scramble.h"
#include "db/tools/cli_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace orvane::db {

namespace {

// read_server takes these by position, 0 for id up to 12 for running. list_tool_mcp_servers spells
// the same list out with a table alias, so a change here is needed there and in read_server as
// well. The trailing space separates the table name from the clause joined on below.
constexpr char select_server_columns[] =
    "SELECT id, name, transport, command, args, url, env, headers, enabled, created_at, updated_at, pid, running "
    "FROM mcp_servers ";
constexpr auto select_server_by_id = join_texts(select_server_columns, "WHERE id = ?1");
constexpr auto select_servers_in_order = join_texts(select_server_columns, "ORDER BY created_at");

// Stored flags are read as 32-bit integers; any non-zero value is true.
Result<bool> read_flag(const Statement& row, int column)
{
    const std::int64_t value = TRY(row.integer(column));
    // The range is checked before the value becomes a bool: 2 reads as true, while 4294967296
    // fails the read instead of counting as a set flag.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("column {} holds {}, out of range for a 32-bit integer", column, value));
    return value != 0;
}

// Whether a stored env or headers column is sealed and does not open under `keys`.
bool unopenable(const std::optional<std::string>& stored, const ScrambleKeys& keys)
{
    // Absent and unprefixed values answer false: there is nothing in them to open, so an edit may
    // overwrite them.
    return stored && stored->starts_with(scrambled_prefix) && !read_stored_key(*stored, keys);
}

// The plain text of a stored env or headers column; a sealed value that does not open (another
// install's, a lost secret) is absent, and `sealed` is set.
std::optional<std::string> opened(std::optional<std::string> stored, const ScrambleKeys& keys, bool& sealed)
{
    // Text without the prefix was stored plain and is handed back untouched. `sealed` is only ever
    // set here, not cleared, so the caller starts it at false.
    if (!stored || !stored->starts_with(scrambled_prefix))
        return stored;
    auto plain = read_stored_key(*stored, keys);
    if (!plain)
        sealed = true;
    return plain;
}

// Needs a statement already stepped onto a row whose columns are in select_server_columns order.
// The first column that cannot be read ends the whole record with its error.
Result<McpServer> read_server(const Statement& row, const ScrambleKeys& keys)
{
    McpServer server;
    server.id = TRY(row.text(0));
    server.name = TRY(row.text(1));
    server.transport = TRY(row.text(2));
    server.command = TRY(row.optional_text(3));
    server.args = TRY(row.optional_text(4));
    server.url = TRY(row.optional_text(5));
    bool env_sealed = false;
    bool headers_sealed = false;
    server.env = opened(TRY(row.optional_text(6)), keys, env_sealed);
    server.headers = opened(TRY(row.optional_text(7)), keys, headers_sealed);
    // A value that will not open does not fail the read: the server is still returned, with that
    // field absent and this note naming env, headers or both.
    if (env_sealed || headers_sealed)
        server.sealed_note = sealed_server_note(env_sealed && headers_sealed ? "env 和 headers"
                                                : env_sealed                 ? "env"
                                                                             : "headers");
    server.enabled = TRY(read_flag(row, 8));
    server.created_at = TRY(row.text(9));
    server.updated_at = TRY(row.text(10));
    // NULL leaves pid absent, while a stored 0 is kept as the number 0. The check comes before the
    // cast, which would otherwise wrap -1 round to 4294967295.
    if (const auto pid = TRY(row.optional_integer(11))) {
        if (*pid < 0 || *pid > std::numeric_limits<std::uint32_t>::max())
            return fail(fmt::format("column 11 (pid) holds {}, out of range for an unsigned 32-bit integer", *pid));
        server.pid = static_cast<std::uint32_t>(*pid);
    }
    server.running = TRY(read_flag(row, 12));
    return server;
}

Result<McpServerToolLink> read_link(const Statement& row)
{
    McpServerToolLink link;
    link.mcp_server_id = TRY(row.text(0));
    link.tool_id = TRY(row.text(1));
    link.enabled = TRY(read_flag(row, 2));
    return link;
}

// The statement must be bound but not yet stepped. The caller fetches the keys once and they serve
// every row.
Result<std::vector<McpServer>> read_servers(Statement& statement, const ScrambleKeys& keys)
{
    std::vector<McpServer> servers;
    while (TRY(statement.step()))
        servers.push_back(TRY(read_server(statement, keys)));
    return servers;
}

// Puts `prefix` before the error's text and leaves the rest of the error as it was; a success
// passes through unchanged. Callers hand in the result of a lambda invoked on the spot, because a
// TRY inside it then returns to this call. A TRY placed directly in the outer function would leave
// with the bare text.
template <class Value>
Result<Value> with_prefix(std::string_view prefix, Result<Value> outcome)
{
    if (outcome)
        return outcome;
    Error error = std::move(outcome).error();
    error.text = fmt::format("{}{}", prefix, error.text);
    return std::unexpected(std::move(error));
}

// Fills seven consecutive parameters starting at `first`, in the order name, transport, command,
// args, url, env, headers: 2 to 8 for the insert, 1 to 7 for the update. Both secrets are sealed
// before the first bind, so a refused seal returns with nothing bound.
Result<> bind_settings(Connection& connection, Statement& statement, const McpServerSettings& settings, int first)
{
    const auto env = TRY(sealed_server_value(connection, settings.env));
    const auto headers = TRY(sealed_server_value(connection, settings.headers));
    statement.bind(first, settings.name)
        .bind(first + 1, settings.transport)
        .bind(first + 2, settings.command)
        .bind(first + 3, settings.args)
        .bind(first + 4, settings.url)
        .bind(first + 5, env)
        .bind(first + 6, headers);
    return {};
}

}  // namespace

std::string sealed_server_note(std::string_view what)
{
    return fmt::format("{} 是在另一处安装中加密保存的，这里无法解开，已按未设置处理，请重新填写", what);
}

bool server_value_holds_secret(std::string_view plain)
{
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object. So malformed text, and arrays such as [], count as secret unless the text is empty.
    const json parsed = json::parse(plain, nullptr, false);
    if (!parsed.is_object())
        return !plain.empty();
    // A value that is not a string counts as secret whatever it holds: {"A": ""} answers false,
    // {"A": 1} and {"A": "x"} answer true.
    return std::ranges::any_of(parsed.items(), [](const auto& item) {
        return !item.value().is_string() || !item.value().template get_ref<const std::string&>().empty();
    });
}

Result<std::optional<std::string>> sealed_server_value(Connection& connection, const std::optional<std::string>& plain)
{
    // Absent stays absent, and text without a secret is stored plain. Readers tell the two stored
    // forms apart by the prefix alone.
    if (!plain || !server_value_holds_secret(*plain))
        return plain;
    return std::optional(TRY(seal_for_storing(connection, *plain)));
}

void to_json(ordered_json& out, const McpServer& server)
{
    // Serves the text fields and the numeric pid alike, so each absent value becomes null and its
    // key stays in the record.
    const auto optional = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
    out = ordered_json::object();
    out["id"] = server.id;
    out["name"] = server.name;
    out["transport"] = server.transport;
    out["command"] = optional(server.command);
    out["args"] = optional(server.args);
    out["url"] = optional(server.url);
    out["env"] = optional(server.env);
    out["headers"] = optional(server.headers);
    out["enabled"] = server.enabled;
    out["pid"] = optional(server.pid);
    out["running"] = server.running;
    out["created_at"] = server.created_at;
    out["updated_at"] = server.updated_at;
    out["sealed_note"] = optional(server.sealed_note);
}

void to_json(ordered_json& out, const McpServerToolLink& link)
{
    out = ordered_json::object();
    out["mcp_server_id"] = link.mcp_server_id;
    out["tool_id"] = link.tool_id;
    out["enabled"] = link.enabled;
}

Result<> insert_mcp_server(const Database& database, std::string_view id, const McpServerSettings& settings)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        return with_prefix("添加 MCP 服务器失败: ", [&]() -> Result<> {
            // A second add of one preset or name would otherwise say SQLite's English refusal.
            auto existing = TRY(connection.prepare("SELECT name FROM mcp_servers WHERE id = ?1"));
            existing.bind(1, id);
            // The lookup and the insert share one hold of the connection, so no other operation on
            // this database object can add the id between them. The name reported is the stored
            // server's, not the new one's.
            if (TRY(existing.step()))
                return fail(fmt::format("已有同一 ID（{}）的服务器「{}」", id, TRY(existing.text(0))));
            // enabled, pid, running and both times are not listed, so the table's defaults supply
            // them.
            auto statement = TRY(connection.prepare(
                "INSERT INTO mcp_servers (id, name, transport, command, args, url, env, headers) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
            statement.bind(1, id);
            // Parameter 1 is the id, so the settings start at 2.
            TRY(bind_settings(connection, statement, settings, 2));
            return statement.run();
        }());
    });
}

Result<> modify_mcp_server(const Database& database, std::string_view id, const McpServerSettings& settings,
                           Enabled enabled)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        return with_prefix("更新 MCP 服务器失败: ", [&]() -> Result<> {
            auto statement = TRY(connection.prepare(
                "UPDATE mcp_servers SET name=?1, transport=?2, command=?3, args=?4, url=?5, env=?6, headers=?7, "
                "enabled=?8, updated_at=datetime('now') WHERE id=?9"));
            // What the edit could not have had (it read as absent) stays as stored.
            auto current = TRY(connection.prepare("SELECT env, headers FROM mcp_servers WHERE id = ?1"));
            current.bind(1, id);
            std::optional<std::string> kept_env;
            std::optional<std::string> kept_headers;
            // The stored values have to be read before the update overwrites them. With an unknown
            // id there is no row, nothing is kept, and the update then matches nothing.
            if (TRY(current.step())) {
                const ScrambleKeys keys = scramble_keys(connection);
                // Three outcomes for env, and the same for headers below: a value given in the
                // edit replaces the stored one; no value over text that opens here clears the
                // column; no value over sealed text that does not open keeps that text.
                if (auto env = TRY(current.optional_text(0)); !settings.env && unopenable(env, keys))
                    kept_env = std::move(env);
                if (auto headers = TRY(current.optional_text(1)); !settings.headers && unopenable(headers, keys))
                    kept_headers = std::move(headers);
            }
            TRY(bind_settings(connection, statement, settings, 1));
            // These binds must follow bind_settings, which has just bound NULL to 6 or 7 for the
            // absent value; the later bind wins. The kept text goes in raw, since passing it
            // through sealed_server_value would seal it a second time.
            if (kept_env)
                statement.bind(6, kept_env);
            if (kept_headers)
                statement.bind(7, kept_headers);
            statement.bind(8, enabled == Enabled::Yes ? 1 : 0).bind(9, id);
            return statement.run();
        }());
    });
}

Result<> remove_mcp_server(const Database& database, std::string_view id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        return connection.transaction([&]() -> Result<> {
            // Links refer to the server by its id, so they go first. An error returned from this
            // lambda is what makes the transaction undo them when the second delete fails.
            auto links = TRY(connection.prepare("DELETE FROM mcp_server_tools WHERE mcp_server_id = ?1"));
            TRY(links.bind(1, id).run());
            return with_prefix("删除 MCP 服务器失败: ", [&]() -> Result<> {
                auto server = TRY(connection.prepare("DELETE FROM mcp_servers WHERE id = ?1"));
                return server.bind(1, id).run();
            }());
        });
    });
}

Result<std::optional<McpServer>> load_mcp_server(const Database& database, std::string_view id)
{
    // Read on every MCP tool call: the memo spares the query while the file stays as it was.
    return database.with_connection([&](Connection& connection) {
        // The memo key includes the id, so servers do not share an entry. The value is the
        // finished record, with env and headers already opened, and a missing row is an ordinary
        // empty value rather than an error.
        return connection.remembered<std::optional<McpServer>>(
            fmt::format("mcp_server:{}", id), [&]() -> Result<std::optional<McpServer>> {
                auto statement = TRY(connection.prepare(select_server_by_id));
                statement.bind(1, id);
                if (!TRY(statement.step()))
                    return std::optional<McpServer>();
                return TRY(read_server(statement, scramble_keys(connection)));
            });
    });
}

Result<std::vector<McpServer>> list_mcp_servers(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<McpServer>> {
        auto statement = TRY(connection.prepare(select_servers_in_order));
        // The keys are obtained under the same hold of the connection as the rows they open.
        return read_servers(statement, scramble_keys(connection));
    });
}

Result<> set_mcp_server_process(const Database& database, std::string_view id, std::int64_t pid, Running running)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare(
            "UPDATE mcp_servers SET pid = ?1, running = ?2, updated_at = datetime('now') WHERE id = ?3"));
        return statement.bind(1, pid).bind(2, running == Running::Yes ? 1 : 0).bind(3, id).run();
    });
}

Result<> clear_mcp_server_process(const Database& database, std::string_view id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare(
            "UPDATE mcp_servers SET pid = NULL, running = 0, updated_at = datetime('now') WHERE id = ?1"));
        return statement.bind(1, id).run();
    });
}

Result<> clear_mcp_server_process(const Database& database, std::string_view id, std::int64_t pid)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // The pid test protects a restarted server: if process 100 ends after 200 has been
        // recorded, clearing for 100 matches no row, and updated_at stays too. A row whose pid is
        // already NULL does not match either.
        auto statement = TRY(connection.prepare("UPDATE mcp_servers SET pid = NULL, running = 0, "
                                                "updated_at = datetime('now') WHERE id = ?1 AND pid = ?2"));
        return statement.bind(1, id).bind(2, pid).run();
    });
}

Result<std::vector<McpServerToolLink>> list_mcp_server_tool_links(const Database& database,
                                                                  std::string_view mcp_server_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<McpServerToolLink>> {
        auto statement = TRY(
            connection.prepare("SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools WHERE mcp_server_id = ?1"));
        statement.bind(1, mcp_server_id);
        std::vector<McpServerToolLink> links;
        // One unreadable link fails this list, unlike build_mcp_topology, which passes over it.
        while (TRY(statement.step()))
            links.push_back(TRY(read_link(statement)));
        return links;
    });
}

Result<std::vector<McpServer>> list_tool_mcp_servers(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<McpServer>> {
        // The columns must keep the order of select_server_columns for read_server. Both flags are
        // compared with 1 exactly, which is narrower than read_flag: a stored 2 reads as true
        // there but is not selected here. There is no ORDER BY, so callers cannot count on an
        // order.
        auto statement = TRY(connection.prepare(
            "SELECT s.id, s.name, s.transport, s.command, s.args, s.url, s.env, s.headers, s.enabled, s.created_at, "
            "s.updated_at, s.pid, s.running FROM mcp_servers s JOIN mcp_server_tools st ON s.id = st.mcp_server_id "
            "WHERE st.tool_id = ?1 AND st.enabled = 1 AND s.enabled = 1"));
        statement.bind(1, tool_id);
        return read_servers(statement, scramble_keys(connection));
    });
}

Result<> upsert_mcp_server_tool_link(const Database& database, std::string_view mcp_server_id,
                                     std::string_view tool_id, Enabled enabled)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        return with_prefix("设置 MCP 服务器关联失败: ", [&]() -> Result<> {
            // The conflict clause relies on a uniqueness constraint over the pair, so a tool has
            // at most one link to a server. Setting an existing link changes only its flag.
            auto statement = TRY(connection.prepare(
                "INSERT INTO mcp_server_tools (mcp_server_id, tool_id, enabled) VALUES (?1, ?2, ?3) "
                "ON CONFLICT(mcp_server_id, tool_id) DO UPDATE SET enabled = ?3"));
            return statement.bind(1, mcp_server_id).bind(2, tool_id).bind(3, enabled == Enabled::Yes ? 1 : 0).run();
        }());
    });
}

// Because the lock is released between the three reads, the parts may differ by a change made in
// between. A server added and linked after the first read can appear in "connections" without
// being in "servers".
Result<json> build_mcp_topology(const Database& database)
{
    const auto servers = TRY(list_mcp_servers(database));
    const auto tools = TRY(list_cli_tools(database));
    const auto links = TRY(database.with_connection([](Connection& connection) -> Result<std::vector<McpServerToolLink>> {
        auto statement = TRY(connection.prepare("SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools"));
        std::vector<McpServerToolLink> links;
        while (TRY(statement.step())) {
            // Tested instead of passed to TRY, so a bad row is skipped; a failing step still fails
            // the whole overview.
            if (auto link = read_link(statement))
                links.push_back(std::move(*link));
        }
        return links;
    }));

    // `json` keeps object keys sorted, which is the order the overview promises.
    json server_items = json::array();
    for (const auto& server : servers) {
        json tool_ids = json::array();
        // Disabled links are listed too, each with its flag, whereas has_mcp and "connections"
        // below count enabled links only.
        for (const auto& link : links) {
            if (link.mcp_server_id == server.id)
                tool_ids.push_back({{"tool_id", link.tool_id}, {"enabled", link.enabled}});
        }
        server_items.push_back({{"id", server.id},
                                {"name", server.name},
                                {"transport", server.transport},
                                {"enabled", server.enabled},
                                {"tool_ids", std::move(tool_ids)}});
    }
    json tool_items = json::array();
    for (const auto& tool : tools) {
        // Only the link's flag is looked at, not the server's: a tool with an enabled link to a
        // disabled server has has_mcp true, though list_tool_mcp_servers would not return that
        // server.
        bool has_mcp = false;
        for (const auto& link : links)
            has_mcp = has_mcp || (link.enabled && link.tool_id == tool.id);
        tool_items.push_back(
            {{"id", tool.id}, {"name", tool.name}, {"description", tool.description}, {"has_mcp", has_mcp}});
    }
    json connections = json::array();
    // Pairs come straight from the links, server id first, without being matched against the two
    // lists above.
    for (const auto& link : links) {
        if (link.enabled)
            connections.push_back(json::array({link.mcp_server_id, link.tool_id}));
    }
    return json{{"servers", std::move(server_items)}, {"tools", std::move(tool_items)},
                {"connections", std::move(connections)}};
}

}  // namespace orvane::db
