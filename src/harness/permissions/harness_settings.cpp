/*
 * Moves the tool settings between the database and the JSON that a settings view reads. Reading
 * fills unset values with defaults and adds a note when command boundaries are unavailable.
 * Writing handles the supplied fields one after another, checking or cleaning each just before its
 * own write, so an error in a later field leaves earlier ones stored.
 */
#include "harness/permissions/harness_settings.h"

#include "core/json.h"
#include "db/store/settings.h"
#include "harness/permissions/capability.h"
#include "harness/permissions/command_boundary.h"
#include "harness/unicode_case.h"
#include "harness/workdir.h"

#include <fmt/format.h>

#include <filesystem>

namespace orvane::harness {

namespace {

std::string trimmed(std::string_view text)
{
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

Result<json> get_harness_settings(const db::Database& db)
{
    // An unset value arrives as an empty optional and gets its default below; a failed read leaves
    // the function through TRY.
    auto mode = TRY(db::read_setting(db, "harness_permission_mode"));
    auto workdir = TRY(db::read_setting(db, "harness_workdir"));
    auto deny = TRY(db::read_setting(db, "harness_cmd_deny"));
    json settings{{"permission_mode", mode.value_or("ask")},
                  {"workdir", workdir ? *workdir : default_harness_workdir_text()},
                  {"perm_policy", load_perm_policy(db)},
                  {"cmd_deny", deny.value_or("")}};
    // Without Landlock an unasked command has no write boundary: the settings say so.
    if (!command_boundary_available())
        settings["boundary_note"] = no_landlock_note;
    return settings;
}

Result<> set_harness_settings(const db::Database& db, const HarnessSettingsChange& change)
{
    if (change.permission_mode) {
        // Lower-casing comes before the check, so "Auto" is accepted and stored as "auto", while
        // the failure carries the text as it was given.
        const auto mode = unicode_lower(*change.permission_mode);
        if (mode != "auto" && mode != "once" && mode != "ask")
            return fail("permission_mode 仅支持 auto / once / ask", *change.permission_mode);
        TRY(db::write_setting(db, "harness_permission_mode", mode));
    }
    if (change.workdir) {
        std::error_code error;
        // The error_code overload makes a failed lookup answer false, so it ends in the returned
        // error instead of an exception.
        if (change.workdir->empty() || !std::filesystem::is_directory(*change.workdir, error))
            return fail(fmt::format("workdir 不是有效目录: {}", *change.workdir));
        // Backslash is an ordinary name character here, so only "/" is a trailing separator; the
        // root folder stays "/" instead of becoming the empty text (which means "not set").
        std::string folder = *change.workdir;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        TRY(db::write_setting(db, "harness_workdir", folder));
    }
    if (change.perm_policy) {
        json parsed;
        try {
            parsed = json::parse(*change.perm_policy);
        } catch (const json::parse_error& error) {
            return fail(fmt::format("perm_policy JSON 非法: {}", error.what()));
        }
        // Starting from the defaults means members left out or not accepted fall back to them, not
        // to the stored policy. With {"read":"auto","write":"maybe"}, read becomes "auto" while
        // write and command take their defaults; valid JSON that is no object, such as [], stores
        // the defaults alone.
        json policy = default_perm_policy();
        if (parsed.is_object())
            for (const char* member : {"read", "write", "command"}) {
                const auto found = parsed.find(member);
                if (found != parsed.end() && found->is_string() &&
                    (found->get<std::string>() == "ask" || found->get<std::string>() == "auto"))
                    policy[member] = *found;
            }
        TRY(db::write_setting(db, "harness_perm_policy", dump_json(policy)));
    }
    if (change.cmd_deny)
        TRY(db::write_setting(db, "harness_cmd_deny", trimmed(*change.cmd_deny)));
    return {};
}

}  // namespace orvane::harness
