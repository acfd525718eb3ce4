// Where the managed tools read their provider and their MCP servers today, beside the files the
// program has always written for them, and the base URL each tool needs.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::tools {

// The name of the provider entry the switch owns in Codex's and OpenCode's files.
inline constexpr std::string_view switch_provider_id = "orvane";
inline constexpr std::string_view switch_provider_name = "Orvane";

// ~/.codex/config.toml: Codex's settings (model_provider, [model_providers.*], [mcp_servers.*]).
std::filesystem::path codex_toml_file();

// ~/.gemini/settings.json and ~/.gemini/.env: Gemini CLI's settings (the auth type, the model,
// "mcpServers") and the variables it loads (its key and base URL).
std::filesystem::path gemini_settings_file();
std::filesystem::path gemini_env_file();

// OpenCode's global configuration in ${XDG_CONFIG_HOME:-~/.config}/opencode: opencode.jsonc when
// that file exists (it is read last, so it wins), else opencode.json.
std::filesystem::path opencode_config_file();

// `base_url` without a final "/v1" (and the slashes after it): Claude Code appends "/v1/messages"
// to the base URL itself, while the providers' base URLs name the OpenAI-style "/v1". Any other URL
// comes back as it is.
std::string base_url_without_v1(std::string_view base_url);

// `base_url` without a final API version, "/v1", "/v1beta" or "/v1alpha" (and the slashes after
// it): Gemini CLI appends "/v1beta/models/…" itself, and Google's own base URL names "/v1beta". Any
// other URL comes back as it is.
std::string gemini_base_url(std::string_view base_url);

}  // namespace orvane::tools
