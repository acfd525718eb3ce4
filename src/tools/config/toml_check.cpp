// A reader of TOML 1.0 that builds nothing but the tree of defined names: enough to tell a valid
// document from one that a TOML reader refuses.
#include "tools/config/toml_check.h"

#include "core/text/utf8.h"

#include <map>
#include <memory>
#include <re2/re2.h>
#include <string>
#include <vector>

namespace orvane::tools {

namespace {

constexpr int max_toml_nesting = 128;

// What a name of the document stands for, and so what may still be done with it.
struct TomlName {
    enum class Kind {
        Implicit,     // a table named only on the way to another ([a] by [a.b])
        Table,        // defined by its header
        Dotted,       // defined by dotted keys (a.b = 1 defines a)
        Value,        // a plain value, an array or an inline table: closed
        TableArray,   // [[a]]: its elements are the tables in `elements`
    };
    Kind kind = Kind::Implicit;
    std::map<std::string, std::unique_ptr<TomlName>> children;
    std::vector<std::unique_ptr<TomlName>> elements;
};

bool is_bare_key_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_toml_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A control character that TOML allows nowhere but as the tab (and, in multi-line strings, the line break).
bool is_forbidden_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// One pass over the text; every step answers false at the first thing a TOML reader would refuse.
class TomlReader {
public:
    explicit TomlReader(std::string_view text) : m_text(text) {}

    bool document()
    {
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_at = 3;
        TomlName* table = &m_root;
        while (m_at < m_text.size()) {
            skip_blanks();
            if (peek() == '[') {
                table = header();
                if (!table)
                    return false;
            } else if (!at_line_end() && peek() != '#') {
                if (!key_value(*table))
                    return false;
            }
            skip_blanks();
            if (!comment() || !line_end())
                return false;
        }
        return true;
    }

private:
    char peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }
    bool ends() const { return m_at >= m_text.size(); }
    bool starts(std::string_view what) const { return m_text.substr(m_at).starts_with(what); }

    void skip_blanks()
    {
        while (peek() == ' ' || peek() == '\t')
            ++m_at;
    }

    bool at_line_end() const { return ends() || peek() == '\n' || starts("\r\n"); }

    // A line break or the end; a carriage return alone is not one.
    bool line_end()
    {
        if (ends())
            return true;
        if (peek() == '\n') {
            ++m_at;
            return true;
        }
        if (starts("\r\n")) {
            m_at += 2;
            return true;
        }
        return false;
    }

    // An optional comment, up to (not over) its line's end.
    bool comment()
    {
        if (peek() != '#')
            return true;
        while (!at_line_end()) {
            if (is_forbidden_control(peek()))
                return false;
            ++m_at;
        }
        return true;
    }

    // Blanks, comments and line breaks, as arrays allow them between their values.
    bool skip_array_space()
    {
        for (;;) {
            skip_blanks();
            if (!comment())
                return false;
            if (ends() || !(peek() == '\n' || starts("\r\n")))
                return true;
            line_end();
        }
    }

    // A simple key: bare, or a one-line basic or literal string; its name with the quotes taken off.
    bool simple_key(std::string& name)
    {
        const std::size_t begin = m_at;
        if (peek() == '"' || peek() == '\'') {
            if (!one_line_string())
                return false;
            name = m_text.substr(begin + 1, m_at - begin - 2);
            return true;
        }
        while (is_bare_key_char(peek()))
            ++m_at;
        name = m_text.substr(begin, m_at - begin);
        return !name.empty();
    }

    bool dotted_key(std::vector<std::string>& names)
    {
        for (;;) {
            std::string name;
            if (!simple_key(name))
                return false;
            names.push_back(std::move(name));
            skip_blanks();
            if (peek() != '.')
                return true;
            ++m_at;
            skip_blanks();
        }
    }

    // [a.b] or [[a.b]]: the table that the following key/value pairs go into, or null.
    TomlName* header()
    {
        const bool array = starts("[[");
        m_at += array ? 2 : 1;
        skip_blanks();
        std::vector<std::string> names;
        if (!dotted_key(names))
            return nullptr;
        skip_blanks();
        if (!starts(array ? "]]" : "]"))
            return nullptr;
        m_at += array ? 2 : 1;

        TomlName* place = &m_root;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            auto& child = place->children[names[i]];
            if (!child)
                child = std::make_unique<TomlName>();
            if (child->kind == TomlName::Kind::Value)
                return nullptr;
            place = child->kind == TomlName::Kind::TableArray ? child->elements.back().get() : child.get();
        }
        auto& last = place->children[names.back()];
        if (array) {
            if (!last) {
                last = std::make_unique<TomlName>();
                last->kind = TomlName::Kind::TableArray;
            }
            if (last->kind != TomlName::Kind::TableArray)
                return nullptr;
            last->elements.push_back(std::make_unique<TomlName>());
            last->elements.back()->kind = TomlName::Kind::Table;
            return last->elements.back().get();
        }
        if (!last)
            last = std::make_unique<TomlName>();
        else if (last->kind != TomlName::Kind::Implicit)
            return nullptr;
        last->kind = TomlName::Kind::Table;
        return last.get();
    }

