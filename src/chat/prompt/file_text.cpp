#include "chat/prompt/file_text.h"

#include <fstream>
#include <sstream>

namespace orvane::chat {

std::optional<std::string> read_file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(content).str();
}

}  // namespace orvane::chat
