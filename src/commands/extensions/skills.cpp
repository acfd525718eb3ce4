#include "commands/extensions/skill_commands.h"

#include "commands/result_json.h"
#include "core/json.h"
#include "skills/library/bundled_skills.h"
#include "skills/library/installed_skills.h"
#include "skills/packages/local_packages.h"
#include "skills/packages/skill_export.h"
#include "skills/packages/skill_preview.h"

namespace orvane::commands {

Result<ordered_json> get_installed_skills(Context&, const json&)
{
    auto skills = TRY(skills::get_installed_skills());
    ordered_json list = ordered_json::array();
    for (const auto& skill : skills)
        list.push_back(ordered_json{{"slug", skill.slug}, {"savedOnly", skill.saved_only}});
    return list;
}

Result<ordered_json> get_tool_skills(Context&, const json&)
{
    return as_json(skills::get_tool_skills());
}

Result<ordered_json> get_bundled_skills(Context&, const json&)
{
    return ordered_json(skills::get_bundled_skills(skills::program_resource_dir()));
}

Result<ordered_json> get_skill_readme(Context&, const json& args)
{
    return as_json(skills::get_skill_readme(text_argument(args, "slug")));
}

Result<ordered_json> uninstall_skill(Context&, const json& args)
{
    return as_json(skills::uninstall_skill(text_argument(args, "slug")));
}

Result<ordered_json> export_skill_zip(Context&, const json& args)
{
    return as_json(skills::export_skill_zip(text_argument(args, "slug"), text_argument(args, "savePath")));
}

Result<ordered_json> install_local_skill(Context&, const json& args)
{
    return as_json(skills::install_local_skill(text_argument(args, "zipPath"), text_argument(args, "slug")));
}

Result<ordered_json> upload_skill_local(Context&, const json& args)
{
    return as_json(skills::upload_skill_local(text_argument(args, "zipPath"), text_argument(args, "slug")));
}

Result<ordered_json> install_saved_skill(Context&, const json& args)
{
    return as_json(skills::install_saved_skill(text_argument(args, "slug")));
}

Result<ordered_json> reinstall_skill_local(Context&, const json& args)
{
    return as_json(skills::reinstall_skill_local(text_argument(args, "slug"), text_argument(args, "zipPath")));
}

Result<ordered_json> preview_local_skill(Context&, const json& args)
{
    return as_json(skills::preview_local_skill(text_argument(args, "zipPath")));
}

}  // namespace orvane::commands
