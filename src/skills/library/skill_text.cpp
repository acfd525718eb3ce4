#include "skills/library/skill_text.h"

#include "core/text/text_trim.h"
#include "core/text/utf8.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace orvane::skills {

std::vector<std::string_view> text_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string first_description_line(std::string_view text)
{
    const auto lines = text_lines(text);
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (auto trimmed = trim_white_space(lines[i]); !trimmed.empty())
            return std::string(trimmed);
    return {};
}

Result<std::string> read_utf8_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(fmt::format("读取失败: {}", std::strerror(errno)), file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return fail("读取失败: 读取文件出错", file.string());
    auto text = std::move(bytes).str();
    if (!is_utf8(text))
        return fail("读取失败: stream did not contain valid UTF-8", file.string());
    return text;
}

}  // namespace orvane::skills
