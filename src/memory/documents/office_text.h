// What the document readers share: an office document opened as its ZIP entries, a forward scan
// over the characters of an XML part (no XML parser: markup that is not well formed never fails),
// entity decoding, Unicode white-space trimming and the 8000-byte cap with its notice.
#pragma once
#include "core/result.h"
#include "core/text/text_trim.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

inline constexpr std::size_t extracted_text_limit = 8000;
inline constexpr std::string_view truncation_notice = "\n\n[... 文件过长已截断 ...]";

// An XML part decoded into code points, which the scans walk.
using Chars = std::u32string;

struct DocumentEntry {
    std::string name;
    std::string bytes;
};

// An XML part is decoded whole into code points (four bytes each): parts and their sum are bounded.
inline constexpr std::uint64_t max_document_part_bytes = 32ull << 20;
inline constexpr std::uint64_t max_document_parts_bytes = 128ull << 20;

// The file's ZIP entries (files only) in archive order; only the entries `wanted` names are
// unpacked (pictures and media never are), the others keep empty bytes. Fails with
// "文件打开失败: {}" or "ZIP 解析失败: {}" (also when a wanted part passes the bounds above).
Result<std::vector<DocumentEntry>> open_document_archive(const std::filesystem::path& path,
                                                          const std::function<bool(std::string_view)>& wanted);

// The first entry named exactly `name`, or none.
const DocumentEntry* find_entry(const std::vector<DocumentEntry>& entries, std::string_view name);

// The entry as code points; fails with "stream did not contain valid UTF-8".
Result<Chars> entry_chars(const DocumentEntry& entry);

std::string to_utf8(std::u32string_view chars);

// Replaces &amp; &lt; &gt; &quot; &apos; and the numeric references of XML characters (&#22478;,
// &#x57CE;) in one pass; named references beyond those five, and numeric ones of no XML
// character, stay.
std::string decode_xml_entities(std::string_view text);

// The text of every run-text element (`<{prefix}:t>`), decoded and trimmed, joined without spaces,
// with a line feed for every `</{prefix}:p>`.
std::string collect_run_text(std::u32string_view chars, std::u32string_view prefix);

// Text of more than 8000 bytes cut at a character start, then back to the last `marker` within it
// that starts past `content_from` (the byte where the first content begins: after a reader's
// first header line), followed by the notice. The cut never goes back past the first content:
// without such a marker it stays at the character start. `KeepTrailingMarker::Yes` keeps the cut
// whole when it already ends in the marker (the PDF reader's page gap).
enum class KeepTrailingMarker { No, Yes };
std::string cap_extracted_text(std::string text, std::string_view marker, std::size_t content_from,
                               KeepTrailingMarker keep = KeepTrailingMarker::No);

// Whether `chars` holds `needle` at `at`.
bool starts_at(std::u32string_view chars, std::size_t at, std::u32string_view needle);

}  // namespace orvane::memory
