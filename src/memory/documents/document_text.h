// Plain text of Word, PowerPoint, Excel and PDF files for chat attachments: paragraphs on lines of
// their own, a header line per slide or sheet, at most 8000 bytes with a notice when longer. Each
// reader answers the text or one Chinese error text, never partial text. Any thread.
#pragma once
#include "core/result.h"
#include <cstddef>
#include <cstdint>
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

// Whether parse_binary_file has a reader for the extension of `path`.
bool is_document_path(std::string_view path);

// The largest document read from bytes the page sends (a file dropped without a path).
inline constexpr std::size_t max_document_bytes = 20u << 20;
// The largest document read by its path; a larger one is refused with its size, unread.
inline constexpr std::uintmax_t max_document_file_bytes = 64u << 20;

// The same for a document given as its bytes, the reader chosen by the extension of `name`. The
// bytes go to a private temporary file (0600) for the reader and are removed afterwards. Fails with
// "文件过大…" above max_document_bytes.
Result<std::string> parse_binary_bytes(std::string_view name, std::string_view bytes);

}  // namespace orvane::memory
