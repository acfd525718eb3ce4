#include "skills/library/skill_text.h"

#include "core/text/system_error_text.h"
#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace orvane::skills {

std::string first_description_line(std::string_view text)
{
    const auto lines = split_lines(text, FinalReturn::Kept);
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (auto trimmed = trim_white_space(lines[i]); !trimmed.empty())
            return std::string(trimmed);
    return {};
}

Result<std::string> read_utf8_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(fmt::format("读取失败: {}", system_error_text(errno)), file.string());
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
