/*
 * Turns the XML parts of Office archives into plain text while holding little of a part in memory.
 * open_document_file opens the file, each_file_entry and find_part walk its entries, and
 * small_part takes a part whole where PartStream takes it in pieces. stream_run_text joins
 * PartStream, which decodes bytes to code points, with RunText::scan, which consumes them tag by
 * tag and hands back the place of a tag or run whose end has not arrived. RunText keeps paragraph,
 * numbering, note and skip state between scans, so pieces must come in document order.
 * cap_extracted_text cuts a finished text to its limit.
 */
#include "memory/documents/office_text.h"

#include "core/text/utf8.h"
#include "memory/documents/document_text.h"
#include "memory/documents/word_extras.h"
#include "memory/documents/xml_tags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace orvane::memory {

namespace {

// The core reader's own words before its reason, which the document message replaces.
constexpr std::string_view zip_failure_prefix = "无法读取压缩包: ";

// The code point that starts at `at` of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at)
{
    const auto sequence = utf8_sequence_at(text, at);
    // A length of 1 for a malformed byte lets a caller's loop advance past it instead of standing
    // still.
    if (!sequence.complete())
        return {0xfffd, 1};
    const auto lead = static_cast<unsigned char>(text[at]);
    // The shift masks off the length bits of the lead byte. For E4 B8 AD (three bytes) the mask is
    // 0x0f: 0x4, then 0x138, then 0x4e2d.
    char32_t c = sequence.needed == 1 ? lead : lead & (0x7f >> sequence.needed);
    for (std::size_t k = 1; k < sequence.needed; ++k)
        c = c << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3f);
    return {c, sequence.needed};
}

// `open`, `prefix` and `rest` joined (appended one by one: g++ 12 warns falsely on `+` here).
std::u32string element_name(std::u32string_view open, std::u32string_view prefix, std::u32string_view rest)
{
    std::u32string name(open);
    name.append(prefix).append(rest);
    return name;
}

}  // namespace

Result<RegularFile> open_document_file(const std::filesystem::path& path)
{
    // Opened first, so that a missing or unreadable file is told apart from a damaged archive, and a
    // pipe is turned away instead of waiting for a writer. The file's size is no bound: pictures and
    // media are never unpacked, and what is read of the text parts is bounded by its own budget.
    auto file = open_regular_file(path, std::numeric_limits<std::uintmax_t>::max());
    if (!file)
        return fail(fmt::format("文件打开失败: {}", file_error_text(file.error())), path.string());
    // Office encrypts a protected document into a compound file: no ZIP, and no damage either.
    if (is_password_protected_office_file(file->descriptor.get()))
        return fail("文件受密码保护，无法读取", path.string());
    return std::move(*file);
}

std::string zip_failure_reason(const Error& error)
{
    // A view into error.text; it is copied into the returned string, so the result does not depend
    // on the error's lifetime.
    std::string_view reason = error.text;
    if (reason.starts_with(zip_failure_prefix))
        reason.remove_prefix(zip_failure_prefix.size());
    return std::string(reason);
}

Error document_zip_failure(const Error& error)
{
    return Error{fmt::format("ZIP 解析失败: {}", zip_failure_reason(error)), error.detail};
}

ZipLimits streaming_limits()
{
    // Only the number of entries is bounded here. The byte bounds are lifted because small_part
    // and PartStream limit what they read themselves; code that reads an entry another way needs a
    // bound of its own.
    return {.max_entries = max_document_entries,
            .max_entry_bytes = std::numeric_limits<std::uint64_t>::max(),
            .max_total_bytes = std::numeric_limits<std::uint64_t>::max()};
}

Result<> each_file_entry(int fd, const std::function<Result<bool>(ZipEntry& entry, ZipReader& reader)>& each)
{
    // Failures of the archive are reworded for the user, while an error from `each` passes through
    // as it is. Both the end of the archive and a false from `each` count as success.
    auto reader = ZipReader::open_descriptor(fd, streaming_limits());
    if (!reader)
        return std::unexpected(document_zip_failure(reader.error()));
    for (;;) {
        auto entry = reader->next();
        if (!entry)
            return std::unexpected(document_zip_failure(entry.error()));
        if (!*entry)
            return {};
        if ((*entry)->kind == ZipEntryKind::File && !TRY(each(**entry, *reader)))
            return {};
    }
}

