/*
 * Rewrites the tools' config files by switching each tool again, usually to the provider it
 * already has. Three events lead here: a provider change, a switch left pending, and a start after
 * the file layout changed. Each run gathers the surroundings once and passes them to every tool's
 * writer. A tool that fails adds its error to the notes and the loop moves on, so one bad file
 * does not hold up the others.
 */
#include "tools/config/switch_again.h"

#include "db/store/settings.h"
#include "db/tools/cli_tools.h"
#include "db/tools/provider_changes.h"
#include "db/tools/providers.h"
#include "db/tools/tool_api_config.h"
#include "platform/paths.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace orvane::tools {

namespace {

// The layout of the files a switch writes. A profile whose tools a build of another layout switched
// has them switched again once, at the next start: that build wrote other files than the tools read.
constexpr std::string_view switch_file_layout = "2";
// Holds the layout last written for this profile. Raising switch_file_layout makes the stored
// value differ, and that is what triggers the single rewrite at the next start.
constexpr std::string_view switch_layout_setting = "tool_switch_layout";

}  // namespace

SwitchSurroundings switch_surroundings(const db::Database& database)
{
    // Filled as far as the reads succeed: if the providers cannot be listed, known_values stays
    // empty, and with neither a setting nor a home folder, work_folder keeps its initial value. No
    // error is reported for either.
    SwitchSurroundings surroundings;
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

ConfigNotes switch_tools_again(const db::Database& database, std::optional<std::string_view> provider_id)
{
    ConfigNotes notes;
    const auto listed = db::list_cli_tools(database);
    if (!listed) {
        spdlog::warn("[switch] 工具列表读取失败，未重新写入配置: {}", listed.error().text);
        return notes;
    }
    const auto surroundings = switch_surroundings(database);
    for (const auto& tool : *listed) {
        // This check also makes the later dereferences of active_provider_id valid.
        if (!tool.active_provider_id || !has_config_writer(tool.id))
            continue;
        if (provider_id && *tool.active_provider_id != *provider_id)
            continue;
        // A fresh list per tool lets its notes be prefixed with the tool's name below. If the
        // switch fails, these notes are dropped and only the error is passed on.
        ConfigNotes written;
        const auto switched = db::switch_tool_provider(database, tool.id, *tool.active_provider_id,
                                                       config_writer_with_notes(written, surroundings));
        if (!switched) {
            notes.push_back(fmt::format("{}: 重新写入配置失败: {}", tool.name, switched.error().text));
            continue;
        }
        for (const auto& note : written)
            notes.push_back(fmt::format("{}: {}", tool.name, note));
    }
    return notes;
}

void follow_provider_changes(const db::Database& database)
{
    // The callback captures nothing and works on the database handed to it with the change, so it
    // does not depend on the reference passed in here.
    db::follow_provider_changes(database, [](const db::Database& changed, const db::ProviderChange& change,
                                             db::ProviderChangeNotes& notes) {
        // A removed provider is no tool's (the removal refuses one that a tool uses).
        if ((!change.address && !change.key) || (change.removed && !change.provider_id.empty()))
            return;
        // An empty id means the change is not tied to one provider, so every tool with an active
        // provider and a writer is switched again.
        if (change.provider_id.empty()) {
            const auto again = switch_tools_again(changed);
            notes.insert(notes.end(), again.begin(), again.end());
            return;
        }
        // A key cleared alone leaves the files as they are: there is no key to write.
        if (!change.address) {
            // Only the key changed at this point, since the first check returned when neither had.
            // The provider is loaded to see whether a key remains; a failed load, a missing
            // provider and an empty key all leave the files alone. An address change skips this
            // test and goes through even without a key.
            const auto provider = db::load_provider(changed, change.provider_id);
            if (!provider || !*provider || !(*provider)->api_key || (*provider)->api_key->empty())
                return;
        }
        const auto again = switch_tools_again(changed, change.provider_id);
        notes.insert(notes.end(), again.begin(), again.end());
    });
}

ConfigNotes settle_pending_switches(const db::Database& database)
{
    ConfigNotes notes;
    const auto pending = db::pending_switches(database);
    if (!pending) {
        spdlog::warn("[switch] 未完成的切换读取失败: {}", pending.error().text);
        return notes;
    }
    if (pending->empty())
        return notes;
    const auto listed = db::list_cli_tools(database);
    if (!listed) {
        spdlog::warn("[switch] 工具列表读取失败，未完成的切换留待下次启动: {}", listed.error().text);
        return notes;
    }
    const auto surroundings = switch_surroundings(database);
    for (const auto& mark : *pending) {
        const auto tool = std::find_if(listed->begin(), listed->end(), [&](const auto& row) { return row.id == mark.tool_id; });
        // A mark whose tool is gone or has no writer could not be settled at any later start, so
        // it is cleared.
        if (tool == listed->end() || !has_config_writer(mark.tool_id)) {
            (void)db::clear_pending_switch(database, mark.tool_id);
            continue;
        }
        // Finished: the switch done again writes the files and keeps the change.
        ConfigNotes written;
        auto switched = db::switch_tool_provider(database, mark.tool_id, mark.provider_id,
                                                 config_writer_with_notes(written, surroundings));
        // Else undone: the files written from the provider the database names for the tool.
        if (!switched && tool->active_provider_id && *tool->active_provider_id != mark.provider_id) {
            // If the mark names B and the tool's active provider is A, B is tried first and A is
            // written when B fails. If both are the same there is no second try and the mark is
            // left in place. With no active provider there is nothing to go back to, so the mark
            // is cleared, though the failure is still noted.
            spdlog::warn("[switch] {} 未完成的切换无法完成（{}），改为写入当前的 Provider", tool->name, switched.error().text);
            // Notes from the failed attempt would otherwise be reported as if they belonged to the
            // second one.
            written.clear();
            switched = db::switch_tool_provider(database, mark.tool_id, *tool->active_provider_id,
                                                config_writer_with_notes(written, surroundings));
        } else if (!switched && !tool->active_provider_id) {
            (void)db::clear_pending_switch(database, mark.tool_id);
        }
        if (!switched) {
            notes.push_back(fmt::format("{}: 重新写入配置失败: {}", tool->name, switched.error().text));
            continue;
        }
        for (const auto& note : written)
            notes.push_back(fmt::format("{}: {}", tool->name, note));
    }
    return notes;
}

void switch_tools_again_after_upgrade(const db::Database& database)
{
    // Pending switches are settled first, and at every start, so that the layout rewrite below
    // works from providers already decided.
    ConfigNotes notes = settle_pending_switches(database);
    const auto layout = db::read_setting(database, switch_layout_setting);
    // A setting that cannot be read skips the rewrite, while one that was never stored counts as
    // another layout. With the current "2", a stored "1" or no value leads to a rewrite and a
    // stored "2" does not.
    if (layout && !(*layout && **layout == switch_file_layout)) {
        for (auto& note : switch_tools_again(database))
            notes.push_back(std::move(note));
        (void)db::write_setting(database, switch_layout_setting, switch_file_layout);
    }
    for (const auto& note : notes)
        spdlog::info("[switch] {}", note);
    // Written only when there are notes, so a quiet start leaves the notes of an earlier one in
    // the setting.
    if (!notes.empty())
        (void)db::write_setting(database, switch_notes_setting, fmt::format("{}", fmt::join(notes, "；")));
}

}  // namespace orvane::tools
