// The config_templates queries.
#include "db/tools/config_templates.h"

#include "core/json.h"
#include "core/time_id.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace orvane::db {

namespace {

// Keeps each template as one row of config_templates, with its tool map folded into a single
// column as JSON text that is written on insert and update and parsed again on listing. The
// listing is the one reader of the table: creating and applying a template both load the whole
// list and pick their row out of it by id. Applying first takes its own copy of the template and
// then switches the tools one after another, counting the successes.
std::string map_text(const std::map<std::string, std::string>& tool_provider_map)
{
    return dump_json(json(tool_provider_map));
}

// An object whose members are all strings; anything else is an empty map.
std::map<std::string, std::string> read_map(std::string_view text)
{
    // A parse failure becomes a discarded value, so malformed text and well-formed text of another
    // kind, such as [], leave by the same check.
    const json parsed = parse_json(text).value_or(json(json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object())
        return {};
    std::map<std::string, std::string> out;
    for (const auto& [tool_id, provider_id] : parsed.items()) {
        // One wrong member voids the whole map: {"a":"p1","b":3} reads as empty, not as a → p1, so
        // a template is never applied in part because of a damaged column.
        if (!provider_id.is_string())
            return {};
        out.emplace(tool_id, provider_id.get<std::string>());
    }
    return out;
}

}  // namespace

void to_json(ordered_json& out, const ConfigTemplate& config_template)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    out = ordered_json::object();
    out["id"] = config_template.id;
    out["name"] = config_template.name;
    out["description"] = config_template.description;
    out["tool_provider_map"] = config_template.tool_provider_map;
    out["created_at"] = config_template.created_at;
    out["updated_at"] = config_template.updated_at;
}

Result<std::vector<ConfigTemplate>> list_config_templates(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<ConfigTemplate>> {
        // The column order here fixes the indexes 0 to 5 read below; change both together.
        // updated_at values from datetime('now') count whole seconds, so rows with equal times
        // come in no set order.
        auto statement = TRY(connection.prepare("SELECT id, name, description, tool_provider_map, created_at, "
                                                "updated_at FROM config_templates ORDER BY updated_at DESC"));
        std::vector<ConfigTemplate> templates;
        while (TRY(statement.step())) {
            ConfigTemplate row;
            row.id = TRY(statement.text(0));
            row.name = TRY(statement.text(1));
            row.description = TRY(statement.text(2));
            row.tool_provider_map = read_map(TRY(statement.text(3)));
            row.created_at = TRY(statement.text(4));
            row.updated_at = TRY(statement.text(5));
            templates.push_back(std::move(row));
        }
        return templates;
    });
}

Result<ConfigTemplate> insert_config_template(const Database& database, std::string_view name,
                                              std::string_view description,
                                              const std::map<std::string, std::string>& tool_provider_map)
{
    // Made before the insert because the same id finds the row again afterwards.
    const std::string id = "tpl_" + new_time_id();
    TRY(database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare(
            "INSERT INTO config_templates (id, name, description, tool_provider_map) VALUES (?1,?2,?3,?4)"));
        return statement.bind(1, id).bind(2, name).bind(3, description).bind(4, map_text(tool_provider_map)).run();
    }));
    // The statement above sets neither timestamp, so the row is read back for them. The lock was
    // released in between: a template removed by another thread meanwhile ends in the failure
    // below.
    if (auto created = take_record_with_key(TRY(list_config_templates(database)), id))
        return std::move(*created);
    return fail("创建模板失败");
}

Result<> modify_config_template(const Database& database, std::string_view id, std::string_view name,
                                std::string_view description,
                                const std::map<std::string, std::string>& tool_provider_map)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // Renewing updated_at also moves the template to the front of the list; created_at stays.
        auto statement = TRY(connection.prepare("UPDATE config_templates SET name=?1, description=?2, "
                                                "tool_provider_map=?3, updated_at=datetime('now') WHERE id=?4"));
        return statement.bind(1, name).bind(2, description).bind(3, map_text(tool_provider_map)).bind(4, id).run();
    });
}

Result<> remove_config_template(const Database& database, std::string_view id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare("DELETE FROM config_templates WHERE id=?1"));
        return statement.bind(1, id).run();
    });
}

std::optional<ConfigTemplate> take_record_with_key(std::vector<ConfigTemplate> templates, std::string_view id)
{
    const auto found = std::find_if(templates.begin(), templates.end(),
                                    [&](const ConfigTemplate& entry) { return entry.id == id; });
    if (found == templates.end())
        return std::nullopt;
    // The iterator is const but its element is not, so the strings are moved out of the list,
    // which ends with this call.
    return std::move(*found);
}

Result<std::size_t> apply_config_template(const Database& database, std::string_view id, const ToolConfigWriter& write)
{
    const auto chosen = take_record_with_key(TRY(list_config_templates(database)), id);
    if (!chosen)
        return fail("template not found");
    std::size_t switched = 0;
    // Each switch stands alone and nothing is rolled back: if the second of three fails, the first
    // and third remain and the answer is 2. An empty map succeeds with 0.
    for (const auto& [tool_id, provider_id] : chosen->tool_provider_map) {
        if (auto name = switch_tool_provider(database, tool_id, provider_id, write))
            ++switched;
        else
            spdlog::info("[apply_config_template] {} -> {} skipped: {}", tool_id, provider_id, name.error().text);
    }
    return switched;
}

}  // namespace orvane::db
