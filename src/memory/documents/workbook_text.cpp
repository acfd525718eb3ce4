// The workbook reader: the sheets in the order xl/workbook.xml lists them (through its
// relationships), with their names, each read as a stream only as far as the capped text needs,
// and shared strings read on demand as far as the cells ask for them. A workbook of any row count
// thus gives its first rows.
#include "memory/documents/workbook_text.h"

#include "core/text/utf8.h"
#include "memory/documents/document_text.h"
#include "memory/documents/xml_tags.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace orvane::memory {

namespace {

constexpr std::size_t max_sheets = 255;
constexpr auto npos = std::u32string_view::npos;
constexpr std::string_view workbook_part = "xl/workbook.xml";
constexpr std::string_view workbook_relationships = "xl/_rels/workbook.xml.rels";
constexpr std::string_view default_shared_strings = "xl/sharedStrings.xml";
static_assert(max_scanned_bytes < UINT32_MAX, "shared strings end at 32-bit positions");

// Splits at every double quote; empty pieces count.
std::vector<std::u32string_view> quote_pieces(std::u32string_view tag)
{
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = tag.find(U'"'); at != npos; at = tag.find(U'"', start)) {
        pieces.push_back(tag.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(tag.substr(start));
    return pieces;
}

// An optional '+' and then only digits, fitting 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Whether `chars` holds `name` at `at` followed by '>' or white space (an element of exactly that
// name). False also when the character after the name has not been read yet: the scans below then
// run into the end of what was read and ask for more.
bool element_at(std::u32string_view chars, std::size_t at, std::u32string_view name)
{
    const std::size_t after = at + name.size();
    return starts_at(chars, at, name) && after < chars.size() && (chars[after] == U'>' || is_white_space(chars[after]));
}

// The scans below take `complete`: whether `chars` is the whole part. Where they run into its end
// while it is not, they answer nothing (std::nullopt), and the caller reads more and scans again
// from the same place; every other answer depends only on characters already read.

struct ElementText {
    std::optional<std::string> text;  // none: the start tag has no '>'
    std::size_t next = 0;             // where scanning goes on (after the close, or the part's end)
};

// The element text after the start tag that `name` opens at `at`, up to `close` or the end.
std::optional<ElementText> element_text(std::u32string_view chars, std::size_t at, std::u32string_view name,
                                        std::u32string_view close, bool complete)
{
    const std::size_t tag_end = chars.find(U'>', at + name.size());
    if (tag_end == npos)
        return complete ? std::optional(ElementText{std::nullopt, at + 1}) : std::nullopt;
    const std::size_t end = chars.find(close, tag_end + 1);
    if (end == npos && !complete)
        return std::nullopt;
    const std::size_t text_end = end == npos ? chars.size() : end;
    return ElementText{decode_xml_entities(to_utf8(chars.substr(tag_end + 1, text_end - tag_end - 1))),
                       end == npos ? chars.size() : end + close.size()};
}

// The text of the `<si>` item whose name starts at `at`.
std::optional<std::string> scan_shared_item(std::u32string_view chars, std::size_t at, bool complete)
{
    const std::size_t tag_end = chars.find(U'>', at + 3);
    if (tag_end == npos && !complete)
        return std::nullopt;
    std::string item;
    for (std::size_t j = tag_end == npos ? chars.size() : tag_end + 1; j < chars.size();) {
        if (starts_at(chars, j, U"</si>"))
            return item;
        std::size_t next = j + 1;
        if (element_at(chars, j, U"<rPh")) {
            // A phonetic reading (furigana) is no part of the cell's text.
            const std::size_t end = chars.find(U"</rPh>", j);
            if (end == npos && !complete)
                return std::nullopt;
            next = end == npos ? chars.size() : end + 6;
        } else if (element_at(chars, j, U"<t")) {
            const auto text = element_text(chars, j, U"<t", U"</t>", complete);
            if (!text)
                return std::nullopt;
            if (text->text) {
                item += *text->text;
                next = text->next;
            }
        }
        j = next;
    }
    if (!complete)
        return std::nullopt;
    return item;
}

// The empty fields written before a value to keep it in its column: far beyond the columns of any
// real sheet (16,384), and a bound on what one cell's reference can add.
constexpr std::uint64_t max_empty_fields = 16'384;

// The index from 0 of the column of a cell reference ("A1" 0, "C7" 2, "AA3" 26); none for a
// reference that does not start with letters.
std::optional<std::uint64_t> column_index(std::u32string_view reference)
{
    std::uint64_t column = 0;
    std::size_t letters = 0;
    for (const char32_t c : reference) {
        const bool upper = c >= U'A' && c <= U'Z';
        const bool lower = c >= U'a' && c <= U'z';
        if (!upper && !lower)
            break;
        if (++letters > 4)
            return std::nullopt;
        column = column * 26 + static_cast<std::uint64_t>((upper ? c - U'A' : c - U'a') + 1);
    }
    if (letters == 0)
        return std::nullopt;
    return column - 1;
}

// The text a cell writes, from its value: a shared string by index, or the value itself; trimmed.
using SharedLookup = std::function<std::optional<std::string_view>(std::uint64_t index)>;

// The line of the row whose content starts at `from`: each non-empty cell's text followed by a tab,
// after an empty field (a tab) for each column its reference skips, so each value stays in its
// column.
// `held_cut`: `chars` ends where the bound on a row's markup cut it, and a cell still open there
// writes what it holds.
std::optional<std::string> scan_row(std::u32string_view chars, std::size_t from, bool complete,
                                    const SharedLookup& shared, bool held_cut = false)
{
    std::string line;
    bool in_cell = false;
    bool shared_cell = false;
    std::string value;
    std::uint64_t fields = 0;  // the fields the line holds, each ended by its tab
    std::optional<std::uint64_t> column;  // the cell's own column, from its reference
    const auto write_cell = [&] {
        if (value.empty())
            return;
        std::string text;
        if (shared_cell) {
            const auto index = unsigned_number(trim_white_space(value));
            const auto found = index ? shared(*index) : std::nullopt;
            if (!found)
                return;
            text = std::string(trim_white_space(*found));
        } else {
            text = std::string(trim_white_space(value));
        }
        if (text.empty())
            return;
        // A value stays under its column's header: the empty cells before it are empty fields.
        if (column && *column > fields && *column - fields <= max_empty_fields) {
            line.append(static_cast<std::size_t>(*column - fields), '\t');
            fields = *column;
        }
        line += text + '\t';
        ++fields;
    };
    for (std::size_t j = from; j < chars.size();) {
        if (starts_at(chars, j, U"</row>"))
            return line;
        std::size_t next = j + 1;
        if (starts_at(chars, j, U"<c")) {
            const std::size_t tag_end = chars.find(U'>', j + 2);
            if (tag_end == npos && !complete)
                return std::nullopt;
            if (tag_end != npos) {
                const auto pieces = quote_pieces(chars.substr(j, tag_end - j + 1));
                shared_cell = false;
                column.reset();
                for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
                    const auto& piece = pieces[k];
                    if (piece.size() >= 3 && piece.ends_with(U"r=") && is_white_space(piece[piece.size() - 3]))
                        column = column_index(pieces[k + 1]);
                }
                // The t attribute may stand anywhere in the tag, first too ("<c t=" is the first piece).
                for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
                    const auto& piece = pieces[k];
                    const bool names_t = k > 0 ? piece.size() >= 2 && piece.ends_with(U"t=")
                                               : piece.size() >= 5 && piece.ends_with(U"t=") &&
                                                     is_white_space(piece[piece.size() - 3]);
                    if (names_t && pieces[k + 1] == U"s")
                        shared_cell = true;
                }
                value.clear();
                in_cell = true;
                next = tag_end + 1;
            }
        } else if (in_cell && starts_at(chars, j, U"</c>")) {
            write_cell();
            in_cell = false;
            next = j + 4;
        } else if (in_cell && element_at(chars, j, U"<rPh")) {
            const std::size_t end = chars.find(U"</rPh>", j);
            if (end == npos && !complete)
                return std::nullopt;
            next = end == npos ? chars.size() : end + 6;
        } else if (in_cell && (element_at(chars, j, U"<t") || element_at(chars, j, U"<v"))) {
            const bool inline_text = chars[j + 1] == U't';
            const auto text = inline_text ? element_text(chars, j, U"<t", U"</t>", complete)
                                          : element_text(chars, j, U"<v", U"</v>", complete);
            if (!text)
                return std::nullopt;
            if (text->text) {
                // An inline string of rich text holds a run per change of format: all of them are its text.
                if (inline_text)
                    value += *text->text;
                else
                    value = std::move(*text->text);
                next = text->next;
            }
        }
        j = next;
    }
    if (!complete)
        return std::nullopt;
    if (held_cut && in_cell)
        write_cell();
    return line;
}

