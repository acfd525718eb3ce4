// A scanner that finds the members of JSON objects in the text (names, values, commas), and an
// editor that copies every unchanged member's bytes and writes only what changed.
#include "tools/config/json_text_edit.h"

#include "core/json.h"
#include "tools/config/config_file.h"

#include <optional>
#include <set>
#include <vector>

namespace orvane::tools {

namespace {

constexpr std::string_view json_utf8_bom = "\xEF\xBB\xBF";

struct JsonMemberText {
    std::string key;               // the name, unescaped
    std::size_t lead = 0;          // the first byte after the '{' or ',' before the member
    std::size_t key_begin = 0;     // the name's opening quotation mark
    std::size_t key_end = 0;       // past its closing one
    std::size_t value_begin = 0;
    std::size_t value_end = 0;     // past the value
    std::size_t next = 0;          // the ',' or '}' after the member
};

struct JsonObjectText {
    std::size_t open = 0;   // the '{'
    std::size_t close = 0;  // the '}'
    std::vector<JsonMemberText> members;
};

class JsonTextEditor {
public:
    explicit JsonTextEditor(std::string_view text)
        : m_text(text), m_newline(text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n")
    {
    }

    std::string document(const json& before, const json& after)
    {
        if (before == after)
            return std::string(m_text);
        const std::size_t open = skip_space(m_text.starts_with(json_utf8_bom) ? json_utf8_bom.size() : 0);
        const auto top = char_at(open) == '{' ? object_at(open) : std::nullopt;
        if (!top || skip_space(top->close + 1) != m_text.size() || !before.is_object())
            return config_json_text(after);
        m_unit = indent_unit(*top);
        const auto edited = object(*top, before, after);
        if (!edited)
            return config_json_text(after);
        return std::string(m_text.substr(0, open)) + *edited + std::string(m_text.substr(top->close + 1));
    }

private:
    char char_at(std::size_t at) const { return at < m_text.size() ? m_text[at] : '\0'; }

    // Past blanks, line breaks and comments.
    std::size_t skip_space(std::size_t at) const
    {
        while (at < m_text.size()) {
            const char c = m_text[at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at;
            } else if (m_text.substr(at, 2) == "//") {
                const auto end = m_text.find('\n', at);
                at = end == std::string_view::npos ? m_text.size() : end;
            } else if (m_text.substr(at, 2) == "/*") {
                const auto end = m_text.find("*/", at + 2);
                at = end == std::string_view::npos ? m_text.size() : end + 2;
            } else {
                break;
            }
        }
        return at;
    }

    // From the opening quotation mark to past the closing one; npos when the text ends first.
    std::size_t skip_string(std::size_t at) const
    {
        for (++at; at < m_text.size(); ++at) {
            if (m_text[at] == '\\')
                ++at;
            else if (m_text[at] == '"')
                return at + 1;
        }
        return std::string_view::npos;
    }

    // Past the value that starts at `at`; npos when there is none. Iterative, whatever the nesting.
    std::size_t skip_value(std::size_t at) const
    {
        const char first = char_at(at);
        if (first == '"')
            return skip_string(at);
        if (first == '{' || first == '[') {
            int depth = 0;
            while (at < m_text.size()) {
                const char c = m_text[at];
                if (c == '"') {
                    at = skip_string(at);
                    if (at == std::string_view::npos)
                        return at;
                    continue;
                }
                if (c == '/') {
                    const auto after = skip_space(at);
                    at = after == at ? at + 1 : after;
                    continue;
                }
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return at + 1;
                ++at;
            }
            return std::string_view::npos;
        }
        const std::size_t begin = at;
        while (at < m_text.size() && std::string_view(" \t\r\n,]}/").find(m_text[at]) == std::string_view::npos)
            ++at;
        return at == begin ? std::string_view::npos : at;
    }

    std::optional<JsonObjectText> object_at(std::size_t open) const
    {
        JsonObjectText object{open, 0, {}};
        std::size_t lead = open + 1;
        std::size_t at = skip_space(lead);
        if (char_at(at) == '}') {
            object.close = at;
            return object;
        }
        for (;;) {
            JsonMemberText member;
            member.lead = lead;
            member.key_begin = at;
            if (char_at(at) != '"' || (member.key_end = skip_string(at)) == std::string_view::npos)
                return std::nullopt;
            const auto name = parse_json(m_text.substr(at, member.key_end - at));
            if (!name || !name->is_string())
                return std::nullopt;
            member.key = name->get<std::string>();
            at = skip_space(member.key_end);
            if (char_at(at) != ':')
                return std::nullopt;
            member.value_begin = skip_space(at + 1);
            member.value_end = skip_value(member.value_begin);
            if (member.value_end == std::string_view::npos)
                return std::nullopt;
            member.next = at = skip_space(member.value_end);
            object.members.push_back(std::move(member));
            if (char_at(at) == ',') {
                lead = at + 1;
                at = skip_space(lead);
                continue;
            }
            if (char_at(at) != '}')
                return std::nullopt;
            object.close = at;
            return object;
        }
    }

    // The blanks that open the line on which `at` stands.
    std::string line_indent(std::size_t at) const
    {
        const auto newline = at == 0 ? std::string_view::npos : m_text.rfind('\n', at - 1);
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        std::size_t end = begin;
        while (end < m_text.size() && (m_text[end] == ' ' || m_text[end] == '\t'))
            ++end;
        return std::string(m_text.substr(begin, end - begin));
    }

    // The blanks right before `at` on its line.
    std::string blanks_before(std::size_t at) const
    {
        std::size_t begin = at;
        while (begin > 0 && (m_text[begin - 1] == ' ' || m_text[begin - 1] == '\t'))
            --begin;
        return std::string(m_text.substr(begin, at - begin));
    }

    bool on_own_line(const JsonMemberText& member) const
    {
        return m_text.substr(member.lead, member.key_begin - member.lead).find('\n') != std::string_view::npos;
    }

    // One level of the file's indentation, read from the first member of the top object that has
    // a line of its own; two blanks when none has.
    std::string indent_unit(const JsonObjectText& top) const
    {
        const std::string base = line_indent(top.open);
        for (const auto& member : top.members) {
            if (!on_own_line(member))
                continue;
            const std::string indent = line_indent(member.key_begin);
            if (indent.size() > base.size() && indent.starts_with(base))
                return indent.substr(base.size());
            break;
        }
        return "  ";
    }

    // `value` written anew: on one line for a member that shares its line, else in the form of
    // config_json_text, each further line opened by `indent` and the file's own unit per level.
    std::string fresh(const json& value, const std::optional<std::string>& indent) const
    {
        if (!indent)
            return dump_json(value);
        const std::string text = dump_json(value, 2);
        std::string out;
        std::size_t begin = 0;
        for (bool first = true; begin <= text.size(); first = false) {
            const auto end = std::min(text.find('\n', begin), text.size());
            std::string_view line(text.data() + begin, end - begin);
            if (!first) {
                std::size_t spaces = 0;
                while (spaces < line.size() && line[spaces] == ' ')
                    ++spaces;
                out += m_newline;
                out += *indent;
                for (std::size_t level = 0; level < spaces / 2; ++level)
                    out += m_unit;
                line.remove_prefix(spaces);
            }
            out += line;
            begin = end + 1;
        }
        return out;
    }

    std::string member_value(const JsonMemberText& member, const json& before, const json& after) const
    {
        if (before == after)
            return std::string(m_text.substr(member.value_begin, member.value_end - member.value_begin));
        const auto indent = on_own_line(member) ? std::optional(line_indent(member.key_begin)) : std::nullopt;
        if (before.is_object() && after.is_object() && char_at(member.value_begin) == '{') {
            if (const auto inner = object_at(member.value_begin))
                if (auto edited = object(*inner, before, after))
                    return std::move(*edited);
        }
        return fresh(after, indent);
    }

    // The object's new text, or none when its text names a key twice.
    std::optional<std::string> object(const JsonObjectText& object, const json& before, const json& after) const
    {
        std::set<std::string_view> names;
        for (const auto& member : object.members)
            if (!names.insert(member.key).second || !before.contains(member.key))
                return std::nullopt;

        std::string out = "{";
        const JsonMemberText* last_kept = nullptr;
        for (std::size_t i = 0; i < object.members.size(); ++i) {
            const auto& member = object.members[i];
            const auto kept = after.find(member.key);
            if (kept == after.end())
                continue;
            if (last_kept)
                out += ',';
            out += m_text.substr(member.lead, member.value_begin - member.lead);
            out += member_value(member, before.at(member.key), *kept);
            if (i + 1 < object.members.size())
                out += m_text.substr(member.value_end, member.next - member.value_end);
            last_kept = &member;
        }

        std::vector<std::pair<std::string, const json*>> added;
        for (auto entry = after.begin(); entry != after.end(); ++entry)
            if (!before.contains(entry.key()))
                added.emplace_back(entry.key(), &entry.value());

        if (last_kept) {
            const bool own_line = on_own_line(*last_kept);
            const auto indent = own_line ? std::optional(line_indent(last_kept->key_begin)) : std::nullopt;
            const std::string separator = own_line ? m_newline + *indent : blanks_before(last_kept->key_begin);
            const auto colon = m_text.substr(last_kept->key_end, last_kept->value_begin - last_kept->key_end);
            for (const auto& [name, value] : added)
                out += "," + separator + dump_json(json(name)) + std::string(colon) + fresh(*value, indent);
            const auto& last = object.members.back();
            out += m_text.substr(last.value_end, object.close - last.value_end);
        } else if (!added.empty()) {
            const std::string base = line_indent(object.open);
            const std::string indent = base + m_unit;
            for (std::size_t i = 0; i < added.size(); ++i)
                out += (i ? "," : "") + m_newline + indent + dump_json(json(added[i].first)) + ": " +
                       fresh(*added[i].second, indent);
            out += m_newline + base;
        }
        return out + "}";
    }

    std::string_view m_text;
    std::string m_newline;
    std::string m_unit = "  ";
};

}  // namespace

std::string edit_json_text(std::string_view text, const json& before, const json& after)
{
    return JsonTextEditor(text).document(before, after);
}

}  // namespace orvane::tools
