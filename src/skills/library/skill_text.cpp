/*
 * Text helpers for skill files: a file is read within a size limit and checked as UTF-8, a leading
 * byte order mark can be dropped, and a description line picked out. The functions share no state.
 */
#include "skills/library/skill_text.h"

#include "core/files/regular_file.h"
#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"

#include <cstring>
#include <fmt/format.h>

namespace orvane::skills {

std::string_view without_byte_order_mark(std::string_view text)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (text.starts_with(mark))
        text.remove_prefix(mark.size());
    return text;
}

std::string first_description_line(std::string_view text)
{
    const auto lines = split_lines(text, FinalReturn::Kept);
    // Starts at 1 because the first line never counts: "# Title\n\n  Does X" gives "Does X".
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (auto trimmed = trim_white_space(lines[i]); !trimmed.empty())
            return std::string(trimmed);
    return {};
}

Result<std::string> read_utf8_file(const std::filesystem::path& file, std::uintmax_t limit)
{
    auto text = read_regular_file(file, limit);
    if (!text)
        return fail(fmt::format("读取失败: {}", file_error_text(text.error())), file.string());
    if (!is_utf8(*text))
        return fail("读取失败: stream did not contain valid UTF-8", file.string());
    return std::move(*text);
}

}  // namespace orvane::skills
