// A line scanner that knows just enough TOML to find statements: where each one starts and ends
// (strings, multi-line strings, arrays and inline tables may run over several lines), whether it
// is a table header, and its dotted key. Nothing is re-serialised, so comments, order and layout
// of the user's file survive.
#include "tools/config/config_toml.h"

#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/config_writer.h"
#include "tools/config/switch_record.h"
#include "tools/config/toml_check.h"

#include "core/json.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace orvane::tools {

namespace {

enum class Kind { Other, Header, ArrayHeader, KeyValue };

struct Statement {
    Kind kind = Kind::Other;
    std::vector<std::string> key;  // the header's name or the dotted key, segments unquoted
    std::size_t begin = 0;         // first byte of its first line
    std::size_t end = 0;           // past the last line's line break (or the end of the text)
    std::size_t indent = 0;        // blanks before the statement on its first line
    std::size_t tail = 0;          // where a key/value's trailing comment begins (with its blanks), else
                                   // where its last line's break does
    std::size_t line_end = 0;      // where its last line's break begins
};

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// Reads a dotted key from `text` at `pos` up to `stop` (outside quotes); segments are trimmed and
// unquoted. Escapes inside quoted segments are kept as written: the keys compared here have none.
std::vector<std::string> read_dotted_key(std::string_view text, std::size_t& pos, std::string_view stops)
{
    std::vector<std::string> segments(1);
    while (pos < text.size() && stops.find(text[pos]) == std::string_view::npos && text[pos] != '\n') {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            const auto close = text.find(c, pos + 1);
            const auto stop = close == std::string_view::npos ? text.size() : close;
            segments.back() += text.substr(pos + 1, stop - pos - 1);
            pos = stop == text.size() ? stop : stop + 1;
            continue;
        }
        if (c == '.')
            segments.emplace_back();
        else if (!is_blank_char(c))
            segments.back() += c;
        ++pos;
    }
    return segments;
}

// The scanning state carried from one line to the next.
struct Continuation {
    std::string_view open_string;  // "\"\"\"" or "'''" while inside a multi-line string
    int depth = 0;                 // open brackets and braces of a value
    bool open() const { return !open_string.empty() || depth > 0; }
};

// Scans a value from `pos` to the end of its line, updating `state`. Answers where a comment begins
// on the line, or `line_end`.
std::size_t scan_value(std::string_view text, std::size_t pos, std::size_t line_end, Continuation& state)
{
    while (pos < line_end) {
        if (!state.open_string.empty()) {
            const auto close = text.find(state.open_string, pos);
            if (close == std::string_view::npos || close >= line_end)
                return line_end;
            // A basic multi-line string may hold an escaped quote just before its end.
            pos = close + 3;
            while (pos < line_end && text[pos] == state.open_string[0])
                ++pos;
            state.open_string = {};
            continue;
        }
        const char c = text[pos];
        if (c == '#')
            return pos;
        if (text.substr(pos, 3) == "\"\"\"" || text.substr(pos, 3) == "'''") {
            state.open_string = text.substr(pos, 3) == "\"\"\"" ? std::string_view("\"\"\"") : std::string_view("'''");
            pos += 3;
            continue;
        }
        if (c == '"' || c == '\'') {
            ++pos;
            while (pos < line_end && text[pos] != c) {
                if (c == '"' && text[pos] == '\\')
                    ++pos;
                ++pos;
            }
            ++pos;
            continue;
        }
        if (c == '[' || c == '{')
            ++state.depth;
        else if ((c == ']' || c == '}') && state.depth > 0)
            --state.depth;
        ++pos;
    }
    return line_end;
}