Result<bool> find_part(ZipReader& reader, std::string_view name)
{
    // The search runs forward from the reader's present entry, so parts must be asked for in
    // archive order. On true the reader stands on the found entry, ready for small_part or a
    // PartStream.
    for (;;) {
        const auto entry = TRY(reader.next());
        if (!entry)
            return false;
        if (entry->kind == ZipEntryKind::File && entry->name == name)
            return true;
    }
}

Result<std::optional<std::string>> small_part(ZipReader& reader)
{
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const auto got = TRY(reader.read(buffer));
        if (got == 0)
            break;
        // Tested before the append, so `bytes` never outgrows the bound; a part of exactly that
        // size is accepted. An oversized part gives an empty optional, not an error, so the caller
        // can go on without it.
        if (bytes.size() + got > max_document_part_bytes)
            return std::optional<std::string>();
        bytes.append(buffer, got);
    }
    // Checked once the part is whole, since a buffer's end may split a character.
    return is_utf8(bytes) ? std::optional(std::move(bytes)) : std::nullopt;
}

Result<bool> PartStream::read_more(std::size_t bytes)
{
    if (m_ended)
        return false;
    // The bytes of a character the last chunk split come first, so that it decodes in one piece
    // with the bytes read now.
    std::string chunk = std::move(m_pending);
    m_pending.clear();
    const std::size_t start = chunk.size();
    // A read takes at least 64 KiB, so small requests do not cost many rounds, but no more than
    // the budget has left.
    bytes = std::max<std::size_t>(bytes, 64 * 1024);
    if (bytes > m_budget)
        bytes = static_cast<std::size_t>(m_budget);
    chunk.resize(start + bytes);
    std::size_t filled = start;
    // One read may give fewer bytes than asked for; a zero marks the end of the part.
    while (filled < chunk.size()) {
        const auto got = TRY(m_reader.read(std::span<char>(chunk.data() + filled, chunk.size() - filled)));
        if (got == 0) {
            m_ended = true;
            break;
        }
        filled += got;
    }
    chunk.resize(filled);
    // Bytes carried over from the last chunk were paid for when they were read, so they are left
    // out of the charge.
    m_budget -= filled - start;
    // Spending the budget ends the stream as well. A part whose last byte uses it up exactly
    // counts as cut short too, because no read has seen its end.
    if (!m_ended && m_budget == 0) {
        m_ended = true;
        m_cut_short = true;
    }
    std::size_t at = 0;
    while (at < chunk.size()) {
        const auto sequence = utf8_sequence_at(chunk, at);
        if (!sequence.complete()) {
            // A character the chunk's end cut waits for the rest; anything else is no UTF-8.
            if (!m_ended && sequence.needed > 0 && at + sequence.valid == chunk.size()) {
                m_pending = chunk.substr(at);
                break;
            }
            return fail(std::string(invalid_utf8_text));
        }
        m_chars.push_back(code_point_at(chunk, at).first);
        at += sequence.needed;
    }
    // False means this call took no bytes and the stream is over.
    return filled > start || !m_ended;
}

void PartStream::drop_before(std::size_t position)
{
    if (position <= m_offset)
        return;
    // `position` counts characters from the start of the part, and m_offset is how many have been
    // dropped so far. With offset 100, 50 characters held and position 120, 20 go and the offset
    // becomes 120. A position past the end drops what is held and no more.
    const std::size_t count = std::min(position - m_offset, m_chars.size());
    m_chars.erase(0, count);
    m_offset += count;
}

const DocumentEntry* find_entry(const std::vector<DocumentEntry>& entries, std::string_view name)
{
    // The first entry wins when names repeat. The pointer leads into `entries` and dies with the
    // vector or when it reallocates.
    const auto found = std::ranges::find(entries, name, &DocumentEntry::name);
    return found == entries.end() ? nullptr : &*found;
}

