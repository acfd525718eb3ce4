// Chooses the document reader by the file's extension.
#include "memory/documents/document_text.h"

#include "core/text/utf8.h"
#include "platform/private_temp.h"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <fstream>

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

// The name's extension with its dot, kept only when it is a few ASCII letters and digits: the
// temporary file's name needs no other to choose its reader.
std::string plain_suffix(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 9)
        return {};
    const auto extension = name.substr(dot + 1);
    if (!std::ranges::all_of(extension, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return {};
    return std::string(name.substr(dot));
}

}  // namespace

bool is_document_path(std::string_view path)
{
    const auto extension = lower_extension(path);
    return extension == "pdf" || extension == "docx" || extension == "pptx" || extension == "pptm" ||
           extension == "xlsx" || extension == "xlsm";
}

Result<std::string> parse_binary_file(std::string_view path, std::size_t limit)
{
    const auto extension = lower_extension(path);
    const std::filesystem::path file(path);
    if (extension == "pdf")
        return extract_pdf_text(file, limit);
    if (extension == "docx")
        return extract_docx_text(file, limit);
    if (extension == "pptx" || extension == "pptm")
        return extract_pptx_text(file, limit);
    if (extension == "xlsx" || extension == "xlsm")
        return extract_xlsx_text(file, limit);
    return fail(fmt::format("不支持的文件格式: .{}\n目前支持: PDF (.pdf), Word (.docx), PPT (.pptx / .pptm), Excel (.xlsx / .xlsm)",
                            extension));
}

Result<std::string> parse_binary_bytes(std::string_view name, std::string_view bytes)
{
    if (bytes.size() > max_document_bytes)
        return fail(fmt::format("文件过大（{:.1f} MB），最多可解析 {} MB", bytes.size() / 1048576.0, max_document_bytes >> 20));
    const auto suffix = plain_suffix(name);
    if (suffix.empty())
        return parse_binary_file(name);  // the unsupported-format answer, before writing anything
    auto file = platform::create_private_temp_file("orvane_document_", suffix);
    if (!file)
        return fail(fmt::format("无法创建临时文件: {}", file.error().text), file.error().detail);
    auto text = [&]() -> Result<std::string> {
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
            return fail("无法写入临时文件");
        return parse_binary_file(file->string());
    }();
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
    return text;
}

}  // namespace orvane::memory