std::vector<Statement> statements_of(std::string_view text)
{
    std::vector<Statement> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto newline = text.find('\n', pos);
        const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
        Statement statement;
        statement.begin = pos;
        std::size_t at = pos;
        while (at < line_end && is_blank_char(text[at]))
            ++at;
        statement.indent = at - pos;
        Continuation state;
        std::size_t comment = line_end;
        std::size_t last_line_end = line_end;
        if (at < line_end && text[at] == '[') {
            const bool array = at + 1 < line_end && text[at + 1] == '[';
            std::size_t name = at + (array ? 2 : 1);
            statement.kind = array ? Kind::ArrayHeader : Kind::Header;
            statement.key = read_dotted_key(text, name, "]");
        } else if (at < line_end && text[at] != '#' && text[at] != '\r') {
            std::size_t key_end = at;
            statement.key = read_dotted_key(text, key_end, "=");
            if (key_end < line_end && text[key_end] == '=') {
                statement.kind = Kind::KeyValue;
                comment = scan_value(text, key_end + 1, line_end, state);
            }
        }
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        // The value goes on over the following lines until its strings and brackets close.
        while (state.open() && next < text.size()) {
            const auto more = text.find('\n', next);
            const std::size_t more_end = more == std::string_view::npos ? text.size() : more;
            comment = scan_value(text, next, more_end, state);
            last_line_end = more_end;
            next = more == std::string_view::npos ? text.size() : more + 1;
        }
        statement.end = next;
        if (last_line_end > statement.begin && last_line_end <= text.size() && text[last_line_end - 1] == '\r')
            --last_line_end;
        statement.line_end = last_line_end;
        if (comment > last_line_end)
            comment = last_line_end;
        while (comment > statement.begin && is_blank_char(text[comment - 1]))
            --comment;
        statement.tail = statement.kind == Kind::KeyValue && comment < last_line_end ? comment : last_line_end;
        out.push_back(std::move(statement));
        pos = next;
    }
    return out;
}

std::string fresh_file(std::string_view endpoint_line, std::string_view key_line)
{
    return fmt::format("[general]\n{}\n{}\n{}\n", toml_marker_comment, endpoint_line, key_line);
}

std::string_view newline_of(std::string_view text)
{
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

bool is_header(const Statement& statement)
{
    return statement.kind == Kind::Header || statement.kind == Kind::ArrayHeader;
}

bool starts_with_path(std::span<const std::string> key, std::span<const std::string> prefix)
{
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Where a table's lines are: the index of its header (npos for the root, or when it has none) and
// its statements [first, last).
struct TableRange {
    std::size_t header = std::string_view::npos;
    std::size_t first = 0;
    std::size_t last = 0;
};

// Where `table` lies, or none when the text names it in a way its lines cannot show: dotted keys or
// an inline table that reach into it from a table above, an array of tables on its way, or two
// headers of it. A table without a header gives header npos and an empty range at the end.
std::optional<TableRange> table_range(const std::vector<Statement>& statements, std::span<const std::string> table)
{
    TableRange range;
    if (table.empty()) {
        range.last = statements.size();
        for (std::size_t i = 0; i < statements.size(); ++i) {
            if (is_header(statements[i])) {
                range.last = i;
                break;
            }
        }
        return range;
    }
    range.first = range.last = statements.size();
    std::vector<std::string> current;  // the table the statements below belong to
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto& statement = statements[i];
        if (is_header(statement)) {
            if (statement.kind == Kind::ArrayHeader &&
                (starts_with_path(statement.key, table) || starts_with_path(table, statement.key)))
                return std::nullopt;
            if (range.header != std::string_view::npos && range.last == statements.size())
                range.last = i;
            current = statement.key;
            if (statement.kind == Kind::Header && statement.key.size() == table.size() &&
                starts_with_path(statement.key, table)) {
                if (range.header != std::string_view::npos)
                    return std::nullopt;
                range.header = i;
                range.first = i + 1;
                range.last = statements.size();
            }
            continue;
        }
        // A key of a table above this one that reaches into it ("a.b = 1" or "a = {…}" under [x]
        // for the table [x.a]).
        if (statement.kind == Kind::KeyValue && current.size() < table.size() && starts_with_path(table, current) &&
            statement.key.front() == table[current.size()])
            return std::nullopt;
    }
    return range;
}

// The text of a TOML string at the start of `value` (a basic string with its escapes read, or a
// literal one); none for any other value.
std::optional<std::string> read_toml_string(std::string_view value)
{
    if (value.starts_with('\'')) {
        const auto close = value.find('\'', 1);
        return close == std::string_view::npos ? std::nullopt : std::optional(std::string(value.substr(1, close - 1)));
    }
    if (!value.starts_with('"') || value.starts_with("\"\"\""))
        return std::nullopt;
    std::string out;
    for (std::size_t at = 1; at < value.size(); ++at) {
        const char c = value[at];
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at >= value.size())
            return std::nullopt;
        switch (value[at]) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u':
        case 'U': {
            const std::size_t digits = value[at] == 'u' ? 4 : 8;
            if (at + digits >= value.size())
                return std::nullopt;
            unsigned code = 0;
            for (std::size_t i = 1; i <= digits; ++i) {
                const int digit = hex_digit_value(value[at + i]);
                if (digit < 0)
                    return std::nullopt;
                code = code * 16 + static_cast<unsigned>(digit);
            }
            append_utf8(out, code);
            at += digits;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string toml_key(std::string_view key)
{
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(key) : toml_basic_string(key);
}

std::string toml_table_header(std::span<const std::string> table)
{
    std::string out = "[";
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0)
            out += '.';
        out += toml_key(table[i]);
    }
    out += ']';
    return out;
}

std::string toml_value_text(const json& value)
{
    if (value.is_string())
        return toml_basic_string(value.get<std::string>());
    if (value.is_boolean() || value.is_number_integer())
        return dump_json(value);
    if (value.is_number_float())
        return std::isfinite(value.get<double>()) ? dump_json(value) : toml_basic_string(dump_json(value));
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += toml_value_text(value[i]);
        }
        out += ']';
        return out;
    }
    if (value.is_object()) {
        if (value.empty())
            return "{}";
        std::string out = "{ ";
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            if (entry != value.begin())
                out += ", ";
            out += toml_key(entry.key());
            out += " = ";
            out += toml_value_text(entry.value());
        }
        out += " }";
        return out;
    }
    // TOML has no null: the text of the value stands in for it.
    return toml_basic_string(dump_json(value));
}