// The rows of one sheet as its lines are written, with where each row with content ends.
struct SheetRows {
    std::string text;
    std::vector<std::size_t> row_ends;  // at each such row's line feed
    std::size_t content_start = std::string::npos;  // the first cell's text (leading empty rows trim away)
    std::size_t content_end = 0;                    // after the last cell's text (its tab trims away)
    bool cut = false;                               // reading stopped before the part's end

    void add(const std::string& line)
    {
        if (!line.empty()) {
            if (content_start == std::string::npos)
                content_start = text.size();
            text += line;
            content_end = text.size() - 1;
            row_ends.push_back(text.size());
        }
        text += '\n';
    }
    // The bytes the trimmed sheet text holds so far.
    std::size_t content_bytes() const { return content_start == std::string::npos ? 0 : content_end - content_start; }
};

// The rows of one worksheet part as it streams in, until its end or until its text passes `limit`
// bytes (then what follows cannot reach the capped text).
Result<> stream_rows(PartStream& part, const SharedLookup& shared, SheetRows& rows, std::size_t limit)
{
    std::size_t i = 0;  // where the search for the next row goes on, in the part
    for (;;) {
        if (rows.content_bytes() > limit) {
            rows.cut = true;
            return {};
        }
        const auto chars = part.chars();
        const std::size_t base = part.offset();
        const bool complete = part.ended();
        const std::size_t row = chars.find(U"<row", i - base);
        bool more = false;
        if (row == npos) {
            if (complete)
                return {};
            more = true;
            i = std::max(i, part.end() >= 3 ? part.end() - 3 : 0);  // a "<row" the chunk cut
        } else {
            const std::size_t tag_end = chars.find(U'>', row + 4);
            if (tag_end == npos) {
                // A start tag still open past the bound is passed over as one that never ends.
                const bool whole = complete || chars.size() - row > max_held_chars;
                more = !whole;
                i = base + row + (whole ? 1 : 0);
            } else if (chars[tag_end - 1] == U'/') {
                rows.add({});
                i = base + row + 1;
            } else if (auto line = scan_row(chars, tag_end + 1, complete, shared)) {
                rows.add(*line);
                i = base + row + 1;
            } else if (chars.size() - row > max_held_chars) {
                rows.add(scan_row(chars, tag_end + 1, true, shared, true).value());
                i = base + row + 1;
            } else {
                more = true;
                i = base + row;
            }
        }
        if (!more)
            continue;
        part.drop_before(i);
        // At least as much as is held, so a row longer than a chunk is scanned again only a few times.
        if (!TRY(part.read_more(part.chars().size())) && part.cut_short()) {
            rows.cut = true;
            return {};
        }
    }
}

