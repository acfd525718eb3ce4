// Where the managed tools read their provider and their MCP servers today, beside the files the
// program has always written for them, and the base URL each tool needs. The folders follow the
// program's own environment, which the tools it opens inherit: CLAUDE_CONFIG_DIR, CODEX_HOME,
// OPENCODE_CONFIG and OPENCODE_CONFIG_DIR.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::tools {

// The name of the provider entry the switch owns in Codex's and OpenCode's files.
inline constexpr std::string_view switch_provider_id = "orvane";
inline constexpr std::string_view switch_provider_name = "Orvane";

// Claude Code's folder: $CLAUDE_CONFIG_DIR, else ~/.claude; its settings.json there.
std::filesystem::path claude_config_dir();
std::filesystem::path claude_settings_file();

// Claude Code's own state file ("primaryApiKey", "mcpServers", the projects): .claude.json in
// $CLAUDE_CONFIG_DIR when that is set, else ~/.claude.json.
std::filesystem::path claude_state_file();

// Codex's folder: $CODEX_HOME, else ~/.codex.
std::filesystem::path codex_home();

// config.toml in codex_home(): Codex's settings (model_provider, [model_providers.*], [mcp_servers.*]).
std::filesystem::path codex_toml_file();

// ~/.gemini/settings.json and ~/.gemini/.env: Gemini CLI's settings (the auth type, the model,
// "mcpServers") and the variables it loads (its key and base URL).
std::filesystem::path gemini_settings_file();
std::filesystem::path gemini_env_file();

// The OpenCode file the switch and the sync write: of the files OpenCode reads outside a project,
// the one it reads last, so its provider and model win over the others. OpenCode reads its global
// folder ${XDG_CONFIG_HOME:-~/.config}/opencode, then $OPENCODE_CONFIG, then ~/.opencode, then
// $OPENCODE_CONFIG_DIR; in each folder opencode.jsonc after opencode.json. So: the folder of
// $OPENCODE_CONFIG_DIR when that is set; else ~/.opencode when it holds an opencode.json(c); else
// $OPENCODE_CONFIG when that is set; else the global folder. In a folder, opencode.jsonc when it
// exists, else opencode.json.
std::filesystem::path opencode_config_file();

// `path` as the notes name it: "~/…" below the home folder, else as it is.
std::string shown_path(const std::filesystem::path& path);

// `base_url` without a final "/v1" (and the slashes after it): Claude Code appends "/v1/messages"
// to the base URL itself, while the providers' base URLs name the OpenAI-style "/v1". Any other URL
// comes back as it is.
std::string base_url_without_v1(std::string_view base_url);

// `base_url` without a final API version, "/v1", "/v1beta" or "/v1alpha" (and the slashes after
// it): Gemini CLI appends "/v1beta/models/…" itself, and Google's own base URL names "/v1beta". Any
// other URL comes back as it is.
std::string gemini_base_url(std::string_view base_url);

}  // namespace orvane::tools
