// Reads a whole file as it is on disk, for the prompt's folder files and the skills' instructions.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::chat {

// The bytes of the file at `path`, unchanged; none when it cannot be opened or a read fails
// part-way. Any thread.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace orvane::chat
