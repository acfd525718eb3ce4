// A dotenv file of a managed tool (Gemini CLI's ~/.gemini/.env), edited line by line: the switch
// sets the names it owns and every other line of the user's file stays as it is.
#pragma once
#include "core/result.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::tools {

class SwitchGuard;  // tools/config/switch_record.h

using EnvValue = std::pair<std::string, std::string>;  // name, value

// `text` with each of `values` set: every assignment of the name ("NAME=…", also after "export ",
// a quoted value over several lines included) is replaced in place, its trailing comment kept, a
// missing name is appended at the end. Values are quoted so that dotenv readers take them as they are (double quotes, else
// single quotes, else backquotes). None when no quoting carries a value (a carriage return beside
// a double quotation mark, or all three quotation marks).
std::optional<std::string> set_env_values(std::string_view text, std::span<const EnvValue> values);

// The value the last assignment of `name` gives, as dotenv readers take it: quotes removed ("\n"
// in double quotes read as a line break), an unquoted value trimmed and cut at " #". None when no
// line assigns it.
std::optional<std::string> env_value(std::string_view text, std::string_view name);

// Takes the target's lock and writes set_env_values of the file (a missing one starts empty) as
// replace_config_file does. A `guard` (the provider switch) is asked before a value of the user's is
// replaced, and records what the file then holds. Fails with "配置文件 {path} 无法写入这些
// 值（引号或换行无法表示），未作修改" when set_env_values cannot, or with the read's error. A change that
// changes nothing writes nothing. Any thread.
Result<ConfigNotes> update_env_file(const std::filesystem::path& target, std::span<const EnvValue> values,
                                    const SwitchGuard* guard = nullptr);

}  // namespace orvane::tools
