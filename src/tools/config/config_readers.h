// What the managed tools' configuration files say, for display: the provider, base URL and a
// masked key found in one tool's JSON file, and where each tool's file lies. Both read without a
// lock: the writers replace files by a rename, so a read sees the old file or the new one.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// The answer of get_current_tool_config; JSON members in field order, absent values null.
struct CurrentToolConfig {
    std::string tool_id;
    std::string tool_name;
    std::optional<std::string> provider_name;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key_masked;
};
void to_json(ordered_json& out, const CurrentToolConfig& config);

// One row of get_all_tool_configs; the three values are always null.
struct ToolConfigEntry {
    std::string tool_id;
    std::string tool_name;
    std::string config_path;  // the home folder joined with the relative path
    std::string config_type;  // "json", "toml" or "yaml"
};
void to_json(ordered_json& out, const ToolConfigEntry& entry);

// What the tool will use, read from the file it reads today, in the place the environment gives it
// (tool_files.h): "claude-code" the env of claude_settings_file() (ANTHROPIC_BASE_URL,
// ANTHROPIC_API_KEY or else ANTHROPIC_AUTH_TOKEN); "codex" codex_toml_file() (the model provider, of
// the active profile first, "openai" when none is named, and that provider's base_url and
// experimental_bearer_token); "opencode" opencode_config_file() (the provider entry that "model"
// names: its name, options.baseURL and options.apiKey); "gemini-cli" ~/.gemini/.env
// (GOOGLE_GEMINI_BASE_URL, GEMINI_API_KEY); "openclaw" ~/.openclaw/config.json
// (providers.default.baseURL and apiKey); "rederi-agent" ~/.rederi/config.yaml (base_url and
// api_key of its providers section). When the tool has no such file (an older tool), the program's
// own file by a plain text scan (find_config_value). None for any other id; a record without values
// for a missing file. Fails for a file that exists but cannot be read or is not UTF-8, which says
// nothing about what is configured. The key is only ever handed out masked.
Result<std::optional<CurrentToolConfig>> get_current_tool_config(std::string_view tool_id);

// The seven tools with a configuration file, in a fixed order, whether or not the files exist.
std::vector<ToolConfigEntry> get_all_tool_configs();

// The value after the first "\"{key}\":" anywhere in `text`: a quoted text up to the next quotation
// mark (escapes are not read), else the run of letters and digits of any script and "-", "/", ":",
// "_". None when neither is there (an object, an array, an unterminated quote).
std::optional<std::string> find_config_value(std::string_view text, std::string_view key);

// A key of more than 8 bytes as its first four characters, "..." and its last four (fewer when a
// character straddles the cut); a shorter one, the empty text included, as "****".
std::string mask_api_key(std::string_view key);

}  // namespace orvane::tools
