// The workbook reader: sheet names from xl/workbook.xml, shared strings, and the rows of
// xl/worksheets/sheet1.xml, sheet2.xml, … up to the first missing number.
#include "memory/documents/workbook_text.h"

#include "memory/documents/document_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::memory {

namespace {

constexpr std::size_t max_sheets = 255;
constexpr auto npos = std::u32string_view::npos;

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

// Whether `chars` holds `name` at `at` followed by '>' or white space (an element of exactly that name).
bool element_at(std::u32string_view chars, std::size_t at, std::u32string_view name)
{
    const std::size_t after = at + name.size();
    return starts_at(chars, at, name) && after < chars.size() && (chars[after] == U'>' || is_white_space(chars[after]));
}

// The element text after the start tag that `name` opens at `at`, up to `close` or the end; sets
// `next` to the position after the close (or the end). None when the start tag has no '>'.
std::optional<std::string> element_text(std::u32string_view chars, std::size_t at, std::u32string_view name,
                                        std::u32string_view close, std::size_t& next)
{
    const std::size_t tag_end = chars.find(U'>', at + name.size());
    if (tag_end == npos)
        return std::nullopt;
    const std::size_t end = chars.find(close, tag_end + 1);
    next = end == npos ? chars.size() : end + close.size();
    return decode_xml_entities(to_utf8(chars.substr(tag_end + 1, (end == npos ? chars.size() : end) - tag_end - 1)));
}

}  // namespace

SheetNames read_sheet_names(std::u32string_view workbook)
{
    SheetNames names;
    for (std::size_t i = 0; i < workbook.size(); ++i) {
        if (workbook[i] != U'<' || !starts_at(workbook, i + 1, U"sheet "))
            continue;
        const std::size_t tag_end = workbook.find(U'>', i);
        if (tag_end == npos)
            continue;
        const auto pieces = quote_pieces(workbook.substr(i, tag_end - i + 1));
        const auto key = pieces.size() > 1 ? unsigned_number(to_utf8(pieces[1])) : std::nullopt;
        if (!key)
            continue;
        names.emplace_back(*key, pieces.size() > 5 ? decode_xml_entities(to_utf8(pieces[5])) : std::string());
    }
    return names;
}

std::vector<std::string> read_shared_strings(std::u32string_view chars)
{
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!element_at(chars, i, U"<si"))
            continue;
        const std::size_t tag_end = chars.find(U'>', i + 3);
        std::string item;
        for (std::size_t j = tag_end == npos ? chars.size() : tag_end + 1; j < chars.size();) {
            if (starts_at(chars, j, U"</si>"))
                break;
            std::size_t next = j + 1;
            if (element_at(chars, j, U"<t"))
                if (auto text = element_text(chars, j, U"<t", U"</t>", next))
                    item += *text;
            j = next;
        }
        strings.push_back(std::move(item));
    }
    return strings;
}

std::string collect_sheet_rows(std::u32string_view chars, const std::vector<std::string>* shared_strings)
{
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!starts_at(chars, i, U"<row"))
            continue;
        const std::size_t row_tag_end = chars.find(U'>', i + 4);
        if (row_tag_end == npos)
            continue;
        if (chars[row_tag_end - 1] == U'/') {
            out += '\n';
            continue;
        }
        bool in_cell = false;
        bool shared_cell = false;
        std::string value;
        const auto write_cell = [&] {
            if (value.empty())
                return;
            std::string text;
            if (shared_cell) {
                const auto index = unsigned_number(trim_white_space(value));
                if (!index || !shared_strings || *index >= shared_strings->size())
                    return;
                text = std::string(trim_white_space((*shared_strings)[*index]));
            } else {
                text = std::string(trim_white_space(value));
            }
            if (!text.empty())
                out += text + '\t';
        };
        for (std::size_t j = row_tag_end + 1; j < chars.size();) {
            if (starts_at(chars, j, U"</row>"))
                break;
            std::size_t next = j + 1;
            if (starts_at(chars, j, U"<c")) {
                if (const std::size_t tag_end = chars.find(U'>', j + 2); tag_end != npos) {
                    const auto pieces = quote_pieces(chars.substr(j, tag_end - j + 1));
                    shared_cell = false;
                    for (std::size_t k = 1; k + 1 < pieces.size(); ++k)
                        if (pieces[k].size() >= 2 && pieces[k].ends_with(U"t=") && pieces[k + 1] == U"s")
                            shared_cell = true;
                    value.clear();
                    in_cell = true;
                    next = tag_end + 1;
                }
            } else if (in_cell && starts_at(chars, j, U"</c>")) {
                write_cell();
                in_cell = false;
                next = j + 4;
            } else if (in_cell && element_at(chars, j, U"<t")) {
                if (auto text = element_text(chars, j, U"<t", U"</t>", next))
                    value = std::move(*text);
            } else if (in_cell && element_at(chars, j, U"<v")) {
                if (auto text = element_text(chars, j, U"<v", U"</v>", next))
                    value = std::move(*text);
            }
            j = next;
        }
        out += '\n';
    }
    return out;
}

Result<std::string> extract_xlsx_text(const std::filesystem::path& path)
{
    const auto entries = TRY(open_document_archive(path, [](std::string_view name) {
        return name == "xl/workbook.xml" || name == "xl/sharedStrings.xml" ||
               (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml"));
    }));
    std::optional<SheetNames> sheet_names;
    if (const auto* workbook = find_entry(entries, "xl/workbook.xml"))
        if (auto chars = entry_chars(*workbook))
            sheet_names = read_sheet_names(*chars);
    std::optional<std::vector<std::string>> shared_strings;
    if (const auto* shared = find_entry(entries, "xl/sharedStrings.xml"))
        if (auto chars = entry_chars(*shared))
            shared_strings = read_shared_strings(*chars);

    std::string text;
    std::size_t first_row = 0;  // where the first sheet's rows begin, after its header line
    for (std::size_t n = 1; n <= max_sheets; ++n) {
        const auto* sheet = find_entry(entries, fmt::format("xl/worksheets/sheet{}.xml", n));
        if (!sheet)
            break;
        auto chars = entry_chars(*sheet);
        if (!chars)
            return fail(fmt::format("工作表 XML 读取失败: {}", chars.error().text));
        const std::string* name = nullptr;
        if (sheet_names)
            if (auto named = std::ranges::find(*sheet_names, n, &SheetNames::value_type::first); named != sheet_names->end())
                name = &named->second;
        text += name && !name->empty() ? fmt::format("─── 表格: {} ───\n", *name) : fmt::format("─── 第 {} 个工作表 ───\n", n);
        if (n == 1)
            first_row = text.size();
        text += trim_white_space(collect_sheet_rows(*chars, shared_strings ? &*shared_strings : nullptr));
        text += "\n\n";
    }
    if (trim_white_space(text).empty())
        return fail("XLSX 中未提取到文本内容");
    // Cut after the last whole line that fits (each row ends in one), never before the first row.
    return cap_extracted_text(std::move(text), "\n", first_row);
}

}  // namespace orvane::memory
