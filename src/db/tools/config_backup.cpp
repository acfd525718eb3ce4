#include "db/tools/config_backup.h"

#include "core/json.h"
#include "core/time_id.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/agent/mcp_servers.h"
#include "db/store/settings.h"
#include "db/tools/tool_api_config.h"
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
#include <map>
#include <optional>
#include <set>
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

// The values an export could not read back (a lost or another install's secret): named, never
// written as their stored form, which would open nowhere else.
struct Unexported {
    std::vector<std::string> names;  // "供应商 deepseek", "MCP 服务器 github 的 env"
};

// The plain text of a stored secret for the document, or none (and `name` noted) when it does not
// read back.
std::optional<json> exported_secret(const std::optional<std::string>& stored, const ScrambleKeys& keys,
                                    std::string name, Unexported& unexported)
{
    if (!stored)
        return json(nullptr);
    if (auto plain = read_stored_key(*stored, keys))
        return json(std::move(*plain));
    unexported.names.push_back(std::move(name));
    return std::nullopt;
}

Result<json> export_tables(Connection& connection)
{
    const ScrambleKeys keys = scramble_keys(connection);
    Unexported unexported;
    auto providers = TRY(collect_rows(
        connection,
        "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order, input_price, "
        "output_price, created_at, api_forms FROM providers",
        [&](const Statement& row) -> Result<json> {
            const std::string id = TRY(row.text(0));
            json element = {{"id", id},
                            {"name", TRY(row.text(1))},
                            {"base_url", TRY(row.text(2))},
                            {"api_key_signup_url", optional_value(TRY(row.optional_text(4)))},
                            {"icon", TRY(row.text(5))},
                            {"category", TRY(row.text(6))},
                            {"enabled", TRY(read_flag(row, 7))},
                            {"sort_order", TRY(read_i32(row, 8))},
                            {"input_price", optional_number(TRY(row.optional_real(9)))},
                            {"output_price", optional_number(TRY(row.optional_real(10)))},
                            {"created_at", optional_value(TRY(row.optional_text(11)))},
                            {"api_forms", stored_api_forms(TRY(row.optional_text(12)))}};
            if (auto key = exported_secret(TRY(row.optional_text(3)), keys, "供应商 " + id, unexported))
                element["api_key"] = std::move(*key);
            return element;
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
        [&](const Statement& row) -> Result<json> {
            const std::string id = TRY(row.text(0));
            json element = {{"id", id},
                            {"name", TRY(row.text(1))},
                            {"transport", TRY(row.text(2))},
                            {"command", optional_value(TRY(row.optional_text(3)))},
                            {"args", optional_value(TRY(row.optional_text(4)))},
                            {"url", optional_value(TRY(row.optional_text(5)))},
                            {"enabled", TRY(read_flag(row, 8))},
                            {"created_at", optional_value(TRY(row.optional_text(9)))}};
            for (const auto& [column, member] : {std::pair{6, "env"}, std::pair{7, "headers"}})
                if (auto value = exported_secret(TRY(row.optional_text(column)), keys,
                                                 fmt::format("MCP 服务器 {} 的 {}", id, member), unexported))
                    element[member] = std::move(*value);
            return element;
        }));
    auto links = TRY(collect_rows(connection, "SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools",
                                  [](const Statement& row) -> Result<json> {
                                      return json{{"mcp_server_id", TRY(row.text(0))},
                                                  {"tool_id", TRY(row.text(1))},
                                                  {"enabled", TRY(read_flag(row, 2))}};
                                  }));
    json document = {{"version", "1.0"},
                     {"app", "tarnwell-cn"},
                     {"exported_at", utc_rfc3339_text(std::chrono::system_clock::now())},
                     {"providers", std::move(providers)},
                     {"tool_provider_configs", std::move(configs)},
                     {"tool_active_providers", std::move(active)},
                     {"mcp_servers", std::move(servers)},
                     {"mcp_server_tools", std::move(links)}};
    if (!unexported.names.empty())
        document["warnings"] = json::array({fmt::format("{} 个密钥无法读取，未导出（{}）", unexported.names.size(),
                                                        fmt::join(unexported.names, "、"))});
    return document;
}

// A member of a document element, looked up only in an object.
const json* member(const json& element, const char* key)
{
    if (!element.is_object())
        return nullptr;
    const auto found = element.find(key);
    return found == element.end() ? nullptr : &*found;
}

// The member's text when it is a text that is not empty: what an element is found by.
std::optional<std::string> id_member(const json& element, const char* key)
{
    const json* value = member(element, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return value->get<std::string>();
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
};

// What an import left out or took only in part, in the user's words and the document's order.
struct ImportNotes {
    std::vector<std::string> texts;
    std::uint64_t skipped = 0;  // elements left out whole

    void skip(std::string text)
    {
        texts.push_back(std::move(text));
        ++skipped;
    }
};

// The elements of one section left out because they name nothing to be found by: one note for the
// section, by position.
struct Unnamed {
    const char* section;
    const char* what;  // "缺少 id 的 MCP 服务器"
    std::vector<std::size_t> positions;

    void report(ImportNotes& notes) const
    {
        if (positions.empty())
            return;
        notes.texts.push_back(fmt::format("已跳过 {} 个{}（{} 第 {} 项）", positions.size(), what, section,
                                          fmt::join(positions, "、")));
        notes.skipped += positions.size();
    }
};

// Of several elements with one key, the later wins whole: the position (from 1) of the last element
// of each key, by `key_of` (none for an element without one).
template <class KeyOf>
std::map<std::string, std::size_t> last_positions(const json& elements, KeyOf key_of)
{
    std::map<std::string, std::size_t> last;
    std::size_t position = 0;
    for (const auto& element : elements) {
        ++position;
        if (auto key = key_of(element))
            last[*key] = position;
    }
    return last;
}

// Whether the element at `position` is an earlier one of its key; then it is left out and named.
bool superseded(const std::map<std::string, std::size_t>& last, const std::string& key, std::string_view shown,
                const char* section_name, std::size_t position, ImportNotes& notes)
{
    const std::size_t later = last.at(key);
    if (later == position)
        return false;
    notes.skip(fmt::format("{} 第 {} 项与第 {} 项同为 {}，已采用第 {} 项", section_name, position, later, shown, later));
    return true;
}

Result<bool> row_exists(Connection& connection, std::string_view sql, std::string_view id)
{
    auto statement = TRY(connection.prepare(sql));
    statement.bind(1, id);
    return statement.step();
}
constexpr std::string_view provider_exists = "SELECT 1 FROM providers WHERE id = ?1";
constexpr std::string_view tool_exists = "SELECT 1 FROM cli_tools WHERE id = ?1";
constexpr std::string_view server_exists = "SELECT 1 FROM mcp_servers WHERE id = ?1";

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

// Reads the members of one element into columns. A member is carried when the element holds a
// value of its kind. A null carries nothing in a merge, where it is the absence of a value and
// never an order to clear one; a replace stores it as NULL (a text the row needs takes its
// default). A member of another kind carries nothing and is named, so no value is lost unsaid.
class ElementReader {
public:
    ElementReader(const json& element, ImportMode mode, std::string where, ImportNotes& notes)
        : m_element(element), m_mode(mode), m_where(std::move(where)), m_notes(notes)
    {
    }

    Column text(const char* key, std::string fallback = {})
    {
        const json* value = find(key, &json::is_string, "文本");
        if (value == &null_member())
            return {key, std::move(fallback), m_mode == ImportMode::Replace};
        return value ? Column{key, value->get<std::string>()} : Column{key, std::move(fallback), false};
    }

    Column optional_text(const char* key)
    {
        const json* value = find(key, &json::is_string, "文本");
        if (value == &null_member())
            return {key, std::optional<std::string>(), m_mode == ImportMode::Replace};
        return value ? Column{key, std::optional(value->get<std::string>())}
                     : Column{key, std::optional<std::string>(), false};
    }

    Column flag(const char* key, bool fallback)
    {
        const json* value = find(key, &json::is_boolean, "布尔值");
        const bool carried = value && (value != &null_member() || m_mode == ImportMode::Replace);
        const bool flag = value && value != &null_member() ? value->get<bool>() : fallback;
        return {key, std::int64_t(flag ? 1 : 0), carried};
    }

    Column number(const char* key)
    {
        const json* value = find(key, &json::is_number, "数字");
        if (value == &null_member())
            return {key, std::optional<double>(), m_mode == ImportMode::Replace};
        return value ? Column{key, std::optional(value->get<double>())} : Column{key, std::optional<double>(), false};
    }

    // A whole number within the signed 64-bit range, of which the column keeps the low 32 bits.
    Column sort_order()
    {
        const json* value = find("sort_order", &json::is_number_integer, "整数");
        if (value && value != &null_member() && value->is_number_unsigned() &&
            value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            name_mistyped("sort_order", "整数");
            value = nullptr;
        }
        if (value == &null_member())
            return {"sort_order", std::int64_t(0), m_mode == ImportMode::Replace};
        return value ? Column{"sort_order", std::int64_t(static_cast<std::int32_t>(value->get<std::int64_t>()))}
                     : Column{"sort_order", std::int64_t(0), false};
    }

    // The wire forms a provider serves: the known forms of an object with a text address each, as
    // stored; an older backup without the member carries none.
    Column api_forms()
    {
        const json* value = find("api_forms", &json::is_object, "对象");
        if (value == &null_member())
            return {"api_forms", std::optional<std::string>(), m_mode == ImportMode::Replace};
        if (!value)
            return {"api_forms", std::optional<std::string>(), false};
        ApiForms forms;
        for (const auto& [form, base_url] : value->items())
            if (is_api_form(form) && base_url.is_string())
                forms[form] = base_url.get<std::string>();
        return {"api_forms", api_forms_text(forms)};
    }

    // A key, env or headers: carried only in a form this install can read back, and stored sealed.
    // A sealed value from elsewhere that does not open here is named and left out.
    template <class Seal>
    Result<Column> secret(const char* key, const ScrambleKeys& keys, Seal seal)
    {
        Column column = optional_text(key);
        auto& text = std::get<std::optional<std::string>>(column.value);
        if (!column.carried || !text)
            return column;
        // In a merge an empty key (what clearing it stores) or an empty env or headers object is no
        // value either, as a null is: the stored one stays.
        if (m_mode == ImportMode::Merge &&
            (text->empty() || (std::string_view(key) != "api_key" && json::parse(*text, nullptr, false) == json::object())))
            return Column{key, std::optional<std::string>(), false};
        if (!read_stored_key(*text, keys)) {
            m_notes.texts.push_back(fmt::format("{}的 {} 是无法读取的加密值，未导入", m_where, key));
            return Column{key, std::optional<std::string>(), false};
        }
        text = TRY(seal(*text));
        return column;
    }

private:
    // A value that stands for a null member, so callers tell it from an absent one.
    static const json& null_member()
    {
        static const json& null = *new json(nullptr);
        return null;
    }

    // The member when it is of its kind, null_member() for a null, else nothing (a member of
    // another kind is named).
    const json* find(const char* key, bool (json::*is_kind)() const noexcept, const char* kind)
    {
        const json* value = member(m_element, key);
        if (!value)
            return nullptr;
        if (value->is_null())
            return &null_member();
        if ((value->*is_kind)())
            return value;
        name_mistyped(key, kind);
        return nullptr;
    }

    void name_mistyped(const char* key, const char* kind)
    {
        m_notes.texts.push_back(fmt::format("{}的 {} 类型不符（应为{}），未导入", m_where, key, kind));
    }

    const json& m_element;
    ImportMode m_mode;
    std::string m_where;  // "providers 第 3 项（kimi）"
    ImportNotes& m_notes;
};

std::string where(const char* section_name, std::size_t position, std::string_view id)
{
    return fmt::format("{} 第 {} 项（{}）", section_name, position, id);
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
void add_created_at(std::vector<Column>& columns, ElementReader& reader)
{
    Column created = reader.optional_text("created_at");
    if (created.carried && std::get<std::optional<std::string>>(created.value))
        columns.push_back({"created_at", std::move(*std::get<std::optional<std::string>>(created.value))});
}

// Everything a section's writer needs besides its elements.
struct ImportRun {
    Connection& connection;
    ImportMode mode;
    ScrambleKeys keys;  // to tell whether a sealed value in the document opens here
    ImportCounts counts;
    ImportNotes notes;
};

// A section of rows found by their own id (providers, MCP servers).
struct IdSection {
    const char* name;
    const char* unnamed;
    const char* error_noun;  // the row's name in the text of a failed write
    std::uint64_t ImportCounts::*counter;
    // The columns past the id and the times, read from the element.
    Result<std::vector<Column>> (*rest)(ImportRun&, ElementReader&);
};

// Writes each element that has an id; the last of an id wins.
Result<> write_by_id(ImportRun& run, const json& elements, const IdSection& section)
{
    Unnamed unnamed{section.name, section.unnamed, {}};
    const auto last = last_positions(elements, [](const json& element) { return id_member(element, "id"); });
    std::size_t position = 0;
    for (const auto& element : elements) {
        ++position;
        const auto id = id_member(element, "id");
        if (!id) {
            unnamed.positions.push_back(position);
            continue;
        }
        if (superseded(last, *id, "id " + *id, section.name, position, run.notes))
            continue;
        ElementReader reader(element, run.mode, where(section.name, position, *id), run.notes);
        std::vector<Column> columns = {{"id", *id}};
        std::ranges::move(TRY(section.rest(run, reader)), std::back_inserter(columns));
        columns.push_back({"updated_at", sqlite_now_text()});
        add_created_at(columns, reader);
        TRY(with_text(upsert_row(run.connection, section.name, "id", columns), [&](const std::string& sqlite) {
            return fmt::format("导入 {} {} 失败: {}", section.error_noun, *id, sqlite);
        }));
        ++(run.counts.*section.counter);
    }
    unnamed.report(run.notes);
    return {};
}

// Each provider's address and stored forms, by id.
using StoredAddresses = std::map<std::string, std::pair<std::string, std::optional<std::string>>>;

Result<StoredAddresses> stored_addresses(Connection& connection)
{
    StoredAddresses addresses;
    auto rows = TRY(connection.prepare("SELECT id, base_url, api_forms FROM providers"));
    while (TRY(rows.step()))
        addresses[TRY(rows.text(0))] = {TRY(rows.text(1)), TRY(rows.optional_text(2))};
    return addresses;
}

// A merged provider that the document moves to another address but gives no forms (a backup of a
// release before forms: a relay kept under a vendor's id) keeps only the forms of its new address
// (forms_after_move), so that a tool is never switched to the vendor's own address with the
// relay's key; the note names it.
Result<> keep_forms_of_new_addresses(ImportRun& run, const json& elements, const StoredAddresses& before)
{
    std::set<std::string> seen;
    std::vector<std::string> moved;
    const auto now = TRY(stored_addresses(run.connection));
    for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
        const auto id = id_member(*element, "id");
        // The last element of an id is the one written.
        if (!id || !seen.insert(*id).second)
            continue;
        const auto forms = element->find("api_forms");
        if (forms != element->end() && forms->is_object())
            continue;
        const auto was = before.find(*id);
        if (was == before.end() || !was->second.second)
            continue;
        const auto row = now.find(*id);
        if (row == now.end() || row->second.first == was->second.first || row->second.second != was->second.second)
            continue;
        const ApiForms stored = api_forms_from_text(row->second.second, was->second.first);
        const ApiForms kept = forms_after_move(stored, was->second.first, row->second.first);
        if (kept == stored)
            continue;
        auto update = TRY(run.connection.prepare("UPDATE providers SET api_forms = ?1 WHERE id = ?2"));
        const auto text = api_forms_text(kept);
        if (text)
            update.bind(1, *text);
        else
            update.bind(1, nullptr);
        TRY(update.bind(2, *id).run());
        std::vector<std::string> dropped;
        for (const auto& [form, base_url] : stored)
            if (!kept.contains(form))
                dropped.push_back(form);
        if (!dropped.empty())
            moved.push_back(fmt::format("供应商 {} 的地址已改为 {}，原地址的接口形式（{}）不再使用", *id, row->second.first,
                                    fmt::join(dropped, "、")));
    }
    for (auto note = moved.rbegin(); note != moved.rend(); ++note)
        run.notes.texts.push_back(std::move(*note));
    return {};
}

Result<> write_providers_by_id(ImportRun& run, const json& elements)
{
    return write_by_id(run, elements,
                       {"providers", "缺少 id 的供应商", "provider", &ImportCounts::providers,
                        [](ImportRun& run, ElementReader& reader) -> Result<std::vector<Column>> {
                            const auto seal = [&](const std::string& plain) {
                                return seal_for_storing(run.connection, plain);
                            };
                            return std::vector<Column>{
                                reader.text("name"),
                                reader.text("base_url"),
                                TRY(reader.secret("api_key", run.keys, seal)),
                                reader.optional_text("api_key_signup_url"),
                                reader.text("icon"),
                                reader.text("category", "custom"),
                                reader.flag("enabled", true),
                                reader.sort_order(),
                                reader.number("input_price"),
                                reader.number("output_price"),
                                reader.api_forms(),
                            };
                        }});
}

Result<> write_providers(ImportRun& run, const json& elements)
{
    const auto before = TRY(stored_addresses(run.connection));
    TRY(write_providers_by_id(run, elements));
    return run.mode == ImportMode::Merge ? keep_forms_of_new_addresses(run, elements, before) : Result<>();
}

// The key of a pair of ids, for telling duplicates apart.
std::optional<std::string> pair_key(const json& element, const char* first, const char* second)
{
    auto one = id_member(element, first);
    auto other = id_member(element, second);
    if (!one || !other)
        return std::nullopt;
    return *one + '\x1f' + *other;
}

// One side of a row that joins two others: the member naming it, how to find it, and its noun.
struct PairSide {
    const char* member;
    std::string_view exists;
    const char* what;
};

// A section of rows that join two others (a tool and its provider, a server and a tool).
struct PairSection {
    const char* name;
    const char* skipped;  // how a skipped element's note begins
    const char* unnamed;
    PairSide first;
    PairSide second;
    const char* error_text;
    std::uint64_t ImportCounts::*counter;
    // The columns past the two ids, read from the element.
    std::vector<Column> (*rest)(ElementReader&);
};

// Writes each element whose two ids are given and name rows that exist; the last of a pair wins.
Result<> write_pairs(ImportRun& run, const json& elements, const PairSection& section)
{
    Unnamed unnamed{section.name, section.unnamed, {}};
    const auto key_of = [&](const json& element) {
        return pair_key(element, section.first.member, section.second.member);
    };
    const auto last = last_positions(elements, key_of);
    std::size_t position = 0;
    for (const auto& element : elements) {
        ++position;
        const auto key = key_of(element);
        if (!key) {
            unnamed.positions.push_back(position);
            continue;
        }
        const std::string first_id = *id_member(element, section.first.member);
        const std::string second_id = *id_member(element, section.second.member);
        const std::string shown = fmt::format("{} / {}", first_id, second_id);
        if (superseded(last, *key, shown, section.name, position, run.notes))
            continue;
        bool missing = false;
        for (const auto& [side, id] : {std::pair{&section.first, &first_id}, std::pair{&section.second, &second_id}}) {
            if (TRY(row_exists(run.connection, side->exists, *id)))
                continue;
            run.notes.skip(fmt::format("{}（{} 第 {} 项）：{} {} 不存在", section.skipped, section.name, position,
                                       side->what, *id));
            missing = true;
            break;
        }
        if (missing)
            continue;
        ElementReader reader(element, run.mode, where(section.name, position, shown), run.notes);
        std::vector<Column> columns = {{section.first.member, first_id}, {section.second.member, second_id}};
        std::ranges::move(section.rest(reader), std::back_inserter(columns));
        TRY(with_text(upsert_row(run.connection, section.name,
                                 fmt::format("{}, {}", section.first.member, section.second.member), columns),
                      [&](const std::string& sqlite) { return fmt::format("{}: {}", section.error_text, sqlite); }));
        ++(run.counts.*section.counter);
    }
    unnamed.report(run.notes);
    return {};
}

Result<> write_configs(ImportRun& run, const json& elements)
{
    return write_pairs(run, elements,
                       {"tool_provider_configs", "已跳过工具配置", "缺少工具或供应商 id 的工具配置",
                        {"tool_id", tool_exists, "工具"}, {"provider_id", provider_exists, "供应商"},
                        "导入 tool_provider_config 失败", &ImportCounts::configs, [](ElementReader& reader) {
                            return std::vector<Column>{reader.text("model_mapping", "{}"), reader.flag("active", false)};
                        }});
}

// Sets the tool's active provider when both exist; else names what is missing. Whether it was set.
Result<bool> import_active_provider(ImportRun& run, const std::string& tool_id, const std::string& provider_id,
                                    const char* section_name, std::size_t position, const char* error_text)
{
    const auto skipped = [&](const char* what, const std::string& id) {
        run.notes.skip(fmt::format("已跳过激活映射（{} 第 {} 项）：{} {} 不存在", section_name, position, what, id));
        return false;
    };
    if (!TRY(row_exists(run.connection, tool_exists, tool_id)))
        return skipped("工具", tool_id);
    if (!TRY(row_exists(run.connection, provider_exists, provider_id)))
        return skipped("供应商", provider_id);
    TRY(with_text(set_active_provider(run.connection, tool_id, provider_id),
                  [&](const std::string& sqlite) { return fmt::format("{}: {}", error_text, sqlite); }));
    ++run.counts.active_mappings;
    return true;
}

Result<> write_active_providers(ImportRun& run, const json& elements)
{
    Unnamed unnamed{"tool_active_providers", "缺少工具或供应商 id 的激活映射", {}};
    const auto last = last_positions(elements, [](const json& element) {
        return id_member(element, "active_provider_id") ? id_member(element, "tool_id") : std::nullopt;
    });
    std::size_t position = 0;
    for (const auto& element : elements) {
        ++position;
        const auto tool_id = id_member(element, "tool_id");
        const auto provider_id = id_member(element, "active_provider_id");
        if (!tool_id || !provider_id) {
            unnamed.positions.push_back(position);
            continue;
        }
        if (superseded(last, *tool_id, "工具 " + *tool_id, "tool_active_providers", position, run.notes))
            continue;
        TRY(import_active_provider(run, *tool_id, *provider_id, "tool_active_providers", position,
                                   "导入 active_provider 失败"));
    }
    unnamed.report(run.notes);
    return {};
}

Result<> write_servers(ImportRun& run, const json& elements)
{
    // A server is found, linked and started by its id: an element without one is left out.
    return write_by_id(run, elements,
                       {"mcp_servers", "缺少 id 的 MCP 服务器", "mcp_server", &ImportCounts::mcp_servers,
                        [](ImportRun& run, ElementReader& reader) -> Result<std::vector<Column>> {
                            const auto seal = [&](const std::string& plain) -> Result<std::string> {
                                return TRY(sealed_server_value(run.connection, plain)).value_or("");
                            };
                            return std::vector<Column>{
                                reader.text("name"),
                                reader.text("transport", "stdio"),
                                reader.optional_text("command"),
                                reader.optional_text("args"),
                                reader.optional_text("url"),
                                TRY(reader.secret("env", run.keys, seal)),
                                TRY(reader.secret("headers", run.keys, seal)),
                                reader.flag("enabled", true),
                            };
                        }});
}

Result<> write_legacy_configs(ImportRun& run, const json& elements)
{
    // Only an object that names a tool configures one: a number or a bare object in the list is no
    // tool's configuration, and is neither written nor counted.
    Unnamed unnamed{"tool_configs", "缺少 tool_id 的旧版工具配置", {}};
    std::size_t position = 0;
    for (const auto& element : elements) {
        ++position;
        const auto tool_id = id_member(element, "tool_id");
        if (!tool_id) {
            unnamed.positions.push_back(position);
            continue;
        }
        if (!TRY(row_exists(run.connection, tool_exists, *tool_id))) {
            run.notes.skip(fmt::format("已跳过旧版工具配置（tool_configs 第 {} 项）：工具 {} 不存在", position, *tool_id));
            continue;
        }
        const json* provider = member(element, "active_provider_id");
        if (provider && provider->is_string())
            TRY(import_active_provider(run, *tool_id, provider->get<std::string>(), "tool_configs", position,
                                       "导入旧版 active_provider 失败"));
        else if (provider && !provider->is_null())
            run.notes.texts.push_back(fmt::format("{}的 active_provider_id 类型不符（应为文本），未导入",
                                                  where("tool_configs", position, *tool_id)));
        ++run.counts.configs;
    }
    unnamed.report(run.notes);
    return {};
}

Result<> write_links(ImportRun& run, const json& elements)
{
    // A link names a server and a tool; one without either links nothing.
    return write_pairs(run, elements,
                       {"mcp_server_tools", "已跳过 MCP 工具关联", "缺少服务器或工具 id 的 MCP 工具关联",
                        {"mcp_server_id", server_exists, "MCP 服务器"}, {"tool_id", tool_exists, "工具"},
                        "导入 mcp_server_tool 失败", &ImportCounts::mcp_tools, [](ElementReader& reader) {
                            return std::vector<Column>{reader.flag("enabled", true)};
                        }});
}

Result<> write_sections(ImportRun& run, const json& document)
{
    using Writer = Result<> (*)(ImportRun&, const json&);
    // In this order, so a row is written before the rows that name it.
    constexpr std::pair<const char*, Writer> writers[] = {
        {"providers", &write_providers},   {"tool_provider_configs", &write_configs},
        {"tool_active_providers", &write_active_providers}, {"mcp_servers", &write_servers},
        {"tool_configs", &write_legacy_configs}, {"mcp_server_tools", &write_links},
    };
    for (const auto& [name, write] : writers)
        if (const json* elements = section(document, name))
            TRY(write(run, *elements));
    return {};
}

// The rows that name a row that is not there, as "table|rowid|parent|constraint".
Result<std::set<std::string>> foreign_key_violations(Connection& connection)
{
    auto statement = TRY(connection.prepare("PRAGMA foreign_key_check"));
    std::set<std::string> violations;
    while (TRY(statement.step()))
        violations.insert(fmt::format("{}|{}|{}|{}", TRY(statement.text(0)), TRY(statement.optional_integer(1)).value_or(-1),
                                      TRY(statement.text(2)), TRY(statement.integer(3))));
    return violations;
}

// The sections an import reads; a document with none of them is not a backup.
constexpr const char* section_names[] = {"providers",    "tool_provider_configs", "tool_active_providers",
                                         "mcp_servers",  "tool_configs",          "mcp_server_tools"};

bool is_backup_document(const json& document)
{
    return document.is_object() &&
           std::ranges::any_of(section_names, [&](const char* key) { return section(document, key) != nullptr; });
}

// The notes the summary's message names; the rest are in its "notes".
constexpr std::size_t max_notes_in_message = 20;
constexpr std::size_t max_notes = 500;

// Foreign keys can only be switched outside a transaction, so they go off before BEGIN and on again
// after COMMIT or ROLLBACK, on every way out.
Result<json> import_locked(Connection& connection, const json& data, ImportMode mode)
{
    const json document = data.is_array() ? json{{"tool_configs", data}} : data;
    // A replacing import of anything else would clear every table and write nothing back.
    if (!is_backup_document(document))
        return fail("导入失败: 不是有效的配置备份（应为含 providers、mcp_servers 等数组的 JSON 对象）",
                    fmt::format("import document of type {}", data.type_name()));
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

    ImportRun run{connection, mode, scramble_keys(connection), {}, {}};
    TRY(connection.transaction([&]() -> Result<> {
        // A fault that unwinds is answered like any failure, after the transaction rolls back.
        try {
            // Rows that named nothing before the import are the user's; none may be added.
            const auto dangling_before = TRY(foreign_key_violations(connection));
            if (mode == ImportMode::Replace)
                TRY(clear_replaced_tables(connection));
            TRY(write_sections(run, document));
            std::vector<std::string> dangling;
            for (auto& violation : TRY(foreign_key_violations(connection)))
                if (!dangling_before.contains(violation))
                    dangling.push_back(violation.substr(0, violation.find('|')));
            if (!dangling.empty())
                return fail(fmt::format("导入失败: 导入后有 {} 行引用了不存在的记录（{}），未做任何更改", dangling.size(),
                                        fmt::join(std::set<std::string>(dangling.begin(), dangling.end()), "、")));
            // The tools' files hold what they held until each tool is switched again.
            return mark_tools_pending(connection, std::nullopt);
        } catch (const std::exception& fault) {
            const std::string text = fault.what();
            return fail(fmt::format("导入时panic: {}", text.empty() ? "未知panic" : text), text);
        } catch (...) {
            return fail("导入时panic: 未知panic");
        }
    }));
    enforce_again.done = true;
    TRY(connection.execute("PRAGMA foreign_keys = ON"));

    const auto& counts = run.counts;
    auto& notes = run.notes.texts;
    std::string message = fmt::format("导入完成: {} 个供应商, {} 个工具配置, {} 个激活映射, {} 个 MCP 服务器, {} 个 MCP 工具",
                                      counts.providers, counts.configs, counts.active_mappings, counts.mcp_servers,
                                      counts.mcp_tools);
    for (std::size_t i = 0; i < notes.size() && i < max_notes_in_message; ++i)
        message += "；" + notes[i];
    if (notes.size() > max_notes_in_message)
        message += fmt::format("；…另有 {} 条说明", notes.size() - max_notes_in_message);
    if (notes.size() > max_notes)
        notes.resize(max_notes);
    return json{{"ok", true},
                {"providers", counts.providers},
                {"configs", counts.configs},
                {"active_mappings", counts.active_mappings},
                {"mcp_servers", counts.mcp_servers},
                {"mcp_tools", counts.mcp_tools},
                {"skipped", run.notes.skipped},
                {"notes", notes},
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
    json summary = TRY(database.with_connection(
        [&](Connection& connection) { return import_locked(connection, data, mode); }));
    // Any provider may have moved, changed its key or gone, and any tool its active provider.
    const auto notes = announce_provider_change(database, {{}, true, true, mode == ImportMode::Replace});
    if (!notes.empty() && summary["message"].is_string())
        summary["message"] = fmt::format("{}；{}", summary["message"].get<std::string>(), fmt::join(notes, "；"));
    return summary;
}

Result<json> import_all_configs_json(const Database& database, const json& data, bool merge)
{
    return import_config_backup(database, data, merge ? ImportMode::Merge : ImportMode::Replace);
}

}  // namespace orvane::db