std::optional<std::string> set_toml_table_keys(std::string_view text, std::span<const std::string> table,
                                               std::span<const TomlSetting> settings, std::string_view marker)
{
    const std::string newline(newline_of(text));
    const auto statements = statements_of(text);
    const auto range = table_range(statements, table);
    if (!range)
        return std::nullopt;
    // A key that is also a table of its own ([t.k]) or the first part of a dotted key cannot be set.
    for (const auto& setting : settings) {
        std::vector<std::string> full(table.begin(), table.end());
        full.push_back(setting.key);
        for (std::size_t i = 0; i < statements.size(); ++i) {
            const auto& statement = statements[i];
            if (is_header(statement) && starts_with_path(statement.key, full))
                return std::nullopt;
            if (i >= range->first && i < range->last && statement.kind == Kind::KeyValue &&
                statement.key.size() > 1 && statement.key.front() == setting.key)
                return std::nullopt;
        }
    }
    const auto line_of = [](const TomlSetting& setting) { return toml_key(setting.key) + " = " + setting.value; };

    if (range->header == std::string_view::npos && !table.empty()) {
        std::string out(text);
        if (!out.empty() && !out.ends_with('\n'))
            out += newline;
        if (!out.empty() && !out.ends_with(newline + newline))
            out += newline;
        out += toml_table_header(table) + newline;
        if (!marker.empty())
            out += std::string(marker) + newline;
        for (const auto& setting : settings)
            out += line_of(setting) + newline;
        return out;
    }

    // The edits, applied from the back so earlier offsets stay valid.
    struct Edit {
        std::size_t begin, end;
        std::string with;
    };
    std::vector<Edit> edits;
    std::vector<bool> found(settings.size(), false);
    bool has_marker = marker.empty();
    for (std::size_t i = range->first; i < range->last; ++i) {
        const auto& statement = statements[i];
        const std::string_view span = text.substr(statement.begin, statement.end - statement.begin);
        if (!marker.empty() && span.find(marker) != std::string_view::npos)
            has_marker = true;
        if (statement.kind != Kind::KeyValue || statement.key.size() != 1)
            continue;
        for (std::size_t s = 0; s < settings.size(); ++s) {
            if (found[s] || statement.key[0] != settings[s].key)
                continue;
            found[s] = true;
            // The line's indent and its trailing comment stay.
            std::string line(text.substr(statement.begin, statement.indent));
            line += line_of(settings[s]);
            line += text.substr(statement.tail, statement.line_end - statement.tail);
            if (span.ends_with("\r\n"))
                line += "\r\n";
            else if (span.ends_with('\n'))
                line += '\n';
            if (line != span)
                edits.push_back({statement.begin, statement.end, std::move(line)});
            break;
        }
    }
    std::string lines;  // the settings that are missing
    for (std::size_t s = 0; s < settings.size(); ++s)
        if (!found[s])
            lines += line_of(settings[s]) + newline;
    if (!lines.empty()) {
        if (!has_marker)
            lines = std::string(marker) + newline + lines;
        std::size_t at = 0;
        if (range->header != std::string_view::npos) {
            // Right below the header.
            const auto& header = statements[range->header];
            at = header.end;
            if (!text.substr(header.begin, header.end - header.begin).ends_with('\n'))
                lines = newline + lines;
        } else {
            // The keys before the first table: after the last of them, or at the top.
            std::size_t last_key = std::string_view::npos;
            for (std::size_t i = range->first; i < range->last; ++i)
                if (statements[i].kind == Kind::KeyValue)
                    last_key = i;
            if (last_key != std::string_view::npos) {
                at = statements[last_key].end;
                if (!text.substr(0, at).ends_with('\n'))
                    lines = newline + lines;
            } else if (range->last < statements.size()) {
                lines += newline;  // a blank line before the first table
            }
        }
        edits.insert(edits.begin(), Edit{at, at, std::move(lines)});
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out(text);
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        out.replace(edit->begin, edit->end - edit->begin, edit->with);
    return out;
}

std::optional<std::string> set_toml_general_keys(std::string_view text, std::string_view base_url,
                                                 std::string_view api_key)
{
    const std::vector<std::string> general{"general"};
    const std::vector<TomlSetting> settings{{"api_endpoint", toml_basic_string(base_url)},
                                            {"api_key", toml_basic_string(api_key)}};
    return set_toml_table_keys(text, general, settings, toml_marker_comment);
}

std::optional<TomlBlock> find_toml_table_block(std::string_view text, std::span<const std::string> table)
{
    const auto statements = statements_of(text);
    std::optional<TomlBlock> block;
    std::size_t last_own = 0;  // past the last header or key of the block
    for (const auto& statement : statements) {
        if (is_header(statement)) {
            const bool inside = starts_with_path(statement.key, table);
            if (block && !inside)
                break;
            if (!block && inside && statement.kind == Kind::Header && statement.key.size() == table.size())
                block = TomlBlock{statement.begin, 0};
            if (block)
                last_own = statement.end;
            continue;
        }
        if (block && statement.kind != Kind::Other)
            last_own = statement.end;
    }
    if (block)
        block->end = last_own;
    return block;
}

bool toml_names_inline(std::string_view text, std::string_view name)
{
    std::vector<std::string> current;
    for (const auto& statement : statements_of(text)) {
        if (is_header(statement)) {
            current = statement.key;
            if (statement.kind == Kind::ArrayHeader && statement.key.front() == name)
                return true;
            continue;
        }
        if (statement.kind != Kind::KeyValue)
            continue;
        if (current.empty() && statement.key.front() == name)
            return true;
        if (current.size() == 1 && current.front() == name)
            return true;
    }
    return false;
}

std::optional<std::string> toml_subtable_split(std::string_view text, std::string_view name)
{
    std::vector<std::vector<std::string>> seen;  // every header below `name`
    std::vector<std::string> ended;              // the tables whose run of lines is over
    std::optional<std::string> running;          // the table whose lines these are
    for (const auto& statement : statements_of(text)) {
        if (!is_header(statement))
            continue;
        if (statement.key.size() < 2 || statement.key.front() != name) {
            if (running)
                ended.push_back(std::move(*running));
            running.reset();
            continue;
        }
        const std::string& id = statement.key[1];
        const bool repeated = statement.kind == Kind::Header &&
                              std::find(seen.begin(), seen.end(), statement.key) != seen.end();
        if (statement.kind == Kind::Header)
            seen.push_back(statement.key);
        if (running != id) {
            if (running)
                ended.push_back(std::move(*running));
            running = id;
            // A table's run opens with its own header; one that came before is split.
            if (statement.key.size() != 2 || std::find(ended.begin(), ended.end(), id) != ended.end())
                return toml_table_header(std::vector<std::string>{std::string(name), id});
        }
        if (repeated)
            return toml_table_header(std::vector<std::string>{std::string(name), id});
    }
    return std::nullopt;
}

std::vector<std::string> toml_subtable_names(std::string_view text, std::string_view name)
{
    std::vector<std::string> names;
    for (const auto& statement : statements_of(text))
        if (statement.kind == Kind::Header && statement.key.size() == 2 && statement.key.front() == name &&
            std::find(names.begin(), names.end(), statement.key[1]) == names.end())
            names.push_back(statement.key[1]);
    return names;
}

std::string replace_toml_table_block(std::string_view text, std::span<const std::string> table, std::string_view block)
{
    const std::string newline(newline_of(text));
    std::string out(text);
    if (const auto found = find_toml_table_block(text, table)) {
        std::size_t begin = found->begin;
        std::size_t end = found->end;
        if (block.empty()) {
            // A removed table takes one of the blank lines around it along, so a table that was
            // added after a blank line leaves the file as it was; at the end of the file it takes
            // the rest of the text's blanks too.
            const std::string_view rest = text.substr(end);
            const bool at_end = rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
            if (at_end)
                end = text.size();
            if (text.substr(0, begin).ends_with(newline + newline) && (at_end || rest.starts_with(newline)))
                begin -= newline.size();
        }
        out.replace(begin, end - begin, block);
        return out;
    }
    if (block.empty())
        return out;
    if (!out.empty() && !out.ends_with('\n'))
        out += newline;
    if (!out.empty() && !out.ends_with(newline + newline))
        out += newline;
    return out + std::string(block);
}

namespace {

// The source of the value `key` of `table` holds, from after its "=" to its trailing comment; none
// when the key is missing or the table cannot be found safely.
std::optional<std::string_view> toml_value_source(std::string_view text, std::span<const std::string> table,
                                                  std::string_view key)
{
    const auto statements = statements_of(text);
    const auto range = table_range(statements, table);
    if (!range)
        return std::nullopt;
    for (std::size_t i = range->first; i < range->last; ++i) {
        const auto& statement = statements[i];
        if (statement.kind != Kind::KeyValue || statement.key.size() != 1 || statement.key[0] != key)
            continue;
        std::size_t at = statement.begin + statement.indent;
        (void)read_dotted_key(text, at, "=");
        if (at >= text.size() || text[at] != '=')
            return std::nullopt;
        ++at;
        while (at < statement.tail && is_blank_char(text[at]))
            ++at;
        return text.substr(at, statement.tail > at ? statement.tail - at : 0);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> toml_string_value(std::string_view text, std::span<const std::string> table, std::string_view key)
{
    const auto source = toml_value_source(text, table, key);
    return source ? read_toml_string(*source) : std::nullopt;
}

std::optional<std::string> toml_value_as_text(std::string_view text, std::span<const std::string> table,
                                              std::string_view key)
{
    const auto source = toml_value_source(text, table, key);
    if (!source)
        return std::nullopt;
    if (auto string = read_toml_string(*source))
        return string;
    return std::string(*source);
}
namespace {

// What the settings of `tables` replace in `old`.
std::vector<ReplacedValue> replaced_settings(std::string_view old, std::span<const TomlTableSettings> tables)
{
    std::vector<ReplacedValue> values;
    for (const auto& table : tables) {
        for (const auto& setting : table.settings) {
            ReplacedValue value;
            for (const auto& step : table.table)
                value.name += step + ".";
            value.name += setting.key;
            value.before = toml_value_as_text(old, table.table, setting.key);
            value.after = read_toml_string(setting.value).value_or(setting.value);
            values.push_back(std::move(value));
        }
    }
    return values;
}

// Writes `text` over `old` (the guard asked first), records what the file then holds. `notes` are
// the copies made so far.
Result<ConfigNotes> write_toml(const std::filesystem::path& target, const std::optional<std::string>& old,
                               const std::string& text, std::span<const TomlTableSettings> tables, ConfigNotes notes,
                               const SwitchGuard* guard, bool guarded)
{
    const auto values = replaced_settings(old.value_or(""), tables);
    const HoldsSecret holds = guard ? guard->holds_secret(values) : HoldsSecret::No;
    if (old && text == *old) {
        if (holds == HoldsSecret::Yes)
            keep_secret_file_private(target, notes);
        if (guard)
            guard->after_write(target, values);
        return notes;
    }
    if (guard && guarded && old) {
        auto noted = TRY(guard->before_write(target, *old, values));
        notes.insert(notes.end(), noted.begin(), noted.end());
    }
    auto written = replace_config_file_noting(target, text, std::move(notes), holds);
    if (written && guard)
        guard->after_write(target, values);
    return written;
}

}  // namespace

Result<ConfigNotes> update_toml_general(const std::filesystem::path& target, std::string_view base_url,
                                        std::string_view api_key, const SwitchGuard* guard)
{
    ConfigFileLock lock(target);
    const auto old = TRY(read_config_file(target));
    const std::string fresh = fresh_file("api_endpoint = " + toml_basic_string(base_url),
                                         "api_key = " + toml_basic_string(api_key));
    const std::vector<TomlTableSettings> tables{
        {{"general"}, {{"api_endpoint", toml_basic_string(base_url)}, {"api_key", toml_basic_string(api_key)}}}};
    if (!old || old->find_first_not_of(" \t\r\n") == std::string::npos)
        return write_toml(target, old, fresh, tables, {}, guard, false);
    const auto edited = set_toml_general_keys(*old, base_url, api_key);
    // The edit keeps the rest of a file that no reader takes as it is, and a file that cannot be
    // edited is replaced: either way a copy comes first, beside it.
    ConfigNotes notes;
    const bool copied = edited != old && (!edited || !is_valid_toml(*old));
    if (copied) {
        // A copy that differs from the file only in the switch's own keys already holds the rest.
        const auto covers = [&](std::string_view copy) {
            return edited && set_toml_general_keys(copy, base_url, api_key) == edited;
        };
        notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old, covers))));
    }
    return write_toml(target, old, edited ? *edited : fresh, tables, std::move(notes), guard, !copied);
}

