// Dotenv lines as the dotenv readers take them: "[export ]NAME=value", the value unquoted up to a
// comment, or quoted with ', " or ` and then free to run over several lines.
#include "tools/config/config_env.h"

#include "tools/config/config_file_lock.h"
#include "tools/config/switch_record.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace orvane::tools {

namespace {

// One assignment: the line span it covers and where its value lies.
struct EnvAssignment {
    std::string name;
    std::size_t begin = 0;        // the first byte of its first line
    std::size_t name_begin = 0;   // after the blanks and "export "
    std::size_t value_begin = 0;  // after "=" and the blanks that follow it
    std::size_t end = 0;          // past the line break of its last line (or the end of the text)
    std::size_t line_end = 0;     // where its last line's break begins
};

bool is_env_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

std::size_t skip_env_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return at;
}

// Past the closing quotation mark of a value opened by text[at]; npos when it never closes.
std::size_t env_quote_end(std::string_view text, std::size_t at)
{
    const char quote = text[at];
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == quote)
            ++at;
        else if (text[at] == quote)
            return at + 1;
    }
    return std::string_view::npos;
}

std::vector<EnvAssignment> env_assignments(std::string_view text)
{
    std::vector<EnvAssignment> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto newline = text.find('\n', pos);
        std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        EnvAssignment assignment;
        assignment.begin = pos;
        std::size_t at = skip_env_blanks(text, pos);
        if (text.substr(at, 6) == "export" && at + 6 < line_end && (text[at + 6] == ' ' || text[at + 6] == '\t'))
            at = skip_env_blanks(text, at + 6);
        assignment.name_begin = at;
        while (at < line_end && is_env_name_char(text[at]))
            ++at;
        assignment.name = std::string(text.substr(assignment.name_begin, at - assignment.name_begin));
        at = skip_env_blanks(text, at);
        if (!assignment.name.empty() && at < line_end && text[at] == '=') {
            assignment.value_begin = skip_env_blanks(text, at + 1);
            const char first = assignment.value_begin < text.size() ? text[assignment.value_begin] : '\0';
            if (first == '\'' || first == '"' || first == '`') {
                const auto close = env_quote_end(text, assignment.value_begin);
                if (close != std::string_view::npos && close > line_end) {
                    const auto last_break = text.find('\n', close);
                    line_end = last_break == std::string_view::npos ? text.size() : last_break;
                    next = last_break == std::string_view::npos ? text.size() : last_break + 1;
                }
            }
            assignment.end = next;
            // A "\r\n" break stays with the line: the value ends before its "\r".
            assignment.line_end = line_end < text.size() && line_end > pos && text[line_end - 1] == '\r' ? line_end - 1 : line_end;
            out.push_back(std::move(assignment));
        }
        pos = next;
    }
    return out;
}

// The value quoted so that a dotenv reader gives it back as it is. Double quotes read "\n" and "\r"
// as the line breaks they stand for; single quotes and backquotes take every byte, line feeds
// included, but a reader turns a carriage return into a line feed before it reads.
std::optional<std::string> quoted_env_value(std::string_view value)
{
    if (value.find('"') == std::string_view::npos && value.find("\\n") == std::string_view::npos &&
        value.find("\\r") == std::string_view::npos) {
        std::string out = "\"";
        for (const char c : value)
            out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        return out + "\"";
    }
    if (value.find('\r') != std::string_view::npos)
        return std::nullopt;
    if (value.find('\'') == std::string_view::npos)
        return fmt::format("'{}'", value);
    if (value.find('`') == std::string_view::npos)
        return fmt::format("`{}`", value);
    return std::nullopt;
}

// The comment that ends an assignment's last line, with the blanks before it; empty when none.
std::string_view env_comment_tail(std::string_view text, const EnvAssignment& assignment)
{
    std::size_t at = assignment.value_begin;
    if (at >= assignment.line_end)
        return {};
    const char first = text[at];
    if (first == '\'' || first == '"' || first == '`') {
        at = env_quote_end(text, at);
        if (at == std::string_view::npos || at > assignment.line_end)
            return {};
    } else {
        // An unquoted value ends where a blank and "#" begin its comment.
        while (at < assignment.line_end && !((text[at] == ' ' || text[at] == '\t') && [&] {
                   const auto next = skip_env_blanks(text, at);
                   return next < assignment.line_end && text[next] == '#';
               }()))
            ++at;
    }
    const std::string_view tail = text.substr(at, assignment.line_end - at);
    const auto mark = tail.find_first_not_of(" \t");
    return mark != std::string_view::npos && tail[mark] == '#' ? tail : std::string_view();
}

}  // namespace

