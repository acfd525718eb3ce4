// Plain text of Word, PowerPoint, Excel and PDF files for chat attachments: paragraphs on lines of
// their own, a header line per slide or sheet, at most 8000 bytes with a notice when longer. Each
// reader answers the text or one Chinese error text, never partial text. Any thread.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>

namespace orvane::memory {

Result<std::string> extract_docx_text(const std::filesystem::path& path);
Result<std::string> extract_pptx_text(const std::filesystem::path& path);  // .pptx and .pptm
Result<std::string> extract_xlsx_text(const std::filesystem::path& path);  // .xlsx and .xlsm
Result<std::string> extract_pdf_text(const std::filesystem::path& path);

// Chooses the reader by the extension of `path` (any letter case): pdf, docx, pptx, pptm, xlsx,
// xlsm; any other fails with "不支持的文件格式: .{}\n目前支持: …". The content plays no part.
Result<std::string> parse_binary_file(std::string_view path);

}  // namespace orvane::memory
