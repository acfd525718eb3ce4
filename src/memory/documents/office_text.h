// What the document readers share: an office document opened as its ZIP entries, a forward scan
// over the characters of an XML part (no XML parser: markup that is not well formed never fails),
// entity decoding, Unicode white-space trimming and the 8000-byte cap with its notice.
#pragma once
#include "core/files/regular_file.h"
#include "core/files/zip_archive.h"
#include "core/result.h"
#include "core/text/text_trim.h"
#include "memory/documents/document_text.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

inline constexpr std::size_t extracted_text_limit = attachment_text_limit;

// An XML part decoded into code points, which the scans walk.
using Chars = std::u32string;

struct DocumentEntry {
    std::string name;
    std::string bytes;
};

// A small part that ties a document together (the presentation's slide list, the workbook's sheet
// list, their relationships) is read whole up to this size; a larger one counts as unreadable.
inline constexpr std::uint64_t max_document_part_bytes = 32ull << 20;

// The unpacked XML one document's reading scans at most, its parts together: a document whose
// first 512 MiB of markup hold less than the capped text (empty styled cells, or a crafted archive)
// gives what they hold, with the notice.
inline constexpr std::uint64_t max_scanned_bytes = 512ull << 20;

// A construct of an XML part (a tag, a run's text, a row, a shared string) is scanned whole, held
// as code points (four bytes each) until its end has come: one whose markup passes this many
// characters is taken as far as that, the rest of it passed over. Far beyond any real run or row,
// and its text beyond the cap.
inline constexpr std::size_t max_held_chars = 4u << 20;

// The ZIP reader's bounds for a document read as a stream: entries are counted, sizes are not (the
// readers bound what they read through their budget, and pictures are never unpacked).
ZipLimits streaming_limits();

// Walks the archive in the regular file `fd` from its start and hands `each` every file entry,
// `reader` at its content, until `each` answers false or the archive ends. The ZIP reader's
// failures come in a document's words (document_zip_failure), `each`'s own as they are.
Result<> each_file_entry(int fd, const std::function<Result<bool>(ZipEntry& entry, ZipReader& reader)>& each);

// Moves `reader` to the first file entry named exactly `name`; false when there is none. Fails
// with the ZIP reader's error.
Result<bool> find_part(ZipReader& reader, std::string_view name);

// The rest of the file entry `reader` is at, when it is UTF-8 and at most max_document_part_bytes;
// none otherwise (for the parts whose absence is no failure). Fails with the ZIP reader's error.
Result<std::optional<std::string>> small_part(ZipReader& reader);

// The document's file opened for reading: "文件打开失败: {}" when it cannot be opened or is no
// regular file (a pipe is turned away unread), "文件受密码保护，无法读取" when it is an Office file
// encrypted with a password.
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

std::string to_utf8(std::u32string_view chars);
// The characters of `text`, each byte that is no part of UTF-8 read as U+FFFD.
Chars to_chars(std::string_view text);

// Replaces &amp; &lt; &gt; &quot; &apos; and the numeric references of XML characters (&#22478;,
// &#x57CE;) in one pass; named references beyond those five, and numeric ones of no XML
// character, stay.
std::string decode_xml_entities(std::string_view text);

class WordNumbering;

// A place in a Word body that refers to a note or a comment, in the order of the body.
struct NoteReference {
    enum class Kind { Footnote, Endnote, Comment };
    Kind kind;
    std::string id;
    std::string mark;  // what the body shows at the reference ("1", "ii"); empty for a comment
};

// The text of a document body or a slide (`prefix` "w" or "a"), gathered as the part's characters
// come in. Each run-text element (`<{prefix}:t>`) gives its text entity-decoded: as it stands in a
// slide and in a Word run marked xml:space="preserve" (its blanks are the text), trimmed in any
// other Word run. Runs join with nothing between them, since producers split words into runs
// wherever the formatting changes. A tab (`{prefix}:tab` outside a list of tab stops) gives a tab,
// a line break (`{prefix}:br`, `w:cr`) a line feed, a paragraph's end a line feed; a paragraph
// within a paragraph (a text box's) starts on a line of its own. Of an `mc:AlternateContent` only
// the `mc:Choice` counts: its `mc:Fallback` holds the same text again for older readers.
// As a reader of the document shows it, also: a paragraph's automatic number or bullet before its
// text (a Word list through use_numbering, a slide's a:buAutoNum and a:buChar); in Word, an
// equation (m:oMath) in a linear form, a ruby gloss (w:rt) in parentheses after its base, the
// mark of a footnote or endnote reference ("[1]") where it stands, and nothing of the source of a
// tracked move (w:moveFrom), whose text stands at its destination.
class RunText {
public:
    explicit RunText(std::u32string_view prefix);