std::optional<std::string> set_env_values(std::string_view text, std::span<const EnvValue> values)
{
    const std::string_view newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    struct Edit {
        std::size_t begin, end;
        std::string with;
    };
    std::vector<Edit> edits;
    std::string appended;
    const auto assignments = env_assignments(text);
    for (const auto& [name, value] : values) {
        const auto quoted = quoted_env_value(value);
        if (!quoted)
            return std::nullopt;
        bool found = false;
        for (const auto& assignment : assignments) {
            if (assignment.name != name)
                continue;
            found = true;
            // The line's own start ("export ", blanks) and its own line break stay.
            std::string line(text.substr(assignment.begin, assignment.name_begin - assignment.begin));
            line += name + "=" + *quoted;
            line += env_comment_tail(text, assignment);
            if (text.substr(assignment.begin, assignment.line_end - assignment.begin) != line)
                edits.push_back({assignment.begin, assignment.line_end, std::move(line)});
        }
        if (!found)
            appended += name + "=" + *quoted + std::string(newline);
    }
    std::string out(text);
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        out.replace(edit->begin, edit->end - edit->begin, edit->with);
    if (!appended.empty()) {
        if (!out.empty() && !out.ends_with('\n'))
            out += newline;
        out += appended;
    }
    return out;
}

std::optional<std::string> env_value(std::string_view text, std::string_view name)
{
    const EnvAssignment* last = nullptr;
    const auto assignments = env_assignments(text);
    for (const auto& assignment : assignments)
        if (assignment.name == name)
            last = &assignment;
    if (!last)
        return std::nullopt;
    const std::string_view value = text.substr(last->value_begin, last->line_end - std::min(last->line_end, last->value_begin));
    if (!value.empty() && (value[0] == '\'' || value[0] == '"' || value[0] == '`')) {
        const auto close = env_quote_end(value, 0);
        if (close != std::string_view::npos) {
            std::string inner(value.substr(1, close - 2));
            if (value[0] == '"') {
                for (std::size_t at = 0; (at = inner.find('\\', at)) != std::string::npos; ++at) {
                    if (at + 1 < inner.size() && (inner[at + 1] == 'n' || inner[at + 1] == 'r'))
                        inner.replace(at, 2, inner[at + 1] == 'n' ? "\n" : "\r");
                }
            }
            return inner;
        }
    }
    std::string_view bare = value.substr(0, value.find('#'));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t' || bare.back() == '\r'))
        bare.remove_suffix(1);
    return std::string(bare);
}

Result<ConfigNotes> update_env_file(const std::filesystem::path& target, std::span<const EnvValue> values,
                                    const SwitchGuard* guard)
{
    ConfigFileLock lock(target);
    const auto old = TRY(read_config_file(target));
    const auto text = set_env_values(old.value_or(""), values);
    if (!text)
        return fail(fmt::format("配置文件 {} 无法写入这些值（引号或换行无法表示），未作修改", target.string()));
    std::vector<ReplacedValue> replaced;
    for (const auto& [name, value] : values)
        replaced.push_back({name, old ? env_value(*old, name) : std::nullopt, value});
    ConfigNotes notes;
    const HoldsSecret holds = guard ? guard->holds_secret(replaced) : HoldsSecret::No;
    if (!old || *text != *old) {
        if (guard && old)
            notes = TRY(guard->before_write(target, *old, replaced));
        notes = TRY(replace_config_file_noting(target, *text, std::move(notes), holds));
    } else if (holds == HoldsSecret::Yes) {
        keep_secret_file_private(target, notes);
    }
    if (guard)
        guard->after_write(target, replaced);
    return notes;
}

}  // namespace orvane::tools
