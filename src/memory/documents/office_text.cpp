#include "memory/documents/office_text.h"

#include "core/text/utf8.h"
#include "memory/documents/document_text.h"

#include <fmt/format.h>

#include <algorithm>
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
    // pipe is turned away instead of waiting for a writer.
    auto file = open_regular_file(path, max_document_file_bytes);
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

Result<std::vector<DocumentEntry>> open_document_archive(const std::filesystem::path& path,
                                                          const std::function<bool(std::string_view)>& wanted)
{
    const auto file = TRY(open_document_file(path));
    const ZipLimits limits{.max_entries = max_document_entries,
                           .max_entry_bytes = max_document_part_bytes,
                           .max_total_bytes = max_document_parts_bytes};
    auto entries = read_zip_descriptor(file.descriptor.get(), limits, wanted);
    if (!entries)
        return std::unexpected(document_zip_failure(entries.error()));
    std::vector<DocumentEntry> files;
    for (auto& entry : *entries)
        if (entry.kind == ZipEntryKind::File)
            files.push_back({std::move(entry.name), std::move(entry.bytes)});
    return files;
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

Result<Chars> entry_chars(const DocumentEntry& entry)
{
    const std::string_view text = entry.bytes;
    if (!is_utf8(text))
        return fail("stream did not contain valid UTF-8", entry.name);
    Chars chars;
    chars.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = code_point_at(text, at);
        chars.push_back(c);
        at += length;
    }
    return chars;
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

std::string collect_run_text(std::u32string_view chars, std::u32string_view prefix)
{
    const std::u32string paragraph_end = element_name(U"</", prefix, U":p>");
    const std::u32string run_start = element_name(U"<", prefix, U":t");
    const std::u32string run_end = element_name(U"</", prefix, U":t>");
    std::string out;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (starts_at(chars, i, paragraph_end)) {
            out += '\n';
            i += paragraph_end.size();
            continue;
        }
        const std::size_t after_name = i + run_start.size();
        if (starts_at(chars, i, run_start) && after_name < chars.size() &&
            (chars[after_name] == U'>' || chars[after_name] == U'/' || is_white_space(chars[after_name]))) {
            const std::size_t tag_end = chars.find(U'>', after_name);
            if (tag_end == std::u32string_view::npos) {
                ++i;
                continue;
            }
            if (chars[tag_end - 1] == U'/') {  // an empty element
                i = tag_end + 1;
                continue;
            }
            const std::size_t close = chars.find(run_end, tag_end + 1);
            const std::size_t text_end = close == std::u32string_view::npos ? chars.size() : close;
            const std::string text(trim_white_space(decode_xml_entities(to_utf8(chars.substr(tag_end + 1, text_end - tag_end - 1)))));
            out += text;
            i = close == std::u32string_view::npos ? chars.size() : close + run_end.size();
            continue;
        }
        ++i;
    }
    return out;
}

std::string cap_extracted_text(std::string text, std::string_view marker, std::size_t content_from,
                               KeepTrailingMarker keep)
{
    if (text.size() <= extracted_text_limit)
        return text;
    std::size_t cut = extracted_text_limit;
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
