// What the document readers share: an office document opened as its ZIP entries, a forward scan
// over the characters of an XML part (no XML parser: markup that is not well formed never fails),
// entity decoding, Unicode white-space trimming and the 8000-byte cap with its notice.
#pragma once
#include "core/files/regular_file.h"
#include "core/files/zip_archive.h"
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

// The document's file opened for reading: "文件打开失败: {}" when it cannot be opened or is no
// regular file (a pipe is turned away unread).
Result<RegularFile> open_document_file(const std::filesystem::path& path);

// A failure of the ZIP reader in the words of a document: "ZIP 解析失败: {reason}".
Error document_zip_failure(const Error& error);
// The reason alone of a failure of the ZIP reader ("文件已损坏", …), without its own prefix.
std::string zip_failure_reason(const Error& error);

// How many entries a document may have; its parts are bounded by what the readers read of them.
inline constexpr std::size_t max_document_entries = 20'000;

inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

// The characters of one XML part as its content streams in: decoded from UTF-8 chunk by chunk (a
// character that a chunk's end cuts waits for the next chunk), each byte read taken from `budget`,
// which several parts of one document share. One owner thread.
class PartStream {
public:
    PartStream(ZipReader& reader, std::uint64_t& budget) : m_reader(reader), m_budget(budget) {}

    // Reads at least `bytes` more bytes of the part (fewer at its end). False once nothing more
    // comes: the part ended, or the budget is spent (cut_short). Fails with the reader's error or
    // with invalid_utf8_text.
    Result<bool> read_more(std::size_t bytes);
    // The characters read and not dropped; the first is at position offset() of the part.
    std::u32string_view chars() const { return m_chars; }
    std::size_t offset() const { return m_offset; }
    std::size_t end() const { return m_offset + m_chars.size(); }
    // Forgets the characters before `position`, which no scan needs again.
    void drop_before(std::size_t position);
    bool ended() const { return m_ended; }
    bool cut_short() const { return m_cut_short; }

private:
    ZipReader& m_reader;
    std::uint64_t& m_budget;
    Chars m_chars;
    std::size_t m_offset = 0;
    std::string m_pending;  // the start of a character the last chunk cut
    bool m_ended = false;
    bool m_cut_short = false;
};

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