// Shared strings read from their own pass over the archive, as far as the cells ask for them
// (writers number them in the order of first use, so the first rows need the first strings). A
// failure ends the list where it stands: a missing or unreadable list is no failure of the reader.
class SharedStrings {
public:
    SharedStrings(int fd, std::string part, std::uint64_t& budget) : m_fd(fd), m_part_name(std::move(part)), m_budget(budget) {}
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;

    std::optional<std::string_view> at(std::uint64_t index)
    {
        while (m_ends.size() <= index && !m_done)
            read_on();
        if (index >= m_ends.size())
            return std::nullopt;
        const auto k = static_cast<std::size_t>(index);
        const std::size_t start = k == 0 ? 0 : m_ends[k - 1];
        return std::string_view(m_texts).substr(start, m_ends[k] - start);
    }

private:
    void open()
    {
        auto reader = ZipReader::open_descriptor(m_fd, {.max_entries = max_document_entries,
                                                        .max_entry_bytes = std::numeric_limits<std::uint64_t>::max(),
                                                        .max_total_bytes = std::numeric_limits<std::uint64_t>::max()});
        if (!reader)
            return stop(reader.error());
        m_reader.emplace(std::move(*reader));
        for (;;) {
            auto entry = m_reader->next();
            if (!entry)
                return stop(entry.error());
            if (!*entry) {
                m_done = true;
                return;
            }
            if ((*entry)->kind == ZipEntryKind::File && (*entry)->name == m_part_name)
                break;
        }
        m_part.emplace(*m_reader, m_budget);
    }

