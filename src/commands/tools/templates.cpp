// The configuration template commands; applying one rewrites the files of the tools it switches.
#include "commands/tools/tool_config_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "db/tools/config_templates.h"
#include "tools/config/config_writer.h"
#include "tools/config/switch_again.h"

#include <fmt/format.h>

namespace orvane::commands {

namespace {

// The frame has checked that the member is an object of strings.
std::map<std::string, std::string> tool_provider_map(const json& args)
{
    // Relies on that check: `at` throws when the member is absent, and the conversion throws on a
    // value that is not a string.
    return args.at("toolProviderMap").get<std::map<std::string, std::string>>();
}

}  // namespace

Result<ordered_json> save_config_template(Context& context, const json& args)
{
    // The answer is what the insert returns, turned into JSON; a failed insert returns its error
    // instead.
    return ordered_json(TRY(db::insert_config_template(*context.db, text_argument(args, "name"), text_argument(args, "description"),
                                                       tool_provider_map(args))));
}

Result<ordered_json> update_config_template(Context& context, const json& args)
{
    TRY(db::modify_config_template(*context.db, text_argument(args, "id"), text_argument(args, "name"), text_argument(args, "description"),
                                   tool_provider_map(args)));
    return ordered_json(nullptr);
}

Result<ordered_json> delete_config_template(Context& context, const json& args)
{
    TRY(db::remove_config_template(*context.db, text_argument(args, "id")));
    return ordered_json(nullptr);
}

Result<ordered_json> apply_config_template(Context& context, const json& args)
{
    // The writer fills these while the database call below switches the tools, so they must be
    // declared before it and are complete only after it returns.
    tools::ConfigNotes notes;
    // An error leaves here at once, and notes gathered up to then are dropped with it.
    const auto switched =
        TRY(db::apply_config_template(*context.db, text_argument(args, "id"),
                                      tools::config_writer_with_notes(notes, tools::switch_surroundings(*context.db))));
    // With 3 tools switched and the notes "a" and "b" the text is "已应用 3 个工具配置；a；b"; without notes
    // only the count is shown.
    std::string text = fmt::format("已应用 {} 个工具配置", switched);
    for (const auto& note : notes)
        text += "；" + note;
    return ordered_json(text);
}

}  // namespace orvane::commands
