// Configuration templates: named maps from managed tool ids to provider ids, applied by switching
// every tool of the map to its provider. Any thread; each operation takes the database lock.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include "db/tools/tool_api_config.h"
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

// JSON members in field order; the map as an object of strings.
struct ConfigTemplate {
    std::string id;  // "tpl_" and a time id
    std::string name;
    std::string description;
    std::map<std::string, std::string> tool_provider_map;  // tool id → provider id
    std::string created_at;
    std::string updated_at;
};
void to_json(ordered_json& out, const ConfigTemplate& config_template);

// Every template, the most recently updated first. A stored map that is not an object of strings
// reads as an empty map; a row whose other columns are not text fails the whole list.
Result<std::vector<ConfigTemplate>> list_config_templates(const Database& database);

// Stores a new template and answers it as the list reads it back: fails with SQLite's text (two
// templates made in the same clock tick collide on the id), the list's text (the row stays), or
// "创建模板失败" when the new row is not listed.
Result<ConfigTemplate> insert_config_template(const Database& database, std::string_view name,
                                              std::string_view description,
                                              const std::map<std::string, std::string>& tool_provider_map);

// Replaces name, description and map and renews updated_at; an unknown id changes nothing.
Result<> modify_config_template(const Database& database, std::string_view id, std::string_view name,
                                std::string_view description,
                                const std::map<std::string, std::string>& tool_provider_map);

// Deletes the template; an unknown id changes nothing.
Result<> remove_config_template(const Database& database, std::string_view id);

// The first template of `templates` whose id equals `id` byte for byte; the list is consumed.
std::optional<ConfigTemplate> take_record_with_key(std::vector<ConfigTemplate> templates, std::string_view id);

// Switches every tool of the template's map to its provider with switch_tool_provider, in the map's
// order, no lock held between two switches. A failed switch is skipped (its text only logged);
// answers how many succeeded. Fails only with the list's text or "template not found".
Result<std::size_t> apply_config_template(const Database& database, std::string_view id, const ToolConfigWriter& write);

}  // namespace orvane::db
