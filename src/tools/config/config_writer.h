// Writes a provider's base URL and key (and the model) into the configuration files a managed tool
// reads under the home folder, so that switching the provider takes effect in the tool itself, and
// into the files the program has always written for it, which older tools and other programs read.
#pragma once
#include "core/result.h"
#include "db/tools/tool_api_config.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

class SwitchGuard;  // tools/config/switch_record.h

// What a switch knows beside the provider.
struct SwitchSurroundings {
    // Values the program holds elsewhere (the providers' keys and addresses): a file holding one
    // loses nothing when the switch replaces it (SwitchGuard).
    std::vector<std::string> known_values;
    // The folder the tools are run in (the workspace), whose own files may win over the switch;
    // empty: none.
    std::filesystem::path work_folder;
};

// Writes the tool's files, the ones the tool reads first, where the program's environment (the
// tool's, when run from here) puts them (the places of tool_files.h):
//   "claude-code"  claude_settings_file() (env ANTHROPIC_API_KEY, ANTHROPIC_BASE_URL, and
//                  ANTHROPIC_AUTH_TOKEN when the file sets one), then claude_state_file()
//                  (apiBaseUrl, primaryApiKey); the base URL without its final "/v1", since Claude
//                  Code requests "{base}/v1/messages";
//   "codex"        codex_toml_file() (model_provider and model at the top, the table
//                  [model_providers.orvane] with base_url, experimental_bearer_token, wire_api
//                  "responses"), then ~/.codex/config.json (api_key, base_url);
//   "opencode"     opencode_config_file() (provider.orvane for "@ai-sdk/openai-compatible" with
//                  options.baseURL, options.apiKey and the model, and model "orvane/{model}"), then
//                  ~/.opencode/config.json (provider: api_key, base_url, name);
//   "gemini-cli"   ~/.gemini/settings.json (security.auth.selectedType "gemini-api-key", model.name),
//                  ~/.gemini/.env (GEMINI_API_KEY, GOOGLE_GEMINI_BASE_URL without its API version
//                  "/v1", "/v1beta" or "/v1alpha", and GEMINI_MODEL when the file sets one, since it
//                  wins over settings.json), then ~/.gemini/settings.toml (its four lines);
//   "openclaw" ~/.openclaw/config.json, "qoder-cli" ~/.qoder/credentials.json, "rederi-agent"
//   ~/.rederi/config.yaml. An empty model leaves the tools' model settings as they are.
// Every file keeps what else it holds, byte for byte where it can (JSON by member, TOML and dotenv
// by line, a replaced line keeping its trailing comment; see config_file.h, config_toml.h,
// config_env.h), and its mode; a file made anew is the user's alone (0600). Before a value the
// switch did not write is replaced, the file is copied to config_backups_dir() (SwitchGuard).
// Failures, in this order of precedence:
// "API Key 为空，无法写入配置" (before the tool id is looked at), "未知工具: {tool id}" (ids compared
// byte for byte), "无法获取用户主目录", then the files' own texts. A failed write leaves that file as
// it was and stops there: the files before it stay written. Answers the notes of the files that
// were copied, and of what keeps the tool from using the switch (tool_notes.h: a setting of its
// own, a file of the work folder, a link into another folder). Any thread; each file is written
// under its ConfigFileLock.
Result<ConfigNotes> write_tool_config(std::string_view tool_id, std::string_view base_url, std::string_view api_key,
                                      std::string_view model, const SwitchSurroundings& surroundings = {});

// Whether write_tool_config has a writer for `tool_id` (compared byte for byte).
bool has_config_writer(std::string_view tool_id);

// The writer a provider switch hands write_tool_config through: the provider's base for the tool's
// wire form (tool_api_forms.h, whose note comes first), adding each write's notes to `notes`, which
// outlives every call of it.
db::ToolConfigWriter config_writer_with_notes(ConfigNotes& notes, SwitchSurroundings surroundings = {});

// Removes the temporary siblings (atomic_temp_path) of every file written above that a write killed
// before its rename left behind, beside the file or, for a link, beside the file it names, and the
// drafts of dated copies (dated_backup_draft) beside them and in the MCP sync's config-backups:
// they may hold a key. A sibling that is not a regular file of this user is left alone. Called at
// start-up; takes each file's lock in turn. Any thread.
void sweep_config_temp_files();

// Sets "apiBaseUrl" and "primaryApiKey" in Claude Code's own state file (claude_state_file()),
// keeping every other member. Called by write_tool_config for "claude-code".
Result<ConfigNotes> write_claude_json(std::string_view base_url, std::string_view api_key,
                                      const SwitchGuard* guard = nullptr);

// The text of a TOML basic string holding `text`: quotation marks around it, with the quotation
// mark, the backslash and every control character escaped, so no value can end the string.
std::string toml_basic_string(std::string_view text);

}  // namespace orvane::tools
