// What keeps a managed tool from using what the switch or the sync wrote, as notes the answer
// carries: a setting of the tool's own that wins, a folder it does not trust, a file of the work
// folder it reads first, a key that went through a link into another folder.
#pragma once
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// Gemini CLI loads ~/.gemini/.env, and starts the MCP servers of its settings, only in a folder it
// trusts; with folder trust on (its default) only a rule of trustedFolders.json trusts one. The
// note when no rule trusts any folder; none when trust is off or a file cannot be read (Gemini CLI
// stops on it with its own message).
std::optional<std::string> gemini_trust_note();

// Codex's profiles: a "profile = …" selector at the top of config.toml (today's Codex refuses to
// start with it, an older one used that profile's provider), and profile files
// "{name}.config.toml" beside it that name a model provider or a model of their own, which win when
// Codex runs with --profile {name}.
ConfigNotes codex_profile_notes();

// OpenCode's agents whose own "model" names a provider other than the switch's in `file`: those
// agents (build, plan …) stay on it.
ConfigNotes opencode_agent_notes(const std::filesystem::path& file);

// When `file` lies elsewhere than its own place because it, or a folder on its way, is a symbolic
// link into another folder (a dotfiles repository, as a rule): the key went in clear into that
// file, and the note names it.
std::optional<std::string> link_target_note(const std::filesystem::path& file);

// The files of the work folder (and, for Gemini CLI and OpenCode, of the folders above it up to the
// home folder) that the tool reads before or over the ones the switch writes, when they set what
// the switch sets: each is named with what it sets.
ConfigNotes work_folder_notes(std::string_view tool_id, const std::filesystem::path& work_folder);

}  // namespace orvane::tools
