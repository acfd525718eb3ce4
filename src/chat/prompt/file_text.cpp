/*
 * Hands the path and the limit straight to read_regular_file, which does the reading.
 */
#include "chat/prompt/file_text.h"

namespace orvane::chat {

std::expected<std::string, FileError> read_file_text(const std::filesystem::path& path, std::uintmax_t limit)
{
    return read_regular_file(path, limit);
}

}  // namespace orvane::chat