    void stop(const Error& error)
    {
        spdlog::info("[documents] shared strings unreadable past {}: {} ({})", m_ends.size(), error.text, error.detail);
        m_done = true;
    }

    void add(const std::string& text)
    {
        m_texts += text;
        m_ends.push_back(static_cast<std::uint32_t>(m_texts.size()));
    }

    // Scans the next item, reading more of the part where it is needed.
    void read_on()
    {
        if (!m_part) {
            open();
            if (m_done)
                return;
        }
        for (;;) {
            const auto chars = m_part->chars();
            const std::size_t base = m_part->offset();
            const bool complete = m_part->ended();
            const std::size_t item = chars.find(U"<si", m_at - base);
            bool more = false;
            if (item == npos) {
                if (complete) {
                    m_done = true;
                    return;
                }
                more = true;
                m_at = std::max(m_at, m_part->end() >= 2 ? m_part->end() - 2 : 0);
            } else if (item + 3 >= chars.size() && !complete) {
                more = true;
                m_at = base + item;
            } else if (!element_at(chars, item, U"<si")) {
                m_at = base + item + 1;
            } else if (auto text = scan_shared_item(chars, item, complete)) {
                add(*text);
                m_at = base + item + 1;
                return;
            } else if (chars.size() - item > max_held_chars) {
                add(scan_shared_item(chars, item, true).value());
                m_at = base + item + 1;
                return;
            } else {
                more = true;
                m_at = base + item;
            }
            if (!more)
                continue;
            m_part->drop_before(m_at);
            auto read = m_part->read_more(m_part->chars().size());
            if (!read)
                return stop(read.error());
            if (!*read && m_part->cut_short()) {
                m_done = true;
                return;
            }
        }
    }

    int m_fd;
    std::string m_part_name;
    std::uint64_t& m_budget;
    std::optional<ZipReader> m_reader;
    std::optional<PartStream> m_part;
    // The items' texts one after another, and where each ends: a list of millions of short items
    // takes a few bytes per item.
    std::string m_texts;
    std::vector<std::uint32_t> m_ends;  // the texts are no longer than the markup budget
    std::size_t m_at = 0;
    bool m_done = false;
};

struct SheetPart {
    std::string part;
    std::string name;
    std::size_t number = 0;  // its place in the workbook's list, from 1
};