    // Takes `chars` from `from` on, the characters of the part from some point on (each scan call
    // goes on where the last one stopped, its answer moved by what the caller dropped meanwhile).
    // Answers where it stopped: `chars.size()`, or, when the part is not `complete`, the start of
    // a tag or run whose end has not been read yet.
    std::size_t scan(std::u32string_view chars, std::size_t from, bool complete);
    // The text so far.
    const std::string& text() const { return m_text; }
    // Whether the text, trimmed, holds more than `limit` bytes: what follows cannot change its cut.
    bool passes(std::size_t limit) const
    {
        return m_content_start != std::string::npos && m_content_end - m_content_start > limit;
    }

    // Word: the lists' labels come from `numbering` (kept by the caller while scanning); the notes'
    // marks are numbered in these formats (format_list_number).
    void use_numbering(WordNumbering* numbering) { m_numbering = numbering; }
    void set_note_formats(std::string footnotes, std::string endnotes);
    // Word: the references to notes and comments, in body order; the text each comment is anchored
    // to, by id; and where each imported chunk (w:altChunk) stands in text(), with its
    // relationship id.
    const std::vector<NoteReference>& references() const { return m_references; }
    const std::map<std::string, std::string, std::less<>>& comment_anchors() const { return m_anchors; }
    const std::vector<std::pair<std::size_t, std::string>>& alt_chunks() const { return m_alt_chunks; }

private:
    void append(std::string_view piece);
    void write(std::string_view piece);
    void end_line();
    void paragraph_start();
    void paragraph_properties_end();
    void word_tag(std::u32string_view name, std::u32string_view inside, bool closing, bool empty);
    void slide_tag(std::u32string_view name, std::u32string_view inside, bool closing, bool empty);

    std::u32string m_run, m_run_end, m_paragraph, m_tab, m_break, m_tab_stops, m_tab_list, m_properties;
    bool m_word = false;
    std::string m_text;
    std::size_t m_content_start = std::string::npos;  // the first byte that trimming keeps
    std::size_t m_content_end = 0;                    // after the last one
    int m_paragraphs = 0;       // paragraphs open around the scan
    int m_skipped = 0;          // mc:Fallback and w:moveFrom elements open: their content is passed over
    bool m_in_tab_stops = false;
    bool m_after_inner = false;  // an inner paragraph just ended its outer paragraph's line

    // The paragraph's number: its properties as they are read, then the label, written before
    // its first text.
    WordNumbering* m_numbering = nullptr;
    int m_properties_depth = 0;  // pPr elements open (a tracked change's old pPr is the second)
    bool m_properties_seen = false;
    std::string m_num_id;
    std::optional<int> m_level;
    std::string m_style;
    std::string m_bullet;      // a slide paragraph's a:buChar
    std::string m_auto_type;   // a slide paragraph's a:buAutoNum
    int m_auto_start = 1;
    std::string m_label;
    struct SlideCount {
        std::string type;
        int value = 0;
    };
    std::vector<SlideCount> m_slide_counts;  // by level, within one text body

    std::string m_footnote_format = "decimal", m_endnote_format = "lowerRoman";
    std::vector<NoteReference> m_references;
    std::size_t m_footnotes = 0, m_endnotes = 0;
    std::map<std::string, std::size_t, std::less<>> m_anchor_starts;
    std::map<std::string, std::string, std::less<>> m_anchors;
    std::vector<std::pair<std::size_t, std::string>> m_alt_chunks;
    int m_ruby_text = 0;  // w:rt elements open: their text waits for the base
    std::string m_ruby;
};

// The text of a whole part with RunText.
std::string collect_run_text(std::u32string_view chars, std::u32string_view prefix);

// Streams the file entry `reader` is at into `runs` until the part's end or until the text passes
// `limit`; each byte read is taken from `budget`. Answers whether the budget ended the reading
// before the part did. Fails with the ZIP reader's error or with invalid_utf8_text.
Result<bool> stream_run_text(ZipReader& reader, std::uint64_t& budget, RunText& runs, std::size_t limit);

// Text of more than `limit` bytes cut at a character start, then back to the last `marker` within it
// that starts past `content_from` (the byte where the first content begins: after a reader's
// first header line), followed by the notice. The cut never goes back past the first content:
// without such a marker it stays at the character start. `KeepTrailingMarker::Yes` keeps the cut
// whole when it already ends in the marker (the PDF reader's page gap).
enum class KeepTrailingMarker { No, Yes };
std::string cap_extracted_text(std::string text, std::string_view marker, std::size_t content_from,
                               KeepTrailingMarker keep = KeepTrailingMarker::No,
                               std::size_t limit = extracted_text_limit);

// Whether `chars` holds `needle` at `at`.
bool starts_at(std::u32string_view chars, std::size_t at, std::u32string_view needle);

}  // namespace orvane::memory
