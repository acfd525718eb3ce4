// The provider switch of one tool, the provider settings its chat uses, and the readers of the
// tools' configuration files.
#include "commands/tools/tool_config_commands.h"

#include "core/json.h"
#include "db/store/settings.h"
#include "db/tools/cli_tools.h"
#include "db/tools/providers.h"
#include "db/tools/tool_api_config.h"
#include "tools/config/config_readers.h"
#include "tools/config/config_writer.h"
#include "tools/tool_table.h"
#include "platform/paths.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace orvane::commands {

namespace {

// The layout of the files a switch writes. A profile whose tools a build of another layout switched
// has them switched again once, at the next start: that build wrote other files than the tools read.
constexpr std::string_view switch_file_layout = "2";
constexpr std::string_view switch_layout_setting = "tool_switch_layout";

}  // namespace

tools::SwitchSurroundings switch_surroundings(const db::Database& database)
{
    tools::SwitchSurroundings surroundings;
    if (const auto providers = db::list_providers(database)) {
        for (const auto& provider : *providers) {
            if (provider.api_key)
                surroundings.known_values.push_back(*provider.api_key);
            surroundings.known_values.push_back(provider.base_url);
            for (const auto& [form, base_url] : provider.api_forms)
                surroundings.known_values.push_back(base_url);
        }
    }
    // The workspace as configured, else its default place; never made here (a switch makes no folder).
    if (const auto stored = db::read_setting(database, "workspace_dir"); stored && *stored && !(*stored)->empty())
        surroundings.work_folder = **stored;
    else if (const auto home = platform::home_dir(); !home.empty())
        surroundings.work_folder = home / "Orvane" / "workspace";
    return surroundings;
}

tools::ConfigNotes switch_tools_again(const db::Database& database, std::optional<std::string_view> provider_id)
{
    tools::ConfigNotes notes;
    const auto listed = db::list_cli_tools(database);
    if (!listed) {
        spdlog::warn("[switch] 工具列表读取失败，未重新写入配置: {}", listed.error().text);
        return notes;
    }
    const auto surroundings = switch_surroundings(database);
    for (const auto& tool : *listed) {
        if (!tool.active_provider_id || !tools::has_config_writer(tool.id))
            continue;
        if (provider_id && *tool.active_provider_id != *provider_id)
            continue;
        tools::ConfigNotes written;
        const auto switched = db::switch_tool_provider(database, tool.id, *tool.active_provider_id,
                                                       tools::config_writer_with_notes(written, surroundings));
        if (!switched) {
            notes.push_back(fmt::format("{}: 重新写入配置失败: {}", tool.name, switched.error().text));
            continue;
        }
        for (const auto& note : written)
            notes.push_back(fmt::format("{}: {}", tool.name, note));
    }
    return notes;
}

void switch_tools_again_after_upgrade(const db::Database& database)
{
    const auto layout = db::read_setting(database, switch_layout_setting);
    if (!layout || (*layout && **layout == switch_file_layout))
        return;
    const auto notes = switch_tools_again(database);
    for (const auto& note : notes)
        spdlog::info("[switch] {}", note);
    if (!notes.empty())
        (void)db::write_setting(database, switch_notes_setting, fmt::format("{}", fmt::join(notes, "；")));
    (void)db::write_setting(database, switch_layout_setting, switch_file_layout);
}

// The provider's name; when the switch has something to say (a copy it kept, a setting of the
// tool's own that wins, a provider that serves no form the tool speaks), those notes instead, which
// the page shows.
Result<ordered_json> activate_provider_for_tool(Context& context, const json& args)
{
    const auto tool_id = args.at("toolId").get<std::string>();
    const auto provider_id = args.at("providerId").get<std::string>();
    tools::ConfigNotes notes;
    const auto name = TRY(db::switch_tool_provider(*context.db, tool_id, provider_id,
                                                   tools::config_writer_with_notes(notes, switch_surroundings(*context.db))));
    return ordered_json(notes.empty() ? name : fmt::format("{}", fmt::join(notes, "；")));
}

Result<ordered_json> get_tool_api_config(Context& context, const json& args)
{
    const auto tool_id = args.at("toolId").get<std::string>();
    spdlog::debug("[get_tool_api_config] called with tool_id='{}'", tool_id);
    return ordered_json(TRY(db::get_tool_api_config(*context.db, tool_id)));
}

Result<ordered_json> get_current_tool_config(Context&, const json& args)
{
    const auto config = tools::get_current_tool_config(args.at("toolId").get<std::string>());
    return config ? ordered_json(*config) : ordered_json(nullptr);
}

Result<ordered_json> get_all_tool_configs(Context&, const json&)
{
    return ordered_json(tools::get_all_tool_configs());
}

}  // namespace orvane::commands
