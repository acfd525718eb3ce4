// Gemini CLI's TOML settings file, edited as text: the switch owns the table [general] with its
// keys api_endpoint and api_key, and every other byte of the user's file stays where it was.
#pragma once
#include "core/result.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// The marker line written above the keys when the switch adds them.
inline constexpr std::string_view toml_marker_comment = "# Orvane - 自动配置";

// `text` with api_endpoint and api_key of the table [general] set to the two TOML basic strings:
// an existing key's statement (its continuation lines included) is replaced in place, a missing
// key goes right below the table's header with the marker line above it, and a missing table is
// appended at the end with the marker. None when the text defines "general" in another way (a
// dotted key or inline table at the top level, an array of tables), where an edit could not keep
// the file valid.
std::optional<std::string> set_toml_general_keys(std::string_view text, std::string_view base_url,
                                                 std::string_view api_key);

// Takes the target's lock and writes the file as replace_config_file does: the least edit of the
// old text (set_toml_general_keys), or, for a file that cannot be edited so, the four lines of the
// switch. A missing file gets the four lines. The old text is copied aside first (back_up_config_file)
// when it is not valid TOML or cannot be edited; the answer holds that copy's note.
Result<ConfigNotes> update_toml_general(const std::filesystem::path& target, std::string_view base_url,
                                        std::string_view api_key);

}  // namespace orvane::tools
