// Plain text of Word, PowerPoint, Excel and PDF files for chat attachments: paragraphs on lines of
// their own, a header line per slide or sheet, at most `limit` bytes (8000 for an attachment) with a
// notice when longer. Each reader answers the text or one Chinese error text, never partial text.
// The file's size is no bound: what is read (the text parts, the pages) is bounded instead, and
// reading stops once the text is full. Any thread.
#pragma once
#include "core/result.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::memory {

// What follows a text the cap cut.
inline constexpr std::string_view truncation_notice = "\n\n[... 文件过长已截断 ...]";

// The cap on the text of a chat attachment.
inline constexpr std::size_t attachment_text_limit = 8000;
// The cap on the text the agent's file tool reads of a document, which it pages through by lines:
// enough for a book of a few thousand pages.
inline constexpr std::size_t tool_text_limit = 8u << 20;

Result<std::string> extract_docx_text(const std::filesystem::path& path, std::size_t limit = attachment_text_limit);
// .pptx and .pptm
Result<std::string> extract_pptx_text(const std::filesystem::path& path, std::size_t limit = attachment_text_limit);
// .xlsx and .xlsm
Result<std::string> extract_xlsx_text(const std::filesystem::path& path, std::size_t limit = attachment_text_limit);
Result<std::string> extract_pdf_text(const std::filesystem::path& path, std::size_t limit = attachment_text_limit);

// Chooses the reader by the extension of `path` (any letter case): pdf, docx, pptx, pptm, xlsx,
// xlsm; any other fails with "不支持的文件格式: .{}\n目前支持: …". The content plays no part.
Result<std::string> parse_binary_file(std::string_view path, std::size_t limit = attachment_text_limit);

// Whether parse_binary_file has a reader for the extension of `path`.
bool is_document_path(std::string_view path);

// The largest document read from bytes the page sends (a file dropped without a path).
inline constexpr std::size_t max_document_bytes = 20u << 20;

// The same for a document given as its bytes, the reader chosen by the extension of `name`. The
// bytes go to a private temporary file (0600) for the reader and are removed afterwards. Fails with
// "文件过大…" above max_document_bytes.
Result<std::string> parse_binary_bytes(std::string_view name, std::string_view bytes);

}  // namespace orvane::memory
