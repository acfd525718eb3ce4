// A scanner that finds the members of JSON objects in the text (names, values, commas), and an
// editor that changes one member at a time and copies every other byte.
#include "tools/config/json_text_edit.h"

#include "core/json.h"
#include "tools/config/config_file.h"

#include <optional>
#include <vector>

namespace orvane::tools {

namespace {

constexpr std::string_view json_utf8_bom = "\xEF\xBB\xBF";

bool blank(std::string_view text);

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

// The structure of one text: where objects and their members lie, and how the file lays them out.
class JsonText {
public:
    explicit JsonText(std::string_view text)
        : m_text(text), m_newline(text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n")
    {
    }

    // The top-level object, when the text holds one with nothing but blanks and comments after it.
    std::optional<JsonObjectText> top()
    {
        const std::size_t open = skip_space(m_text.starts_with(json_utf8_bom) ? json_utf8_bom.size() : 0);
        auto object = char_at(open) == '{' ? object_at(open) : std::nullopt;
        if (!object || skip_space(object->close + 1) != m_text.size())
            return std::nullopt;
        m_unit = indent_unit(*object);
        return object;
    }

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

    // The object whose '{' is at `open`; a comma before its '}' is allowed.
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
                if (char_at(at) != '}')
                    continue;
            }
            if (char_at(at) != '}')
                return std::nullopt;
            object.close = at;
            return object;
        }
    }

    // The last member named `name`: the one a reader takes when a name is given twice.
    static const JsonMemberText* last_member(const JsonObjectText& object, std::string_view name)
    {
        for (auto member = object.members.rbegin(); member != object.members.rend(); ++member)
            if (member->key == name)
                return &*member;
        return nullptr;
    }

    std::string_view slice(std::size_t begin, std::size_t end) const { return m_text.substr(begin, end - begin); }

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
        return slice(member.lead, member.key_begin).find('\n') != std::string_view::npos;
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

    std::optional<std::string> member_indent(const JsonMemberText& member) const
    {
        return on_own_line(member) ? std::optional(line_indent(member.key_begin)) : std::nullopt;
    }

    // The text with `[begin, end)` replaced by `with`.
    std::string replaced(std::size_t begin, std::size_t end, std::string_view with) const
    {
        std::string out;
        out.reserve(m_text.size() - (end - begin) + with.size());
        out.append(m_text.substr(0, begin)).append(with).append(m_text.substr(end));
        return out;
    }

    std::string with_value(const JsonMemberText& member, const json& value) const
    {
        if (const auto old = read_json_file_content(slice(member.value_begin, member.value_end));
            old.fault == JsonFileFault::None && old.object == value)
            return std::string(m_text);
        // A scalar or an array is not read by read_json_file_content (it wants an object).
        if (const auto old = parse_json(slice(member.value_begin, member.value_end)); old && *old == value)
            return std::string(m_text);
        return replaced(member.value_begin, member.value_end, fresh(value, member_indent(member)));
    }

    std::string with_member_added(const JsonObjectText& object, const std::string& name, const json& value) const
    {
        if (!object.members.empty()) {
            const auto& last = object.members.back();
            const auto indent = member_indent(last);
            // The blanks the last member puts around its colon; a comment there is the user's.
            std::string_view colon = slice(last.key_end, last.value_begin);
            if (colon.find_first_not_of(" \t:") != std::string_view::npos || colon.find(':') != colon.rfind(':'))
                colon = ": ";
            // On one line: the blanks the object already puts after its commas, or after its colons.
            std::string separator;
            if (indent)
                separator = m_newline + *indent;
            else if (object.members.size() > 1)
                separator = blanks_before(last.key_begin);
            else
                separator = colon.ends_with(' ') ? " " : "";
            return replaced(last.value_end, last.value_end,
                            "," + separator + dump_json(json(name)) + std::string(colon) + fresh(value, indent));
        }
        const std::string base = line_indent(object.open);
        const std::string indent = base + m_unit;
        const std::string member = m_newline + indent + dump_json(json(name)) + ": " + fresh(value, indent);
        // What an empty object holds between its braces (blanks, comments) stays, after the member.
        if (object.close > object.open + 1)
            return replaced(object.open + 1, object.open + 1, member);
        return replaced(object.open + 1, object.close, member + m_newline + base);
    }

    std::string without_member(const JsonObjectText& object, const JsonMemberText& member) const
    {
        const auto& members = object.members;
        const std::size_t index = static_cast<std::size_t>(&member - members.data());
        // The only member goes with its comma; what stands after it up to the brace stays, as it
        // stood there before the member was added (with_member_added), except the one line break
        // and indentation that an object written "{}" gets with its first member, which goes too.
        // (So an empty object written as that very line break and indentation comes back as "{}".)
        if (members.size() == 1) {
            const std::size_t end = char_at(member.next) == ',' ? member.next + 1 : member.value_end;
            const auto rest = slice(end, object.close);
            const bool laid_out = rest.empty() || rest == m_newline + line_indent(object.open);
            return replaced(object.open + 1, laid_out ? object.close : end, "");
        }
        if (index == 0)
            return replaced(members[0].key_begin, members[1].key_begin, "");
        return replaced(members[index - 1].next, member.value_end, "");
    }

private:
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

    std::string_view m_text;
    std::string m_newline;
    std::string m_unit = "  ";
};

// The value that `path[from..]` set to `value` makes of an object that holds none of it.
json nested_value(const std::vector<std::string>& path, std::size_t from, const json& value)
{
    json out = value;
    for (std::size_t step = path.size(); step-- > from;)
        out = json{{path[step], std::move(out)}};
    return out;
}

