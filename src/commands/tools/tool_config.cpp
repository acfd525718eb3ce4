// The provider switch of one tool, the provider settings its chat uses, and the readers of the
// tools' configuration files.
#include "commands/tools/tool_config_commands.h"

#include "core/json.h"
#include "db/tools/tool_api_config.h"
#include "tools/config/config_readers.h"
#include "tools/config/config_writer.h"
#include "tools/config/switch_again.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace orvane::commands {

// The provider's name; when the switch has something to say (a copy it kept, a setting of the
// tool's own that wins, a provider that serves no form the tool speaks), those notes instead, which
// the page shows.
Result<ordered_json> activate_provider_for_tool(Context& context, const json& args)
{
    const auto tool_id = args.at("toolId").get<std::string>();
    const auto provider_id = args.at("providerId").get<std::string>();
    tools::ConfigNotes notes;
    const auto name = TRY(db::switch_tool_provider(*context.db, tool_id, provider_id,
                                                   tools::config_writer_with_notes(notes, tools::switch_surroundings(*context.db))));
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
    const auto config = TRY(tools::get_current_tool_config(args.at("toolId").get<std::string>()));
    return config ? ordered_json(*config) : ordered_json(nullptr);
}

Result<ordered_json> get_all_tool_configs(Context&, const json&)
{
    return ordered_json(tools::get_all_tool_configs());
}

}  // namespace orvane::commands