Result<ConfigNotes> update_toml_tables(const std::filesystem::path& target, std::span<const TomlTableSettings> tables,
                                       const SwitchGuard* guard)
{
    ConfigFileLock lock(target);
    const auto old = TRY(read_config_file(target));
    std::string text = old.value_or("");
    for (const auto& table : tables) {
        auto edited = set_toml_table_keys(text, table.table, table.settings);
        if (!edited)
            return fail(fmt::format("配置文件 {} 的 {} 写法无法安全修改，未作修改", target.string(),
                                    table.table.empty() ? std::string("顶层键") : toml_table_header(table.table)));
        text = std::move(*edited);
    }
    ConfigNotes notes;
    const bool copied = old && text != *old && old->find_first_not_of(" \t\r\n") != std::string::npos && !is_valid_toml(*old);
    if (copied) {
        // A copy that differs from the file only in the switch's own keys already holds the rest.
        const auto covers = [&](std::string_view copy) {
            std::optional<std::string> edited(copy);
            for (const auto& table : tables)
                if (edited)
                    edited = set_toml_table_keys(*edited, table.table, table.settings);
            return edited == text;
        };
        notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old, covers))));
    }
    return write_toml(target, old, text, tables, std::move(notes), guard, !copied);
}

}  // namespace orvane::tools