std::string to_utf8(std::u32string_view chars)
{
    std::string out;
    out.reserve(chars.size());
    for (const char32_t c : chars) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The shift binds tighter than the "or": U+00E9 gives 0xc0 | 3 = 0xc3, then 0x80 |
            // 0x29 = 0xa9.
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

Chars to_chars(std::string_view text)
{
    Chars chars;
    // Each code point takes at least one byte, so the byte count is enough room.
    chars.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = code_point_at(text, at);
        chars.push_back(c);
        at += length;
    }
    return chars;
}

namespace {

// The character of a numeric reference "&#N;" or "&#xH;" at the start of `text` and the
// reference's length; none for another text or a value that is no XML character.
std::optional<std::pair<char32_t, std::size_t>> numeric_reference(std::string_view text)
{
    if (!text.starts_with("&#"))
        return std::nullopt;
    const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    std::size_t at = hex ? 3 : 2;
    const std::size_t digits_from = at;
    std::uint32_t value = 0;
    // Eight digits at most keep the value within 32 bits (ffffffff at the top). A longer reference
    // then has a digit where ";" is expected and is refused below.
    for (; at < text.size() && at - digits_from < 8; ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (at == digits_from || at >= text.size() || text[at] != ';')
        return std::nullopt;
    // Zero, most control characters, the surrogates, U+FFFE and U+FFFF are refused, so to_utf8 is
    // never handed a surrogate from here. The caller leaves such a reference as written.
    const bool character = value == 0x9 || value == 0xa || value == 0xd || (value >= 0x20 && value <= 0xd7ff) ||
                           (value >= 0xe000 && value <= 0xfffd) || (value >= 0x10000 && value <= 0x10ffff);
    if (!character)
        return std::nullopt;
    // "&#20013;" gives U+4E2D and the length 8, the semicolon included.
    return std::pair{static_cast<char32_t>(value), at + 1};
}

}  // namespace

std::string decode_xml_entities(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> references[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#10;", '\n'}, {"&#13;", '\r'}};
    std::string out;
    out.reserve(text.size());
    // One pass, and what was decoded is not looked at again: "&amp;lt;" becomes "&lt;", not "<".
    // An unknown reference is copied byte by byte as it stands.
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '&')
            for (const auto& [reference, character] : references)
                if (text.substr(at).starts_with(reference)) {
                    out += character;
                    at += reference.size();
                    replaced = true;
                    break;
                }
        // Writers such as openpyxl store every character beyond ASCII as a numeric reference.
        if (!replaced)
            if (const auto reference = numeric_reference(text.substr(at))) {
                const char32_t character = reference->first;
                out += to_utf8(std::u32string_view(&character, 1));
                at += reference->second;
                replaced = true;
            }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

bool starts_at(std::u32string_view chars, std::size_t at, std::u32string_view needle)
{
    // substr throws for a start beyond the end, hence the comparison first; `at` equal to the size
    // is allowed and leaves an empty rest.
    return at <= chars.size() && chars.substr(at).starts_with(needle);
}

namespace {

// The name is a view into the scanned characters, so a Tag must not outlive them.
struct Tag {
    std::u32string_view name;  // with its prefix
    bool closing = false;      // </name>
    bool empty = false;        // <name/>
};

// The tag between '<' and '>' (exclusive).
Tag read_tag(std::u32string_view inside)
{
    Tag tag;
    if (inside.starts_with(U'/')) {
        tag.closing = true;
        inside.remove_prefix(1);
    }
    tag.empty = inside.ends_with(U'/');
    std::size_t end = 0;
    // The name ends at white space or a slash: "w:t xml:space=..." gives "w:t", and "w:br/" gives
    // "w:br". For a closing tag the leading slash is removed beforehand, or the name would be
    // empty.
    while (end < inside.size() && inside[end] != U'/' && !is_white_space(inside[end]))
        ++end;
    tag.name = inside.substr(0, end);
    return tag;
}

std::u32string_view local_name(std::u32string_view name)
{
    // Lets a tag match whatever prefix the document binds: "mc:Fallback" gives "Fallback".
    const auto colon = name.find(U':');
    return colon == std::u32string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

// The names are built once because scan compares them with every tag. Only m_run_end holds the
// brackets, as it is searched for in the raw characters rather than compared with a parsed name.
// The prefix "w" also turns on the Word rules; any other gets the slide rules.
RunText::RunText(std::u32string_view prefix)
    : m_run(element_name(U"", prefix, U":t")),
      m_run_end(element_name(U"</", prefix, U":t>")),
      m_paragraph(element_name(U"", prefix, U":p")),
      m_tab(element_name(U"", prefix, U":tab")),
      m_break(element_name(U"", prefix, U":br")),
      m_tab_stops(element_name(U"", prefix, U":tabs")),
      m_tab_list(element_name(U"", prefix, U":tabLst")),
      m_properties(element_name(U"", prefix, U":pPr")),
      m_word(prefix == U"w")
{
}

void RunText::set_note_formats(std::string footnotes, std::string endnotes)
{
    // Marks are formatted as references are met, so the formats must be set before the first scan.
    m_footnote_format = std::move(footnotes);
    m_endnote_format = std::move(endnotes);
}

void RunText::write(std::string_view piece)
{
    if (piece.empty())
        return;
    // Text after an inner paragraph reopens the outer one's line, which then needs its own line
    // end.
    m_after_inner = false;
    const auto kept = trim_white_space(piece);
    if (!kept.empty()) {
        // Content bounds are byte offsets in m_text, so they are taken before the piece is added.
        // With 10 bytes there and the piece "  ab ", the content runs from 12 to 14.
        const std::size_t from = m_text.size() + static_cast<std::size_t>(kept.data() - piece.data());
        if (m_content_start == std::string::npos)
            m_content_start = from;
        m_content_end = from + kept.size();
    }
    m_text += piece;
}

void RunText::append(std::string_view piece)
{
    if (piece.empty())
        return;
    // Text inside w:rt is set aside and comes out after its base, at the end of w:rubyBase.
    if (m_ruby_text > 0) {
        m_ruby += piece;
        return;
    }
    if (!m_word && !m_properties_seen && m_paragraphs > 0)
        paragraph_properties_end();  // a slide paragraph without properties: no number
    // The label waits for the first text of its paragraph, so a numbered paragraph without text
    // shows no number.
    if (!m_label.empty()) {
        const std::string label = std::move(m_label);
        m_label.clear();
        write(label);
    }
    write(piece);
}

void RunText::end_line()
{
    // The line break bypasses write, so it neither moves the content bounds nor clears
    // m_after_inner.
    m_label.clear();
    m_text += '\n';
}

void RunText::paragraph_start()
{
    // Clears what belongs to one paragraph. The slide counts and the numbering stay, since lists
    // run on across paragraphs.
    m_properties_depth = 0;
    m_properties_seen = false;
    m_num_id.clear();
    m_level.reset();
    m_style.clear();
    m_bullet.clear();
    m_auto_type.clear();
    m_auto_start = 1;
    m_label.clear();
}

void RunText::paragraph_properties_end()
{
    // Set first, because the callers test it to make one label per paragraph; a second pass would
    // count a slide's paragraph twice.
    m_properties_seen = true;
    if (m_word) {
        if (m_numbering)
            m_label = m_numbering->next_label(m_num_id, m_level, m_style);
        return;
    }
    // A slide's numbers count on through the paragraphs of one level of a text body; a paragraph
    // of that level without them, or one of a level above, ends the count.
    const auto level = static_cast<std::size_t>(std::clamp(m_level.value_or(0), 0, 8));
    // Resizing drops the counts of deeper levels, so a sublist under the next item starts afresh,
    // and adds empty ones for levels not yet seen.
    m_slide_counts.resize(level + 1);
    auto& count = m_slide_counts[level];
    if (m_auto_type.empty()) {
        count = {};
        if (!m_bullet.empty())
            m_label = std::string(4 * level, ' ') + m_bullet + " ";
        return;
    }
    // With a start of 3 the first paragraph gets 3 and the next of the same type 4; another type
    // begins again at its own start.
    count.value = count.type == m_auto_type ? count.value + 1 : m_auto_start;
    count.type = m_auto_type;
    m_label = std::string(4 * level, ' ') + slide_number_label(count.value, m_auto_type) + " ";
}

void RunText::slide_tag(std::u32string_view name, std::u32string_view inside, bool closing, bool empty)
{
    // Cleared at both the start and the end of a text body, so numbers do not run from one shape
    // into the next.
    if (local_name(name) == U"txBody") {
        m_slide_counts.clear();
        return;
    }
    if (name == m_properties) {
        if (closing || empty) {
            // A self-closing tag carries the level and ends the properties in one step. Otherwise
            // the opening tag gives the level, the children the bullet, and the closing tag makes
            // the label.
            if (empty) {
                const auto tag = to_utf8(inside);
                m_level = attribute(tag, "lvl") ? std::optional(std::atoi(attribute(tag, "lvl")->c_str())) : std::nullopt;
            }
            if (!m_properties_seen && m_paragraphs > 0)
                paragraph_properties_end();
        } else {
            const auto tag = to_utf8(inside);
            if (const auto level = attribute(tag, "lvl"))
                m_level = std::atoi(level->c_str());
        }
        return;
    }
    // Bullets count until the paragraph's properties end. Those met outside a paragraph, as in a
    // list style, are wiped by the next paragraph_start.
    if (closing || m_properties_seen)
        return;
    if (name == U"a:buAutoNum") {
        const auto tag = to_utf8(inside);
        // Each kind of bullet clears the other, so the last one named decides. A start below 1 or
        // one that is no number becomes 1.
        m_auto_type = attribute(tag, "type").value_or("arabicPeriod");
        m_auto_start = std::max(1, std::atoi(attribute(tag, "startAt").value_or("1").c_str()));
        m_bullet.clear();
    } else if (name == U"a:buChar") {
        m_bullet = attribute(to_utf8(inside), "char").value_or("");
        m_auto_type.clear();
    } else if (name == U"a:buNone") {
        m_bullet.clear();
        m_auto_type.clear();
    }
}

void RunText::word_tag(std::u32string_view name, std::u32string_view inside, bool closing, bool empty)
{
    if (name == m_properties) {
        if (closing) {
            // Only the outermost closing tag makes the label: a pPr nested in a tracked change
            // takes the depth from 1 to 2 and back, and the outer end then brings it to 0.
            if (--m_properties_depth == 0 && !m_properties_seen)
                paragraph_properties_end();
        } else if (!empty) {
            ++m_properties_depth;
        }
        return;
    }
    if (name == U"w:rt") {
        if (!empty)
            m_ruby_text += closing ? (m_ruby_text > 0 ? -1 : 0) : 1;
        return;
    }
    if (name == U"w:rubyBase") {
        // The gloss stands before its base in the file and is written after it, in brackets: base
        // 漢字 with gloss かんじ reads "漢字(かんじ)".
        if (closing && !m_ruby.empty()) {
            const std::string gloss(trim_white_space(m_ruby));
            m_ruby.clear();
            if (!gloss.empty())
                append("(" + gloss + ")");
        }
        return;
    }
    if (closing)
        return;
    // The paragraph's own properties; those of a tracked change's old form are one pPr deeper.
    if (m_properties_depth == 1) {
        if (name == U"w:numId")
            m_num_id = attribute(to_utf8(inside), "w:val").value_or("");
        else if (name == U"w:ilvl")
            m_level = std::atoi(attribute(to_utf8(inside), "w:val").value_or("0").c_str());
        else if (name == U"w:pStyle")
            m_style = attribute(to_utf8(inside), "w:val").value_or("");
        return;
    }
    if (name == U"w:footnoteReference" || name == U"w:endnoteReference") {
        const auto tag = to_utf8(inside);
        const bool footnote = name == U"w:footnoteReference";
        NoteReference reference{footnote ? NoteReference::Kind::Footnote : NoteReference::Kind::Endnote,
                                attribute(tag, "w:id").value_or(""), {}};
        const auto custom = attribute(tag, "w:customMarkFollows");
        // A custom mark takes no number: after note 1 and a custom one, the next automatic
        // footnote is 2.
        if (custom && (*custom == "1" || *custom == "true" || *custom == "on")) {
            reference.mark = "*";  // the mark is the run's own text, which follows
        } else {
            reference.mark = format_list_number(static_cast<int>(footnote ? ++m_footnotes : ++m_endnotes),
                                                footnote ? m_footnote_format : m_endnote_format);
            append("[" + reference.mark + "]");
        }
        m_references.push_back(std::move(reference));
    } else if (name == U"w:commentReference") {
        m_references.push_back({NoteReference::Kind::Comment, attribute(to_utf8(inside), "w:id").value_or(""), {}});
    } else if (name == U"w:commentRangeStart") {
        // Remembers the byte offset in the text where the commented range begins, until the
        // matching end turns it into a quote.
        m_anchor_starts[attribute(to_utf8(inside), "w:id").value_or("")] = m_text.size();
    } else if (name == U"w:commentRangeEnd") {
        const auto id = attribute(to_utf8(inside), "w:id").value_or("");
        // An end without a known start is ignored, and the comparison keeps substr within the
        // text.
        if (const auto start = m_anchor_starts.find(id); start != m_anchor_starts.end() && start->second <= m_text.size()) {
            constexpr std::size_t max_anchor_bytes = 200;
            const auto anchored = trim_white_space(std::string_view(m_text).substr(start->second));
            std::string kept(utf8_cut(anchored, max_anchor_bytes));
            if (kept.size() < anchored.size())
                kept += "…";
            m_anchors[id] = std::move(kept);
        }
    } else if (name == U"w:altChunk") {
        if (const auto id = relationship_id(to_utf8(inside))) {
            // The imported part belongs at this byte offset. Ending an open line first makes it
            // begin on a line of its own.
            if (!m_text.empty() && m_text.back() != '\n')
                end_line();
            m_alt_chunks.emplace_back(m_text.size(), *id);
        }
    }
}

// Returns the index where the next scan must begin. When the end of a tag, run or formula is still
// to come, that is its "<", handed back before any state changes, so scanning it again adds
// nothing twice. With `complete` set nothing is held back.
std::size_t RunText::scan(std::u32string_view chars, std::size_t from, bool complete)
{
    constexpr auto npos = std::u32string_view::npos;
    std::size_t i = from;
    while (i < chars.size()) {
        const std::size_t open = chars.find(U'<', i);
        if (open == npos)
            return chars.size();  // text outside a run adds nothing
        const std::size_t close = chars.find(U'>', open + 1);
        if (close == npos) {
            // The bound keeps a tag that never closes from making the caller hold the whole part.
            if (!complete && chars.size() - open <= max_held_chars)
                return open;
            i = open + 1;  // a tag that never ends is passed over
            continue;
        }
        const std::u32string_view inside = chars.substr(open + 1, close - open - 1);
        const Tag tag = read_tag(inside);
        i = close + 1;

        // A Fallback repeats its Choice for older programs, and moveFrom holds text that also
        // stands at its new place; reading them would give the text twice. The depth copes with
        // nesting, and nothing inside touches the paragraph state.
        if (local_name(tag.name) == U"Fallback" || (m_word && tag.name == U"w:moveFrom")) {
            if (tag.closing)
                m_skipped = std::max(0, m_skipped - 1);
            else if (!tag.empty)
                ++m_skipped;
            continue;
        }
        if (m_skipped > 0)
            continue;

        if (tag.name == m_run && !tag.closing && !tag.empty) {
            const std::size_t end = chars.find(m_run_end, close + 1);
            if (end == npos && !complete && chars.size() - close <= max_held_chars)
                return open;
            // A run without its end runs to the end of what is there; the rest of one longer than
            // the bound is passed over as text outside a run.
            const std::size_t text_end = end == npos ? chars.size() : end;
            std::string text = decode_xml_entities(to_utf8(chars.substr(close + 1, text_end - close - 1)));
            // Word ignores white space at the edges of a run unless xml:space="preserve" is set,
            // so " a " without it adds "a". Slide runs keep theirs.
            const bool preserve = !m_word || attribute(to_utf8(inside), "xml:space") == "preserve";
            append(preserve ? std::string_view(text) : trim_white_space(text));
            i = end == npos ? chars.size() : end + m_run_end.size();
            continue;
        }
        // linear_math needs the formula whole, tags included, so it is taken up to its end here
        // rather than tag by tag.
        if (m_word && tag.name == U"m:oMath" && !tag.closing && !tag.empty) {
            static constexpr std::u32string_view math_end = U"</m:oMath>";
            const std::size_t end = chars.find(math_end, close + 1);
            if (end == npos && !complete && chars.size() - close <= max_held_chars)
                return open;
            const std::size_t content_end = end == npos ? chars.size() : end;
            append(linear_math(chars.substr(close + 1, content_end - close - 1)));
            i = end == npos ? chars.size() : end + math_end.size();
            continue;
        }
        if (tag.name == m_paragraph) {
            if (tag.closing) {
                if (!m_word && !m_properties_seen)
                    paragraph_properties_end();  // the count goes on or ends with an empty paragraph too
                // The outer paragraph's line already ended with its inner paragraph when nothing came after.
                if (!(m_paragraphs <= 1 && m_after_inner))
                    end_line();
                // Looks at the depth before it is lowered: true when the paragraph just closed lay
                // inside another.
                m_after_inner = m_paragraphs > 1;
                m_paragraphs = std::max(0, m_paragraphs - 1);
                m_label.clear();
                continue;
            }
            if (m_paragraphs > 0 && !m_text.empty() && m_text.back() != '\n')
                end_line();  // a text box's paragraph never joins its anchor's line
            paragraph_start();
            if (tag.empty) {
                end_line();  // an empty paragraph
                m_after_inner = m_paragraphs > 0;
            } else {
                ++m_paragraphs;
                m_after_inner = false;
            }
            continue;
        }
        // Inside these lists the tab element defines a tab stop and is no character of the text.
        if (tag.name == m_tab_stops || tag.name == m_tab_list) {
            m_in_tab_stops = !tag.closing && !tag.empty;
            continue;
        }
        if (m_word)
            word_tag(tag.name, inside, tag.closing, tag.empty);
        else
            slide_tag(tag.name, inside, tag.closing, tag.empty);
        // Keeps a break written as a start and an end tag from counting twice.
        if (tag.closing)
            continue;
        if (tag.name == m_tab && !m_in_tab_stops)
            append("\t");
        else if (tag.name == m_break || (m_word && tag.name == U"w:cr"))
            append("\n");
        else if (m_word && tag.name == U"w:noBreakHyphen")
            append("-");
    }
    return chars.size();
}

std::string collect_run_text(std::u32string_view chars, std::u32string_view prefix)
{
    RunText runs(prefix);
    // The characters are the whole input, so `complete` is true and an unfinished run is taken as
    // it stands.
    runs.scan(chars, 0, true);
    return runs.text();
}

Result<bool> stream_run_text(ZipReader& reader, std::uint64_t& budget, RunText& runs, std::size_t limit)
{
    PartStream part(reader, budget);
    std::size_t at = 0;  // where the scan goes on, in the part
    while (!runs.passes(limit)) {
        // Read before the scan, so that after the last chunk one more scan runs with `complete`
        // set and takes what was held back. The first round scans an empty buffer and then reads.
        const bool complete = part.ended();
        // `at` counts from the start of the part, while scan works on the held characters; the
        // offset converts between the two.
        at = part.offset() + runs.scan(part.chars(), at - part.offset(), complete);
        if (complete)
            break;
        // Dropping before reading leaves only the unfinished tail in memory beside the new chunk.
        part.drop_before(at);
        // At least as much as is held, so a run longer than a chunk is scanned again only a few times.
        TRY(part.read_more(part.chars().size()));
    }
    // True when the byte budget ran out; stopping at `limit` alone does not set it.
    return part.cut_short();
}

std::string cap_extracted_text(std::string text, std::string_view marker, std::size_t content_from,
                               KeepTrailingMarker keep, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    // With a limit of 8000 and a three-byte character at 7999 to 8001, byte 8000 is a
    // continuation, so the cut moves to 7999. The index is valid because the text is longer than
    // the limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;  // the byte after the limit continues a character: drop that character
    text.resize(cut);
    // Drops the last block, which the cut may have left incomplete, from its marker on. A marker
    // at or before content_from stays, so the text is not emptied down to its start. With Yes, a
    // text that ends in the marker keeps it.
    if (!(keep == KeepTrailingMarker::Yes && text.ends_with(marker)))
        if (const auto at = text.rfind(marker); at != std::string::npos && at > content_from)
            text.resize(at);
    // The notice comes on top of the limit, so the result may be longer than `limit` by its
    // length.
    text += truncation_notice;
    return text;
}

}  // namespace orvane::memory
