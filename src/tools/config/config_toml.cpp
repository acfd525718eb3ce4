// A line scanner that knows just enough TOML to find statements: where each one starts and ends
// (strings, multi-line strings, arrays and inline tables may run over several lines), whether it
// is a table header, and its dotted key. Nothing is re-serialised, so comments, order and layout
// of the user's file survive.
#include "tools/config/config_toml.h"

#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/config_writer.h"
#include "tools/config/toml_check.h"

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

// Scans a value from `pos` to the end of its line, updating `state`.
void scan_value(std::string_view text, std::size_t pos, std::size_t line_end, Continuation& state)
{
    while (pos < line_end) {
        if (!state.open_string.empty()) {
            const auto close = text.find(state.open_string, pos);
            if (close == std::string_view::npos || close >= line_end)
                return;
            // A basic multi-line string may hold an escaped quote just before its end.
            pos = close + 3;
            while (pos < line_end && text[pos] == state.open_string[0])
                ++pos;
            state.open_string = {};
            continue;
        }
        const char c = text[pos];
        if (c == '#')
            return;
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
                scan_value(text, key_end + 1, line_end, state);
            }
        }
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        // The value goes on over the following lines until its strings and brackets close.
        while (state.open() && next < text.size()) {
            const auto more = text.find('\n', next);
            const std::size_t more_end = more == std::string_view::npos ? text.size() : more;
            scan_value(text, next, more_end, state);
            next = more == std::string_view::npos ? text.size() : more + 1;
        }
        statement.end = next;
        out.push_back(std::move(statement));
        pos = next;
    }
    return out;
}

std::string fresh_file(std::string_view endpoint_line, std::string_view key_line)
{
    return fmt::format("[general]\n{}\n{}\n{}\n", toml_marker_comment, endpoint_line, key_line);
}

}  // namespace

std::optional<std::string> set_toml_general_keys(std::string_view text, std::string_view base_url,
                                                 std::string_view api_key)
{
    const std::string endpoint_line = "api_endpoint = " + toml_basic_string(base_url);
    const std::string key_line = "api_key = " + toml_basic_string(api_key);
    const std::string_view newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    const auto statements = statements_of(text);
    const Statement* general = nullptr;
    std::size_t table_end = text.size();
    bool in_root = true;
    for (const auto& statement : statements) {
        const bool header = statement.kind == Kind::Header || statement.kind == Kind::ArrayHeader;
        if (general && header) {
            table_end = statement.begin;
            break;
        }
        if (header)
            in_root = false;
        if (in_root && statement.kind == Kind::KeyValue && statement.key.front() == "general")
            return std::nullopt;
        if (statement.kind == Kind::ArrayHeader && statement.key == std::vector<std::string>{"general"})
            return std::nullopt;
        if (statement.kind == Kind::Header && statement.key == std::vector<std::string>{"general"})
            general = &statement;
    }

    if (!general) {
        std::string out(text);
        if (!out.empty() && !out.ends_with('\n'))
            out += newline;
        if (!out.empty())
            out += newline;
        out += fmt::format("[general]{0}{1}{0}{2}{0}{3}{0}", newline, toml_marker_comment, endpoint_line, key_line);
        return out;
    }

    // The edits, applied from the back so earlier offsets stay valid.
    struct Edit {
        std::size_t begin, end;
        std::string with;
    };
    std::vector<Edit> edits;
    bool has_endpoint = false, has_key = false, has_marker = false;
    for (const auto& statement : statements) {
        if (statement.begin <= general->begin || statement.begin >= table_end)
            continue;
        const std::string_view first_line = text.substr(statement.begin, statement.end - statement.begin);
        if (first_line.find(toml_marker_comment) != std::string_view::npos)
            has_marker = true;
        if (statement.kind != Kind::KeyValue || statement.key.size() != 1)
            continue;
        const bool endpoint = statement.key[0] == "api_endpoint" && !has_endpoint;
        const bool key = statement.key[0] == "api_key" && !has_key;
        if (!endpoint && !key)
            continue;
        (endpoint ? has_endpoint : has_key) = true;
        std::string line(text.substr(statement.begin, statement.indent));
        line += endpoint ? endpoint_line : key_line;
        const std::string_view span = text.substr(statement.begin, statement.end - statement.begin);
        if (span.ends_with("\r\n"))
            line += "\r\n";
        else if (span.ends_with('\n'))
            line += '\n';
        edits.push_back({statement.begin, statement.end, std::move(line)});
    }
    if (!has_endpoint || !has_key) {
        std::string added;
        if (!text.substr(general->begin, general->end - general->begin).ends_with('\n'))
            added += newline;
        if (!has_marker)
            added += fmt::format("{}{}", toml_marker_comment, newline);
        if (!has_endpoint)
            added += fmt::format("{}{}", endpoint_line, newline);
        if (!has_key)
            added += fmt::format("{}{}", key_line, newline);
        edits.insert(edits.begin(), Edit{general->end, general->end, std::move(added)});
    }
    std::string out(text);
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        out.replace(edit->begin, edit->end - edit->begin, edit->with);
    return out;
}

Result<ConfigNotes> update_toml_general(const std::filesystem::path& target, std::string_view base_url,
                                        std::string_view api_key)
{
    ConfigFileLock lock(target);
    const auto old = TRY(read_config_file(target));
    ConfigNotes notes;
    if (old && old->find_first_not_of(" \t\r\n") != std::string::npos) {
        // The edit keeps the rest of a file that no reader takes as it is, so a copy comes first.
        if (!is_valid_toml(*old))
            notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old))));
        if (auto edited = set_toml_general_keys(*old, base_url, api_key))
            return replace_config_file_noting(target, *edited, std::move(notes));
        if (notes.empty())
            notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old))));
    }
    return replace_config_file_noting(target,
                                      fresh_file("api_endpoint = " + toml_basic_string(base_url),
                                                 "api_key = " + toml_basic_string(api_key)),
                                      std::move(notes));
}

}  // namespace orvane::tools
