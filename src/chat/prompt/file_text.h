// Reads a whole file as it is on disk, for the skills' instructions and the files a skill call hands on.
#pragma once
#include "core/files/regular_file.h"
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::chat {

// The files a skill call hands the model (SKILL.md, its references and scripts), each read whole.
inline constexpr std::uintmax_t max_skill_file_bytes = 4u << 20;

// The bytes of the file at `path`, unchanged, at most `limit`; the reason when it cannot be opened
// (a pipe or device is refused unread, a larger file unread) or a read fails part-way. Any thread.
std::expected<std::string, FileError> read_file_text(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace orvane::chat
