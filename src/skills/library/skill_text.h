// Small text and file rules the skill readers share: lines split at line feeds and reading a
// file that must be UTF-8 (trimming is core's trim_white_space).
#pragma once
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::skills {

// `text` without a leading UTF-8 byte order mark (Windows Notepad writes one), so that the line
// rules see its first line as written.
std::string_view without_byte_order_mark(std::string_view text);

// The first line after the first one that is not blank, trimmed; empty when there is none.
std::string first_description_line(std::string_view text);

// A skill's instructions are read whole, for its listing and into a chat: no SKILL.md comes near it.
inline constexpr std::uintmax_t max_skill_text_bytes = 4u << 20;

// The whole file as text: "读取失败: {}" with the system's reason when it cannot be read (a pipe or
// device is refused unread, a file past `limit` unread with its size), or with "stream did not
// contain valid UTF-8" when its bytes are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& file, std::uintmax_t limit = max_skill_text_bytes);

}  // namespace orvane::skills
