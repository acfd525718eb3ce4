#include "chat/prompt/file_text.h"

#include "core/files/read_to_end.h"

namespace orvane::chat {

std::optional<std::string> read_file_text(const std::filesystem::path& path)
{
    std::string text;
    if (read_file(path, text) != 0)
        return std::nullopt;
    return text;
}

}  // namespace orvane::chat
