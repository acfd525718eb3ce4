// Writes a provider's base URL and key (and, for Rederi Agent, the model) into a managed tool's own
// configuration file under the home folder, so that switching the provider takes effect in the
// tool itself.
#pragma once
#include "core/result.h"
#include "db/tools/tool_api_config.h"
#include "tools/config/config_file.h"
#include <string>
#include <string_view>

namespace orvane::tools {

// Writes the tool's file(s): "codex" ~/.codex/config.json, "opencode" ~/.opencode/config.json,
// "openclaw" ~/.openclaw/config.json, "qoder-cli" ~/.qoder/credentials.json, "claude-code"
// ~/.claude/settings.json and then ~/.claude.json, "rederi-agent" ~/.rederi/config.yaml,
// "gemini-cli" ~/.gemini/settings.toml. Every file keeps what else it holds (the TOML file is
// edited as text, see config_toml.h). Failures, in this order of precedence: "API
// Key 为空，无法写入配置" (before the tool id is looked at), "未知工具: {tool id}" (ids compared byte
// for byte), "无法获取用户主目录", then the file's own texts (config_file.h, write_file_atomically).
// A failed write leaves that file as it was; for "claude-code" a failed settings file leaves
// ~/.claude.json untouched. Answers the notes of the files that could not be read and were backed
// up before they were written afresh (config_file.h). Any thread; each file is written under its
// ConfigFileLock.
Result<ConfigNotes> write_tool_config(std::string_view tool_id, std::string_view base_url, std::string_view api_key,
                                      std::string_view model);

// Whether write_tool_config has a writer for `tool_id` (compared byte for byte).
bool has_config_writer(std::string_view tool_id);

// The writer a provider switch hands write_tool_config through, adding each write's notes to
// `notes`, which outlives every call of it.
db::ToolConfigWriter config_writer_with_notes(ConfigNotes& notes);

// Removes the temporary siblings (atomic_temp_path) of every file written above that a write killed
// before its rename left behind: they may hold a key. A sibling that is not a regular file of this
// user is left alone. Called at start-up; takes each file's lock in turn. Any thread.
void sweep_config_temp_files();

// Sets "apiBaseUrl" and "primaryApiKey" in ~/.claude.json, Claude Code's own state file, keeping
// every other member. Called by write_tool_config for "claude-code".
Result<ConfigNotes> write_claude_json(std::string_view base_url, std::string_view api_key);

// The text of a TOML basic string holding `text`: quotation marks around it, with the quotation
// mark, the backslash and every control character escaped, so no value can end the string.
std::string toml_basic_string(std::string_view text);

}  // namespace orvane::tools
