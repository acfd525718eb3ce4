#include "memory/documents/office_text.h"

#include "core/text/utf8.h"
#include "memory/documents/document_text.h"
#include "memory/documents/xml_tags.h"

#include <fmt/format.h>

#include <algorithm>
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
    if (!sequence.complete())
        return {0xfffd, 1};
    const auto lead = static_cast<unsigned char>(text[at]);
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
    return std::move(*file);
}

std::string zip_failure_reason(const Error& error)
{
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
    return {.max_entries = max_document_entries,
            .max_entry_bytes = std::numeric_limits<std::uint64_t>::max(),
            .max_total_bytes = std::numeric_limits<std::uint64_t>::max()};
}

Result<> each_file_entry(int fd, const std::function<Result<bool>(ZipEntry& entry, ZipReader& reader)>& each)
{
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
        if (bytes.size() + got > max_document_part_bytes)
            return std::optional<std::string>();
        bytes.append(buffer, got);
    }
    return is_utf8(bytes) ? std::optional(std::move(bytes)) : std::nullopt;
}

Result<bool> PartStream::read_more(std::size_t bytes)
{
    if (m_ended)
        return false;
    std::string chunk = std::move(m_pending);
    m_pending.clear();
    const std::size_t start = chunk.size();
    bytes = std::max<std::size_t>(bytes, 64 * 1024);
    if (bytes > m_budget)
        bytes = static_cast<std::size_t>(m_budget);
    chunk.resize(start + bytes);
    std::size_t filled = start;
    while (filled < chunk.size()) {
        const auto got = TRY(m_reader.read(std::span<char>(chunk.data() + filled, chunk.size() - filled)));
        if (got == 0) {
            m_ended = true;
            break;
        }
        filled += got;
    }
    chunk.resize(filled);
    m_budget -= filled - start;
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
    return filled > start || !m_ended;
}

void PartStream::drop_before(std::size_t position)
{
    if (position <= m_offset)
        return;
    const std::size_t count = std::min(position - m_offset, m_chars.size());
    m_chars.erase(0, count);
    m_offset += count;
}

const DocumentEntry* find_entry(const std::vector<DocumentEntry>& entries, std::string_view name)
{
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
    const bool character = value == 0x9 || value == 0xa || value == 0xd || (value >= 0x20 && value <= 0xd7ff) ||
                           (value >= 0xe000 && value <= 0xfffd) || (value >= 0x10000 && value <= 0x10ffff);
    if (!character)
        return std::nullopt;
    return std::pair{static_cast<char32_t>(value), at + 1};
}

}  // namespace

std::string decode_xml_entities(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> references[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#10;", '\n'}, {"&#13;", '\r'}};
    std::string out;
    out.reserve(text.size());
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
    return at <= chars.size() && chars.substr(at).starts_with(needle);
}

namespace {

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
    while (end < inside.size() && inside[end] != U'/' && !is_white_space(inside[end]))
        ++end;
    tag.name = inside.substr(0, end);
    return tag;
}

std::u32string_view local_name(std::u32string_view name)
{
    const auto colon = name.find(U':');
    return colon == std::u32string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

RunText::RunText(std::u32string_view prefix)
    : m_run(element_name(U"", prefix, U":t")),
      m_run_end(element_name(U"</", prefix, U":t>")),
      m_paragraph(element_name(U"", prefix, U":p")),
      m_tab(element_name(U"", prefix, U":tab")),
      m_break(element_name(U"", prefix, U":br")),
      m_tab_stops(element_name(U"", prefix, U":tabs")),
      m_tab_list(element_name(U"", prefix, U":tabLst")),
      m_word(prefix == U"w")
{
}

void RunText::append(std::string_view piece)
{
    if (piece.empty())
        return;
    m_after_inner = false;
    const auto kept = trim_white_space(piece);
    if (!kept.empty()) {
        const std::size_t from = m_text.size() + static_cast<std::size_t>(kept.data() - piece.data());
        if (m_content_start == std::string::npos)
            m_content_start = from;
        m_content_end = from + kept.size();
    }
    m_text += piece;
}

void RunText::end_line()
{
    m_text += '\n';
}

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
            if (!complete && chars.size() - open <= max_held_chars)
                return open;
            i = open + 1;  // a tag that never ends is passed over
            continue;
        }
        const Tag tag = read_tag(chars.substr(open + 1, close - open - 1));
        i = close + 1;

        if (local_name(tag.name) == U"Fallback") {
            if (tag.closing)
                m_fallbacks = std::max(0, m_fallbacks - 1);
            else if (!tag.empty)
                ++m_fallbacks;
            continue;
        }
        if (m_fallbacks > 0)
            continue;

        if (tag.name == m_run && !tag.closing && !tag.empty) {
            const std::size_t end = chars.find(m_run_end, close + 1);
            if (end == npos && !complete && chars.size() - close <= max_held_chars)
                return open;
            // A run without its end runs to the end of what is there; the rest of one longer than
            // the bound is passed over as text outside a run.
            const std::size_t text_end = end == npos ? chars.size() : end;
            std::string text = decode_xml_entities(to_utf8(chars.substr(close + 1, text_end - close - 1)));
            const bool preserve =
                !m_word || attribute(to_utf8(chars.substr(open + 1, close - open - 1)), "xml:space") == "preserve";
            append(preserve ? std::string_view(text) : trim_white_space(text));
            i = end == npos ? chars.size() : end + m_run_end.size();
            continue;
        }
        if (tag.name == m_paragraph) {
            if (tag.closing) {
                // The outer paragraph's line already ended with its inner paragraph when nothing came after.
                if (!(m_paragraphs <= 1 && m_after_inner))
                    end_line();
                m_after_inner = m_paragraphs > 1;
                m_paragraphs = std::max(0, m_paragraphs - 1);
                continue;
            }
            if (m_paragraphs > 0 && !m_text.empty() && m_text.back() != '\n')
                end_line();  // a text box's paragraph never joins its anchor's line
            if (tag.empty) {
                end_line();  // an empty paragraph
                m_after_inner = m_paragraphs > 0;
            } else {
                ++m_paragraphs;
                m_after_inner = false;
            }
            continue;
        }
        if (tag.name == m_tab_stops || tag.name == m_tab_list) {
            m_in_tab_stops = !tag.closing && !tag.empty;
            continue;
        }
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
    runs.scan(chars, 0, true);
    return runs.text();
}

Result<bool> stream_run_text(ZipReader& reader, std::uint64_t& budget, RunText& runs, std::size_t limit)
{
    PartStream part(reader, budget);
    std::size_t at = 0;  // where the scan goes on, in the part
    while (!runs.passes(limit)) {
        const bool complete = part.ended();
        at = part.offset() + runs.scan(part.chars(), at - part.offset(), complete);
        if (complete)
            break;
        part.drop_before(at);
        // At least as much as is held, so a run longer than a chunk is scanned again only a few times.
        TRY(part.read_more(part.chars().size()));
    }
    return part.cut_short();
}

std::string cap_extracted_text(std::string text, std::string_view marker, std::size_t content_from,
                               KeepTrailingMarker keep, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;  // the byte after the limit continues a character: drop that character
    text.resize(cut);
    if (!(keep == KeepTrailingMarker::Yes && text.ends_with(marker)))
        if (const auto at = text.rfind(marker); at != std::string::npos && at > content_from)
            text.resize(at);
    text += truncation_notice;
    return text;
}

}  // namespace orvane::memory
