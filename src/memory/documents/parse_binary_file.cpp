// Chooses the document reader by the file's extension.
#include "memory/documents/document_text.h"

#include "core/utf8.h"

#include <fmt/format.h>
#include <unicode/unistr.h>

namespace orvane::memory {

namespace {

// The text after the last '.' of the last component ('/' and '\' both separate); none for a name
// without a '.' or whose only '.' leads it. Lower-cased by the full Unicode rule.
std::string lower_extension(std::string_view path)
{
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !is_utf8(name.substr(dot + 1)))
        return {};
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data() + dot + 1, static_cast<int32_t>(name.size() - dot - 1)))
        .toLower()
        .toUTF8String(lowered);
    return lowered;
}

}  // namespace

Result<std::string> parse_binary_file(std::string_view path)
{
    const auto extension = lower_extension(path);
    const std::filesystem::path file(path);
    if (extension == "pdf")
        return extract_pdf_text(file);
    if (extension == "docx")
        return extract_docx_text(file);
    if (extension == "pptx" || extension == "pptm")
        return extract_pptx_text(file);
    if (extension == "xlsx" || extension == "xlsm")
        return extract_xlsx_text(file);
    return fail(fmt::format("不支持的文件格式: .{}\n目前支持: PDF (.pdf), Word (.docx), PPT (.pptx / .pptm), Excel (.xlsx / .xlsm)",
                            extension));
}

}  // namespace orvane::memory
