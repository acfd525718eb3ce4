// The managed tools' files follow their providers: a tool switched to a provider whose address or
// key changed is switched to it again, so its files name the new address with the new key (and an
// import's active providers reach the files); and, once after an upgrade, every switched tool is written again as
// this build writes its files. Reached from the providers' one change path (db/tools/provider_changes.h).
#pragma once
#include "db/forward.h"
#include "tools/config/config_writer.h"
#include <optional>
#include <string_view>

namespace orvane::tools {

// What a switch knows beside the provider: every provider's key and addresses, and the workspace
// folder the tools run in.
SwitchSurroundings switch_surroundings(const db::Database& database);

// Switches every tool that has an active provider and a writer to it again, so its files hold it as
// this build writes them (member-level, keeping what else they hold); with `provider_id`, only the
// tools using that provider. Answers the notes, each after its tool's name, a failed tool's error
// among them; the others go on. Any thread.
ConfigNotes switch_tools_again(const db::Database& database, std::optional<std::string_view> provider_id = std::nullopt);

// Has `database`'s provider changes reach the tools' files: a change of a provider's address or key
// (a key cleared aside) or an import switches the tools using it again, so their files hold the
// provider's address and key together; the notes go to the change's notes. Once, at start.
void follow_provider_changes(const db::Database& database);

// Settles what a kill left of a change the tools' files had not taken yet (db::pending_switches):
// each tool is switched to the provider its mark names, or, when that fails, to the provider the
// database names for it; a tool whose files could be written by neither keeps its mark for the next
// start. Answers the notes as switch_tools_again does. Any thread.
ConfigNotes settle_pending_switches(const db::Database& database);

// At start: settle_pending_switches, then switch_tools_again, once, for a profile whose tools a build of another file layout
// switched (or that predates the setting); its notes are logged and kept in the setting
// switch_notes_setting for the page to show. Start-up runs it in a task, as the tools' files may lie on
// a mount that does not answer.
void switch_tools_again_after_upgrade(const db::Database& database);
inline constexpr std::string_view switch_notes_setting = "tool_switch_notes";

}  // namespace orvane::tools