// The worksheets in the order the workbook lists them, each resolved through the workbook's
// relationships; a sheet of another kind (a chart sheet) holds no cells and is passed over, keeping
// its number. When that list cannot be read (a part missing or not UTF-8, a sheet whose
// relationship or part is missing, a part named twice, no sheet), xl/worksheets/sheet1.xml,
// sheet2.xml, … up to the first missing number, named by their sheetId.
std::vector<SheetPart> sheet_parts(const std::optional<std::string>& workbook, const std::vector<Relationship>& relationships,
                                   const std::set<std::string, std::less<>>& parts)
{
    const auto sheets = workbook ? read_sheet_names(*workbook) : std::vector<WorkbookSheet>{};
    if (workbook && !relationships.empty() && !sheets.empty()) {
        std::map<std::string_view, const Relationship*> by_id;
        for (const auto& relationship : relationships)
            by_id.emplace(relationship.id, &relationship);
        std::vector<SheetPart> listed;
        std::set<std::string_view> seen;
        bool readable = true;
        for (std::size_t n = 0; n < sheets.size() && n < max_sheets && readable; ++n) {
            const auto found = by_id.find(sheets[n].relationship);
            if (found == by_id.end()) {
                readable = false;
            } else if (found->second->type.ends_with("/worksheet")) {
                const auto& part = found->second->part;
                readable = parts.contains(part) && seen.insert(part).second;
                listed.push_back({part, sheets[n].name, n + 1});
            }
        }
        if (readable)
            return listed;
    }
    std::vector<SheetPart> numbered;
    for (std::size_t n = 1; n <= max_sheets; ++n) {
        auto part = fmt::format("xl/worksheets/sheet{}.xml", n);
        if (!parts.contains(part))
            break;
        const auto named = std::ranges::find(sheets, std::optional<std::uint64_t>(n), &WorkbookSheet::sheet_id);
        numbered.push_back({std::move(part), named == sheets.end() ? std::string() : named->name, n});
    }
    return numbered;
}

std::string sheet_header(const SheetPart& sheet)
{
    return sheet.name.empty() ? fmt::format("─── 第 {} 个工作表 ───\n", sheet.number)
                              : fmt::format("─── 表格: {} ───\n", sheet.name);
}

}  // namespace

std::vector<WorkbookSheet> read_sheet_names(std::string_view workbook)
{
    std::vector<WorkbookSheet> sheets;
    for (const auto tag : start_tags(workbook, "sheet")) {
        WorkbookSheet sheet;
        if (const auto id = attribute(tag, "sheetId"))
            sheet.sheet_id = unsigned_number(*id);
        sheet.name = attribute(tag, "name").value_or("");
        sheet.relationship = relationship_id(tag).value_or("");
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

std::vector<std::string> read_shared_strings(std::u32string_view chars)
{
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!element_at(chars, i, U"<si"))
            continue;
        strings.push_back(scan_shared_item(chars, i, true).value());  // a complete part always answers
    }
    return strings;
}

std::string collect_sheet_rows(std::u32string_view chars, const std::vector<std::string>* shared_strings)
{
    const SharedLookup shared = [&](std::uint64_t index) -> std::optional<std::string_view> {
        if (!shared_strings || index >= shared_strings->size())
            return std::nullopt;
        return (*shared_strings)[static_cast<std::size_t>(index)];
    };
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!starts_at(chars, i, U"<row"))
            continue;
        const std::size_t row_tag_end = chars.find(U'>', i + 4);
        if (row_tag_end == npos)
            continue;
        if (chars[row_tag_end - 1] != U'/')
            out += scan_row(chars, row_tag_end + 1, true, shared).value();  // a complete part always answers
        out += '\n';
    }
    return out;
}

std::string cap_at_row_ends(std::string text, const std::vector<std::size_t>& row_ends, std::size_t content_from,
                            std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;  // the byte after the limit continues a character: drop that character
    const auto last = std::ranges::upper_bound(row_ends, cut);
    if (last != row_ends.begin() && *std::prev(last) > content_from)
        cut = *std::prev(last);
    text.resize(cut);
    text += truncation_notice;
    return text;
}