std::string apply_edit(std::string text, const JsonMemberEdit& edit)
{
    JsonText document(text);
    auto object = document.top();
    if (!object || edit.path.empty())
        return text;
    for (std::size_t step = 0; step < edit.path.size(); ++step) {
        const auto* member = JsonText::last_member(*object, edit.path[step]);
        const bool last = step + 1 == edit.path.size();
        if (!member) {
            if (!edit.value)
                return text;
            return document.with_member_added(*object, edit.path[step], nested_value(edit.path, step + 1, *edit.value));
        }
        if (last)
            return edit.value ? document.with_value(*member, *edit.value) : document.without_member(*object, *member);
        if (document.char_at(member->value_begin) != '{') {
            if (!edit.value)
                return text;
            return document.with_value(*member, nested_value(edit.path, step + 1, *edit.value));
        }
        object = document.object_at(member->value_begin);
        if (!object)
            return text;
    }
    return text;
}

// The offsets of the commas right before a closing bracket (outside strings and comments), which
// JSONC allows and a strict reader refuses.
std::vector<std::size_t> trailing_commas(std::string_view text)
{
    const JsonText scanner(text);
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = scanner.skip_string(at);
            if (at == std::string_view::npos)
                break;
            continue;
        }
        if (c == '/') {
            const auto after = scanner.skip_space(at);
            at = after == at ? at + 1 : after;
            continue;
        }
        if (c == ',') {
            const auto next = scanner.skip_space(at + 1);
            if (scanner.char_at(next) == '}' || scanner.char_at(next) == ']')
                out.push_back(at);
        }
        ++at;
    }
    return out;
}

bool blank(std::string_view text)
{
    if (text.starts_with(json_utf8_bom))
        text.remove_prefix(json_utf8_bom.size());
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void diff(std::vector<std::string>& path, const json& before, const json& after, std::vector<JsonMemberEdit>& out)
{
    for (auto entry = before.begin(); entry != before.end(); ++entry) {
        if (!after.contains(entry.key())) {
            path.push_back(entry.key());
            out.push_back({path, std::nullopt});
            path.pop_back();
        }
    }
    for (auto entry = after.begin(); entry != after.end(); ++entry) {
        path.push_back(entry.key());
        const auto old = before.find(entry.key());
        if (old == before.end())
            out.push_back({path, entry.value()});
        else if (old->is_object() && entry->is_object())
            diff(path, *old, *entry, out);
        else if (*old != *entry)
            out.push_back({path, entry.value()});
        path.pop_back();
    }
}

}  // namespace

JsonFileContent read_json_file_content(std::string_view text)
{
    if (blank(text))
        return {JsonFileFault::None, json::object()};
    std::string strict(text);
    for (const std::size_t comma : trailing_commas(text))
        strict[comma] = ' ';
    auto parsed = parse_json(strict, JsonComments::Ignored);
    if (!parsed) {
        if (parsed.error().text == json_too_deep_text)
            return {JsonFileFault::TooDeep, json::object()};
        // parse_json does not tell a number no double holds from broken text; the parser's own
        // exception does. The depth is known to be bounded by now.
        try {
            [[maybe_unused]] const json again = json::parse(strict, nullptr, true, true);
        } catch (const json::out_of_range& error) {
            if (error.id == 406)
                return {JsonFileFault::NumberOutOfRange, json::object()};
        } catch (const json::exception&) {
        }
        return {JsonFileFault::NotJson, json::object()};
    }
    if (!parsed->is_object())
        return {JsonFileFault::NotObject, json::object()};
    return {JsonFileFault::None, std::move(*parsed)};
}

std::string_view json_file_fault_text(JsonFileFault fault)
{
    switch (fault) {
    case JsonFileFault::None: return "";
    case JsonFileFault::NotJson: return "不是有效的 JSON";
    case JsonFileFault::NotObject: return "不是 JSON 对象";
    case JsonFileFault::NumberOutOfRange: return "数字超出范围";
    case JsonFileFault::TooDeep: return "嵌套过深（超过 512 层）";
    }
    return "";
}

bool json_members_editable(std::string_view text)
{
    return blank(text) || JsonText(text).top().has_value();
}

std::string edit_json_members(std::string_view text, std::span<const JsonMemberEdit> edits)
{
    if (blank(text) || !JsonText(text).top()) {
        // Nothing to keep: the object is written whole.
        json object = read_json_file_content(text).object;
        apply_json_member_edits(object, edits);
        return config_json_text(object);
    }
    std::string out(text);
    for (const auto& edit : edits)
        out = apply_edit(std::move(out), edit);
    return out;
}

std::vector<JsonMemberEdit> json_member_edits(const json& before, const json& after)
{
    std::vector<JsonMemberEdit> out;
    std::vector<std::string> path;
    if (before.is_object() && after.is_object())
        diff(path, before, after, out);
    return out;
}

std::string edit_json_text(std::string_view text, const json& before, const json& after)
{
    return edit_json_members(text, json_member_edits(before, after));
}

void apply_json_member_edits(json& object, std::span<const JsonMemberEdit> edits)
{
    for (const auto& edit : edits) {
        json* place = &object;
        bool reached = true;
        for (std::size_t step = 0; step < edit.path.size() && reached; ++step) {
            if (!place->is_object()) {
                reached = bool(edit.value);
                if (reached)
                    *place = json::object();
            }
            if (!reached)
                break;
            if (step + 1 == edit.path.size()) {
                if (edit.value)
                    (*place)[edit.path[step]] = *edit.value;
                else
                    place->erase(edit.path[step]);
                break;
            }
            auto found = place->find(edit.path[step]);
            if (found == place->end()) {
                reached = bool(edit.value);
                if (reached)
                    found = place->emplace(edit.path[step], json::object()).first;
            }
            if (reached)
                place = &*found;
        }
    }
}

}  // namespace orvane::tools
