// The agent permission commands: thin bodies over the harness's settings, gate and capabilities.
#include "commands/agent/harness_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "harness/permissions/capability.h"
#include "harness/permissions/harness_settings.h"
#include "harness/permissions/permission_gate.h"

#include <fmt/format.h>

namespace orvane::commands {

Result<ordered_json> get_harness_settings(Context& context, const json&)
{
    const auto settings = TRY(harness::get_harness_settings(*context.db));
    // The sorted object's members go out in byte order of their keys.
    return ordered_json::parse(dump_json(settings));
}

Result<ordered_json> set_harness_settings(Context& context, const json& args)
{
    // Each field travels as an optional, so a setting the page leaves out reaches the harness as
    // no value rather than as empty text.
    TRY(harness::set_harness_settings(*context.db, {.permission_mode = optional_text_argument(args, "permissionMode"),
                                                    .workdir = optional_text_argument(args, "workdir"),
                                                    .perm_policy = optional_text_argument(args, "permPolicy"),
                                                    .cmd_deny = optional_text_argument(args, "cmdDeny")}));
    return ordered_json(nullptr);
}

Result<ordered_json> resolve_permission(Context& context, const json& args)
{
    // `approved` must be a JSON boolean; get<bool> throws on 1 or "true" instead of converting it.
    // The label of the calling window goes along, so the harness knows which window the answer
    // came from.
    TRY(harness::resolve_permission(text_argument(args, "requestId"), args.at("approved").get<bool>(),
                                    context.window_label));
    return ordered_json(nullptr);
}

Result<ordered_json> get_capabilities(Context&, const json&)
{
    ordered_json list = ordered_json::array();
    // Entries keep the order of the table. The field risk_class goes out under the key `category`,
    // which is the name the page reads.
    for (const auto& capability : harness::capability_table())
        list.push_back({{"category", capability.risk_class}, {"key", capability.key}, {"label", capability.label}});
    return list;
}

Result<ordered_json> get_capability_deny(Context& context, const json&)
{
    return ordered_json(harness::read_capability_deny(*context.db));
}

Result<ordered_json> set_capability_deny(Context& context, const json& args)
{
    // `deny` must be an array of strings: a missing key or an element of another type throws
    // before anything is written.
    TRY(harness::write_capability_deny(*context.db, args.at("deny").get<std::vector<std::string>>()));
    return ordered_json(nullptr);
}

Result<ordered_json> apply_capability_profile(Context& context, const json& args)
{
    const auto& profile = text_argument(args, "profile");
    // The profile is looked up before the write, so an unknown name returns its error with the
    // stored list untouched.
    auto deny = harness::capability_profile(profile);
    if (!deny)
        return fail(fmt::format("未知 profile: {}", profile));
    TRY(harness::write_capability_deny(*context.db, *deny));
    // Answers the list just written, so the page can update its switches without a second read.
    return ordered_json(*deny);
}

}  // namespace orvane::commands