Result<std::string> extract_xlsx_text(const std::filesystem::path& path, std::size_t limit)
{
    const auto file = TRY(open_document_file(path));
    const int fd = file.descriptor.get();

    // The first pass lists the parts and reads the two that tie the workbook together.
    std::set<std::string, std::less<>> parts;
    std::optional<std::string> workbook;
    std::optional<std::string> relationships_text;
    TRY(each_file_entry(fd, [&](ZipEntry& entry, ZipReader& reader) -> Result<bool> {
        if (!parts.insert(entry.name).second)
            return true;  // the first entry of a name is the part
        auto* wanted = entry.name == workbook_part            ? &workbook
                       : entry.name == workbook_relationships ? &relationships_text
                                                              : nullptr;
        if (!wanted)
            return true;
        auto content = small_part(reader);
        if (!content)
            return std::unexpected(document_zip_failure(content.error()));
        *wanted = std::move(*content);
        return true;
    }));
    const auto relationships = relationships_text ? read_relationships(*relationships_text, "xl") : std::vector<Relationship>{};
    const auto sheets = sheet_parts(workbook, relationships, parts);
    std::string shared_part(default_shared_strings);
    for (const auto& relationship : relationships)
        if (relationship.type.ends_with("/sharedStrings") && parts.contains(relationship.part)) {
            shared_part = relationship.part;
            break;
        }

    std::uint64_t budget = max_scanned_bytes;
    std::unique_ptr<SharedStrings> shared_strings;
    if (parts.contains(shared_part))
        shared_strings = std::make_unique<SharedStrings>(fd, shared_part, budget);
    const SharedLookup shared = [&](std::uint64_t index) -> std::optional<std::string_view> {
        return shared_strings ? shared_strings->at(index) : std::nullopt;
    };

    // The second pass reads the sheets in the archive's order, each no further than its own text
    // can reach into the capped text, and ends once the sheets in the workbook's order fill it.
    std::map<std::string_view, SheetRows> read;
    // Whether the sheets read so far, in the workbook's order, make a text past the cap.
    const auto filled = [&] {
        std::size_t bytes = 0;
        for (const auto& sheet : sheets) {
            const auto found = read.find(sheet.part);
            if (found == read.end())
                return false;
            bytes += sheet_header(sheet).size() + found->second.content_bytes() + 2;
            if (found->second.cut || bytes > limit)
                return true;
        }
        return false;
    };
    bool cut_short = false;
    if (!sheets.empty()) {
        std::set<std::string_view> wanted;
        for (const auto& sheet : sheets)
            wanted.insert(sheet.part);
        TRY(each_file_entry(fd, [&](ZipEntry& entry, ZipReader& reader) -> Result<bool> {
            const auto name = wanted.find(entry.name);
            if (name == wanted.end() || read.contains(*name))
                return true;
            auto& rows = read[*name];
            PartStream part(reader, budget);
            if (auto streamed = stream_rows(part, shared, rows, limit); !streamed) {
                if (streamed.error().text == invalid_utf8_text)
                    return fail(fmt::format("工作表 XML 读取失败: {}", invalid_utf8_text), std::string(*name));
                return fail(fmt::format("读取工作表失败: {}", zip_failure_reason(streamed.error())), streamed.error().detail);
            }
            cut_short = part.cut_short();
            return !cut_short && !filled();
        }));
    }

    std::string text;
    std::vector<std::size_t> row_ends;
    std::size_t first_row = 0;  // where the first sheet's rows begin, after its header line
    for (const auto& sheet : sheets) {
        const auto found = read.find(sheet.part);
        if (found == read.end())
            break;  // never reached: the text before it is already full
        const auto& rows = found->second;
        const bool first = &sheet == &sheets.front();
        text += sheet_header(sheet);
        if (first)
            first_row = text.size();
        if (rows.content_start != std::string::npos) {
            const std::size_t base = text.size();
            text.append(rows.text, rows.content_start, rows.content_end - rows.content_start);
            for (const auto end : rows.row_ends)
                row_ends.push_back(base + std::min(end, rows.content_end) - rows.content_start);
        }
        text += "\n\n";
        if (rows.cut || text.size() > limit)
            break;
    }
    if (trim_white_space(text).empty())
        return fail("XLSX 中未提取到文本内容");
    if (cut_short) {
        spdlog::info("[documents] {}: stopped after {} MiB of markup", path.string(), max_scanned_bytes >> 20);
        if (text.size() <= limit)
            return text + std::string(truncation_notice);
    }
    return cap_at_row_ends(std::move(text), row_ends, first_row, limit);
}

}  // namespace orvane::memory
