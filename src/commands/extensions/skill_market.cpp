/*
 * Connects the page to the online skill sources: each command reads its arguments, calls one
 * function of the skills library and turns the outcome into the JSON answer. Commands that talk to
 * the maker's site look its address up through site() on each call, so no address is kept between
 * calls. Install links are a two-step exchange: the page lists the waiting slugs, then accepts or
 * cancels one by its slug.
 */
#include "commands/extensions/skill_commands.h"

#include "commands/result_json.h"
#include "core/json.h"
#include "online/online_endpoints.h"
#include "skills/market/install_link.h"
#include "skills/market/skill_download.h"
#include "skills/market/skill_hub.h"
#include "skills/market/skill_npm.h"
#include "skills/market/skills_index.h"
#include "skills/market/skills_upload.h"

namespace orvane::commands {

namespace {

// The maker's site as the online services reach it: the environment, the setting or the built-in one.
std::string site(const Context& context)
{
    return online::site_address(*context.db).base;
}

}  // namespace

Result<ordered_json> search_skills(Context&, const json& args)
{
    const auto& limit = args.at("limit");
    // A null limit asks for 20 results; the key itself must be present, since at() throws without
    // it.
    return as_json(skills::search_skills(text_argument(args, "query"), limit.is_null() ? 20u : limit.get<std::uint32_t>()));
}

Result<ordered_json> get_skillhub_status(Context& context, const json&)
{
    return skills::get_skillhub_status(site(context));
}

Result<ordered_json> install_skill(Context&, const json& args)
{
    return as_json(skills::install_skill(text_argument(args, "slug")));
}

Result<ordered_json> get_install_link_requests(Context&, const json&)
{
    return ordered_json(skills::pending_link_installs());
}

Result<ordered_json> accept_install_link(Context& context, const json& args)
{
    return as_json(skills::install_requested_skill(site(context), text_argument(args, "slug")));
}

Result<ordered_json> cancel_install_link(Context&, const json& args)
{
    (void)skills::take_link_install(text_argument(args, "slug"));
    // What the take returned is dropped, so the answer is null whether or not the slug was still
    // waiting.
    return ordered_json(nullptr);
}

Result<ordered_json> install_skill_from_market(Context&, const json& args)
{
    return as_json(skills::install_skill_from_market(text_argument(args, "slug"), text_argument(args, "name"),
                                                     text_argument(args, "downloadUrl")));
}

Result<ordered_json> install_skill_via_npm(Context&, const json& args)
{
    return as_json(skills::install_skill_via_npm(text_argument(args, "packageName"), text_argument(args, "slug"),
                                                 text_argument(args, "name")));
}

Result<ordered_json> ping_skillhub(Context& context, const json&)
{
    return ordered_json(skills::ping_skillhub(site(context)));
}

Result<ordered_json> get_skills_index(Context& context, const json&)
{
    return as_json(skills::get_skills_index(site(context)));
}

Result<ordered_json> add_skill_to_index(Context& context, const json& args)
{
    auto skill = skills::read_skill_info(args.at("skill"));
    // A skill object that cannot be read ends here, before the site is contacted, with an error
    // naming the argument and the command.
    if (!skill)
        return fail(invalid_args_text("skill", context.command, skill.error().text));
    return as_json(skills::add_skill_to_index(site(context), *skill));
}

Result<ordered_json> remove_skill_from_index(Context& context, const json& args)
{
    return as_json(skills::remove_skill_from_index(site(context), text_argument(args, "slug")));
}

Result<ordered_json> upload_skills_json(Context& context, const json&)
{
    // A missing upload file is reported before the settings are looked at: there is nothing to send.
    const auto file = skills::skills_upload_file();
    // With an error code exists() does not throw but returns false, so a path that cannot be
    // examined gets the same answer as a missing file.
    std::error_code missing;
    if (!std::filesystem::exists(file, missing))
        return fail("未找到 skills_upload.json，请先添加/删除技能");
    // Settings that fail to load end the command here, before an upload starts.
    const auto target = TRY(skills::load_upload_target(*context.db));
    return as_json(skills::upload_skills_file(target, file));
}

}  // namespace orvane::commands