    // key = value, its name defined in `table`.
    bool key_value(TomlName& table, int depth = 0)
    {
        std::vector<std::string> names;
        if (!dotted_key(names))
            return false;
        skip_blanks();
        if (peek() != '=')
            return false;
        ++m_at;
        skip_blanks();
        TomlName* place = &table;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            auto& child = place->children[names[i]];
            if (!child) {
                child = std::make_unique<TomlName>();
                child->kind = TomlName::Kind::Dotted;
            }
            if (child->kind != TomlName::Kind::Dotted)
                return false;
            place = child.get();
        }
        auto& last = place->children[names.back()];
        if (last)
            return false;
        last = std::make_unique<TomlName>();
        last->kind = TomlName::Kind::Value;
        return value(depth);
    }

    bool value(int depth)
    {
        if (depth > max_toml_nesting)
            return false;
        if (starts("\"\"\""))
            return multi_line_string('"');
        if (starts("'''"))
            return multi_line_string('\'');
        switch (peek()) {
        case '"':
        case '\'': return one_line_string();
        case '[': return array(depth);
        case '{': return inline_table(depth);
        default: return scalar();
        }
    }

    bool escape()
    {
        ++m_at;  // the backslash
        const char c = peek();
        if (c == 'b' || c == 't' || c == 'n' || c == 'f' || c == 'r' || c == '"' || c == '\\') {
            ++m_at;
            return true;
        }
        if (c == 'u' || c == 'U') {
            const std::size_t digits = c == 'u' ? 4 : 8;
            ++m_at;
            for (std::size_t i = 0; i < digits; ++i, ++m_at)
                if (!is_toml_hex_digit(peek()))
                    return false;
            return true;
        }
        return false;
    }

    // "…" (with escapes) or '…' (without), on one line.
    bool one_line_string()
    {
        const char quote = peek();
        ++m_at;
        for (;;) {
            if (at_line_end() || is_forbidden_control(peek()))
                return false;
            if (peek() == quote) {
                ++m_at;
                return true;
            }
            if (quote == '"' && peek() == '\\') {
                if (!escape())
                    return false;
                continue;
            }
            ++m_at;
        }
    }

    // """…""" or '''…''': line breaks allowed, up to two quotes of the kind right before the end.
    bool multi_line_string(char quote)
    {
        m_at += 3;
        for (;;) {
            if (ends())
                return false;
            const char c = peek();
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                std::size_t run = 3;
                while (peek(run) == quote)
                    ++run;
                if (run > 5)
                    return false;
                m_at += run;
                return true;
            }
            if (c == '\n' || starts("\r\n")) {
                line_end();
                continue;
            }
            if (is_forbidden_control(c))
                return false;
            if (quote == '"' && c == '\\') {
                // A backslash at a line's end joins the lines: blanks and breaks after it are dropped.
                std::size_t after = m_at + 1;
                while (after < m_text.size() && (m_text[after] == ' ' || m_text[after] == '\t'))
                    ++after;
                if (after < m_text.size() && (m_text[after] == '\n' || m_text.substr(after).starts_with("\r\n"))) {
                    m_at = after;
                    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || starts("\r\n"))
                        m_at += starts("\r\n") ? 2 : 1;
                    continue;
                }
                if (!escape())
                    return false;
                continue;
            }
            ++m_at;
        }
    }

    bool array(int depth)
    {
        ++m_at;
        for (;;) {
            if (!skip_array_space())
                return false;
            if (peek() == ']') {
                ++m_at;
                return true;
            }
            if (!value(depth + 1) || !skip_array_space())
                return false;
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != ']')
                return false;
        }
    }

    // { a = 1, b.c = 2 }: on one line, no comma after the last pair; its names are closed to the rest.
    bool inline_table(int depth)
    {
        ++m_at;
        TomlName names;
        skip_blanks();
        if (peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            skip_blanks();
            if (!key_value(names, depth + 1))
                return false;
            skip_blanks();
            if (peek() == '}') {
                ++m_at;
                return true;
            }
            if (peek() != ',')
                return false;
            ++m_at;
        }
    }

    // Booleans, numbers and dates: the token up to the next delimiter, checked whole.
    bool scalar()
    {
        const std::size_t begin = m_at;
        auto token_char = [](char c) {
            return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
        };
        while (token_char(peek()))
            ++m_at;
        // A date and a time may stand apart, separated by one blank.
        // Never destroyed, as every pattern here: a thread may still match while the process exits.
        static const RE2& date_only = *new RE2(R"(\d{4}-\d{2}-\d{2})");
        static const RE2& hours = *new RE2(R"(\d{2}:)");
        if (peek() == ' ' && RE2::FullMatch(m_text.substr(begin, m_at - begin), date_only) &&
            RE2::FullMatch(m_text.substr(m_at + 1, 3), hours)) {
            ++m_at;
            while (token_char(peek()))
                ++m_at;
        }
        const std::string_view token = m_text.substr(begin, m_at - begin);
        if (token == "true" || token == "false")
            return true;
        static const RE2& number = *new RE2(
            R"([+-]?(0|[1-9](_?\d)*)|0x[0-9A-Fa-f](_?[0-9A-Fa-f])*|0o[0-7](_?[0-7])*|0b[01](_?[01])*)"
            R"(|[+-]?(0|[1-9](_?\d)*)(\.\d(_?\d)*)?([eE][+-]?\d(_?\d)*)?|[+-]?(inf|nan))");
        static const RE2& date_time = *new RE2(
            R"(\d{4}-\d{2}-\d{2}([Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})?)?|\d{2}:\d{2}:\d{2}(\.\d+)?)");
        return RE2::FullMatch(token, number) || RE2::FullMatch(token, date_time);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    TomlName m_root{TomlName::Kind::Table, {}, {}};
};

}  // namespace

bool is_valid_toml(std::string_view text)
{
    return is_utf8(text) && TomlReader(text).document();
}

}  // namespace orvane::tools
