#include "harness/permissions/shell_syntax.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace orvane::harness {

namespace {

bool is_blank(char c)
{
    // A carriage return counts as space, so a line with Windows line ends splits as it reads.
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool is_operator_char(char c)
{
    return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// Whether `raw`, a word as written, begins with an assignment: NAME=, NAME+= or NAME[…]=.
bool is_assignment(std::string_view raw)
{
    if (raw.empty() || !is_name_start(raw[0]))
        return false;
    std::size_t at = 1;
    while (at < raw.size() && is_name_char(raw[at]))
        ++at;
    if (at < raw.size() && raw[at] == '[') {
        const auto close = raw.find(']', at);
        if (close == std::string_view::npos)
            return false;
        at = close + 1;
    }
    if (at < raw.size() && raw[at] == '+')
        ++at;
    return at < raw.size() && raw[at] == '=';
}

// Longest first, so "&&" is never read as two "&".
constexpr std::array<std::string_view, 23> operators = {";;&", ";;", ";&", ";",  "&&", "&>>", "&>", "&",
                                                        "||",  "|&", "|",  "(",  ")",  "<<<", "<<-", "<<",
                                                        "<&",  "<>", "<",  ">>", ">&", ">|",  ">"};

bool is_redirect(std::string_view op)
{
    return op.starts_with('<') || op.starts_with('>') || op == "&>" || op == "&>>";
}

enum class TokenKind { End, Word, Operator };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;      // an operator as written; a word with quotes and escapes removed
    std::string_view raw;  // a word as written
    bool plain = true;     // no quote, escape or expansion in it, so it may be a reserved word
    bool quoted = false;   // some part quoted or escaped: a here-document so delimited stays literal
};

// The assignment that `token` (an assignment word, see is_assignment) makes before the command of
// index `command`. Only "NAME=" with a value free of expansions is literal: "+=", an array
// element or an array leaves the value to the shell.
ShellAssignment assignment_of(const Token& token, std::size_t command)
{
    ShellAssignment assignment;
    assignment.command = command;
    std::size_t end = 0;
    while (end < token.raw.size() && is_name_char(token.raw[end]))
        ++end;
    assignment.name = std::string(token.raw.substr(0, end));
    const bool plain_equals = end < token.raw.size() && token.raw[end] == '=';
    const auto equals = token.text.find('=');
    assignment.value = equals == std::string::npos ? std::string() : token.text.substr(equals + 1);
    const std::string_view raw_value = token.raw.substr(std::min(token.raw.size(), end + 1));
    assignment.literal = plain_equals && !raw_value.starts_with('(') &&
                         assignment.value.find_first_of("$`") == std::string::npos;
    return assignment;
}

// What the next word of a list is.
enum class Expect {
    Command,       // a command word, a reserved word or an assignment
    Arguments,     // the arguments of the command begun
    ForHeader,     // the name and words of for/select, up to "do"
    CaseWord,      // the word that case matches
    CaseIn,        // the "in" after it
    CasePattern,   // patterns, up to ")" or "esac"
    FunctionName,  // the name after "function"
    FunctionBody,  // the group that a function header is followed by
};

struct PendingHereDocument {
    std::size_t index;
    std::string delimiter;
    bool strip_tabs;
    bool literal;
};

// A function whose body is being read: `depth` is the group depth its body opened at.
struct FunctionBody {
    std::string name;
    int depth = 0;
};

class Parser {
public:
    Parser(std::string_view text, ShellScript& script, int nesting)
        : m_text(text), m_script(script), m_nesting(nesting)
    {
    }

    void parse_script() { parse_list(false); }

    // A here-document body with its expansions: the commands of its substitutions.
    void parse_expansions()
    {
        Token ignored;
        read_double_quoted(ignored, true);
    }

private:
    bool enter()
    {
        if (++m_nesting <= max_shell_nesting)
            return true;
        m_script.too_deep = true;
        m_at = m_text.size();
        return false;
    }
    void leave() { --m_nesting; }

    void parse_list(bool until_close);
    Token next_token();
    void read_word(Token& token);
    void read_array(Token& token);
    void read_dollar(Token& token, bool in_double_quotes);
    void read_double_quoted(Token& token, bool to_end);
    void read_ansi_c_quoted(Token& token);
    void read_backquoted(Token& token);
    void read_substitution();
    void read_parameter();
    void read_here_documents();
    void parse_nested(std::string_view text, bool expansions_only);

    // `function`: the function whose body the group is, if it is one.
    void open_group(std::optional<std::string>& function)
    {
        ++m_groups;
        if (function)
            m_functions.push_back({*std::exchange(function, std::nullopt), m_groups});
    }
    void close_group()
    {
        if (!m_functions.empty() && m_functions.back().depth == m_groups)
            m_functions.pop_back();
        --m_groups;
    }
    std::string current_function() const { return m_functions.empty() ? std::string() : m_functions.back().name; }

    std::string_view m_text;
    std::size_t m_at = 0;
    ShellScript& m_script;
    int m_nesting;
    std::optional<Token> m_pushed_back;
    std::vector<PendingHereDocument> m_pending;  // waiting for the end of the line
    std::optional<std::size_t> m_pipe_from;      // the command before a "|", for the next command
    std::vector<FunctionBody> m_functions;       // innermost last
    int m_groups = 0;                            // ( ) and { } groups open
};

void Parser::parse_list(bool until_close)
{
    auto& commands = m_script.commands;
    Expect expect = Expect::Command;
    ShellCommand current;
    bool assigned = false;  // assignments came before the command word
    int case_depth = 0;
    int open_parens = 0;
    int open_braces = 0;
    std::optional<std::string> function;  // a function header read, waiting for its body
    std::size_t list_start = commands.size();  // the first command that a "&" sends to the background

    std::size_t first_assignment = m_script.assignments.size();  // the first of the command begun
    const auto finish = [&] {
        if (!current.words.empty() || !current.redirects.empty()) {
            current.reads_from = std::exchange(m_pipe_from, std::nullopt);
            current.function = current_function();
            commands.push_back(std::move(current));
        } else {
            for (std::size_t index = first_assignment; index < m_script.assignments.size(); ++index)
                m_script.assignments[index].alone = true;
        }
        current = {};
        assigned = false;
        first_assignment = m_script.assignments.size();
    };

    while (true) {
        Token token = next_token();
        if (token.kind == TokenKind::End) {
            finish();
            return;
        }
        const bool reserved_place = current.words.empty() && current.redirects.empty() && !assigned;
        if (expect == Expect::FunctionBody) {
            if (token.kind == TokenKind::Operator && token.text == "\n")
                continue;
            if (token.kind == TokenKind::Operator && token.text == "(") {
                Token after = next_token();
                if (after.kind == TokenKind::Operator && after.text == ")")
                    continue;  // the "()" of "function name()"
                m_pushed_back = std::move(after);
                ++open_parens;
                open_group(function);
                expect = Expect::Command;
                continue;
            }
            if (token.kind == TokenKind::Word && token.plain && token.text == "{") {
                ++open_braces;
                open_group(function);
                expect = Expect::Command;
                continue;
            }
            // A body that is no group: not followed.
            function.reset();
            expect = Expect::Command;
        }
        if (token.kind == TokenKind::Word) {
            switch (expect) {
            case Expect::ForHeader:
                if (token.plain && token.text == "do")
                    expect = Expect::Command;
                continue;
            case Expect::CaseWord:
                expect = Expect::CaseIn;
                continue;
            case Expect::CaseIn:
                expect = Expect::CasePattern;
                continue;
            case Expect::CasePattern:
                if (token.plain && token.text == "esac") {
                    --case_depth;
                    expect = Expect::Command;
                }
                continue;
            case Expect::FunctionName:
                function = std::move(token.text);
                expect = Expect::FunctionBody;
                continue;
            case Expect::Command:
                if (token.plain && reserved_place) {
                    const std::string& word = token.text;
                    if (word == "{") {
                        ++open_braces;
                        open_group(function);
                        continue;
                    }
                    if (word == "}") {
                        if (open_braces > 0) {
                            --open_braces;
                            close_group();
                        }
                        continue;
                    }
                    if (word == "if" || word == "then" || word == "else" || word == "elif" || word == "fi" ||
                        word == "do" || word == "done" || word == "while" || word == "until" || word == "!" ||
                        word == "coproc")
                        continue;
                    if (word == "for" || word == "select") {
                        expect = Expect::ForHeader;
                        continue;
                    }
                    if (word == "case") {
                        ++case_depth;
                        expect = Expect::CaseWord;
                        continue;
                    }
                    if (word == "esac" && case_depth > 0) {
                        --case_depth;
                        continue;
                    }
                    if (word == "function") {
                        expect = Expect::FunctionName;
                        continue;
                    }
                }
                if (current.words.empty() && is_assignment(token.raw)) {
                    if (!assigned)
                        first_assignment = m_script.assignments.size();
                    m_script.assignments.push_back(assignment_of(token, commands.size()));
                    assigned = true;
                    continue;
                }
                current.words.push_back(std::move(token.text));
                expect = Expect::Arguments;
                continue;
            case Expect::Arguments:
                current.words.push_back(std::move(token.text));
                continue;
            case Expect::FunctionBody:
                break;
            }
            continue;
        }

        const std::string op = token.text;
        if (expect == Expect::ForHeader || expect == Expect::CaseWord || expect == Expect::CaseIn ||
            expect == Expect::FunctionName)
            continue;  // "for ((…))", line ends before "do" or "in"
        if (expect == Expect::CasePattern) {
            if (op == ")")
                expect = Expect::Command;
            continue;  // "(" before a pattern, "|" between patterns, line ends
        }
        if (is_redirect(op)) {
            Token target = next_token();
            ShellRedirect redirect{op, {}, std::nullopt};
            if (target.kind == TokenKind::Word) {
                redirect.target = target.text;
                if (op == "<<" || op == "<<-") {
                    redirect.here_document = m_script.here_documents.size();
                    m_script.here_documents.emplace_back();
                    m_pending.push_back({*redirect.here_document, target.text, op == "<<-", target.quoted});
                }
            } else if (target.kind == TokenKind::Operator) {
                m_pushed_back = std::move(target);
            }
            current.redirects.push_back(std::move(redirect));
            continue;
        }
        if (op == "(") {
            if (expect == Expect::Arguments && current.words.size() == 1 && current.redirects.empty() && !assigned) {
                // "name ( )": a function definition; its body is the group that follows.
                Token close = next_token();
                if (!(close.kind == TokenKind::Operator && close.text == ")"))
                    m_pushed_back = std::move(close);
                function = std::move(current.words.front());
                current = {};
                expect = Expect::FunctionBody;
                continue;
            }
            finish();
            ++open_parens;
            open_group(function);
            expect = Expect::Command;
            continue;
        }
        if (op == ")") {
            finish();
            if (open_parens == 0) {
                if (until_close)
                    return;
                continue;  // a stray ")"
            }
            --open_parens;
            close_group();
            expect = Expect::Command;
            continue;
        }
        // The operators that end a command: lists and pipelines.
        finish();
        expect = Expect::Command;
        if (op == "|" || op == "|&") {
            if (commands.size() > list_start)
                m_pipe_from = commands.size() - 1;
        } else if (op == "&") {
            for (std::size_t index = list_start; index < commands.size(); ++index)
                commands[index].background = true;
            list_start = commands.size();
        } else if (op == ";;" || op == ";&" || op == ";;&") {
            list_start = commands.size();
            if (case_depth > 0)
                expect = Expect::CasePattern;
        } else if (op != "&&" && op != "||") {
            list_start = commands.size();  // ";" and line ends
        }
    }
}

Token Parser::next_token()
{
    if (m_pushed_back)
        return *std::exchange(m_pushed_back, std::nullopt);
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (is_blank(c)) {
            ++m_at;
        } else if (c == '\\' && m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n') {
            m_at += 2;
        } else if (c == '#') {
            while (m_at < m_text.size() && m_text[m_at] != '\n')
                ++m_at;
        } else {
            break;
        }
    }
    Token token;
    if (m_at >= m_text.size())
        return token;
    if (m_text[m_at] == '\n') {
        ++m_at;
        token.kind = TokenKind::Operator;
        token.text = "\n";
        read_here_documents();
        return token;
    }
    // A file descriptor number right before a redirection belongs to it.
    if (is_digit(m_text[m_at])) {
        std::size_t end = m_at;
        while (end < m_text.size() && is_digit(m_text[end]))
            ++end;
        if (end < m_text.size() && (m_text[end] == '<' || m_text[end] == '>') &&
            !(end + 1 < m_text.size() && m_text[end + 1] == '('))
            m_at = end;
    }
    const char c = m_text[m_at];
    const bool process_substitution = (c == '<' || c == '>') && m_at + 1 < m_text.size() && m_text[m_at + 1] == '(';
    if (is_operator_char(c) && !process_substitution) {
        for (const auto op : operators)
            if (m_text.substr(m_at).starts_with(op)) {
                token.kind = TokenKind::Operator;
                token.text = std::string(op);
                m_at += op.size();
                return token;
            }
    }
    read_word(token);
    return token;
}

void Parser::read_word(Token& token)
{
    token.kind = TokenKind::Word;
    const std::size_t start = m_at;
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c == '\n' || is_blank(c))
            break;
        if ((c == '<' || c == '>') && m_at + 1 < m_text.size() && m_text[m_at + 1] == '(') {
            // A process substitution: its commands run, the word is a file name.
            token.plain = false;
            const std::size_t from = m_at;
            m_at += 2;
            read_substitution();
            token.text += m_text.substr(from, m_at - from);
            continue;
        }
        if (c == '(' && m_at > start && m_text[m_at - 1] == '=' && is_assignment(m_text.substr(start, m_at - start))) {
            read_array(token);
            continue;
        }
        if (is_operator_char(c))
            break;
        switch (c) {
        case '\\':
            token.plain = false;
            token.quoted = true;
            if (m_at + 1 < m_text.size() && m_text[m_at + 1] != '\n')
                token.text += m_text[m_at + 1];
            m_at += 2;
            break;
        case '\'': {
            token.plain = false;
            token.quoted = true;
            const auto close = m_text.find('\'', m_at + 1);
            const auto end = close == std::string_view::npos ? m_text.size() : close;
            token.text += m_text.substr(m_at + 1, end - m_at - 1);
            m_at = close == std::string_view::npos ? m_text.size() : close + 1;
            break;
        }
        case '"':
            token.plain = false;
            token.quoted = true;
            ++m_at;
            read_double_quoted(token, false);
            break;
        case '$':
            read_dollar(token, false);
            break;
        case '`':
            token.plain = false;
            read_backquoted(token);
            break;
        default:
            token.text += c;
            ++m_at;
        }
    }
    m_at = std::min(m_at, m_text.size());
    token.raw = m_text.substr(start, m_at - start);
}

// "NAME=(a b c)": the elements are words, not a subshell.
void Parser::read_array(Token& token)
{
    if (!enter())
        return;
    token.plain = false;
    const std::size_t from = m_at;
    ++m_at;
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c == ')') {
            ++m_at;
            break;
        }
        if (c == '\n' || is_blank(c) || is_operator_char(c)) {
            ++m_at;
            continue;
        }
        Token element;
        read_word(element);
    }
    token.text += m_text.substr(from, m_at - from);
    leave();
}

void Parser::read_dollar(Token& token, bool in_double_quotes)
{
    token.plain = false;
    const char next = m_at + 1 < m_text.size() ? m_text[m_at + 1] : '\0';
    const std::size_t from = m_at;
    if (next == '(') {
        m_at += 2;
        read_substitution();
        token.text += m_text.substr(from, m_at - from);
    } else if (next == '{') {
        m_at += 2;
        read_parameter();
        token.text += m_text.substr(from, m_at - from);
    } else if (next == '\'' && !in_double_quotes) {
        token.quoted = true;
        m_at += 2;
        read_ansi_c_quoted(token);
    } else if (next == '"' && !in_double_quotes) {
        token.quoted = true;
        m_at += 2;
        read_double_quoted(token, false);
    } else {
        token.text += '$';
        ++m_at;
    }
}

// After the opening quote; `to_end` reads a here-document body, which has no closing quote.
void Parser::read_double_quoted(Token& token, bool to_end)
{
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c == '"' && !to_end) {
            ++m_at;
            return;
        }
        if (c == '\\' && m_at + 1 < m_text.size()) {
            const char next = m_text[m_at + 1];
            if (next == '\n') {
                m_at += 2;
            } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
                token.text += next;
                m_at += 2;
            } else {
                token.text += c;
                ++m_at;
            }
        } else if (c == '$') {
            read_dollar(token, true);
        } else if (c == '`') {
            read_backquoted(token);
        } else {
            token.text += c;
            ++m_at;
        }
    }
}

// $'…': the escapes of C, so $'\x72m' is "rm".
void Parser::read_ansi_c_quoted(Token& token)
{
    std::string& out = token.text;
    while (m_at < m_text.size()) {
        const char c = m_text[m_at++];
        if (c == '\'')
            return;
        if (c != '\\' || m_at >= m_text.size()) {
            out += c;
            continue;
        }
        const char e = m_text[m_at++];
        const auto hex = [&](int most) {
            std::uint32_t value = 0;
            int count = 0;
            while (count < most && m_at < m_text.size() && hex_digit_value(m_text[m_at]) >= 0) {
                value = value * 16 + std::uint32_t(hex_digit_value(m_text[m_at++]));
                ++count;
            }
            return count == 0 ? std::optional<std::uint32_t>() : std::optional<std::uint32_t>(value);
        };
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x':
            if (auto value = hex(2))
                out += char(*value);
            else
                out += "\\x";
            break;
        case 'u':
        case 'U':
            if (auto value = hex(e == 'u' ? 4 : 8))
                append_utf8(out, char32_t(*value));
            else
                out += std::string("\\") + e;
            break;
        case 'c':
            if (m_at < m_text.size())
                out += char(m_text[m_at++] & 0x1F);
            break;
        default:
            if (e >= '0' && e <= '7') {
                std::uint32_t value = std::uint32_t(e - '0');
                for (int count = 1; count < 3 && m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '7';
                     ++count)
                    value = value * 8 + std::uint32_t(m_text[m_at++] - '0');
                out += char(value & 0xFF);
            } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
                out += e;
            } else {
                out += '\\';
                out += e;
            }
        }
    }
}

// `…`: a backslash before `, \ or $ stands for that character; the text is then read on its own.
void Parser::read_backquoted(Token& token)
{
    const std::size_t from = m_at;
    ++m_at;
    std::string inner;
    while (m_at < m_text.size() && m_text[m_at] != '`') {
        const char c = m_text[m_at];
        if (c == '\\' && m_at + 1 < m_text.size() &&
            (m_text[m_at + 1] == '`' || m_text[m_at + 1] == '\\' || m_text[m_at + 1] == '$')) {
            inner += m_text[m_at + 1];
            m_at += 2;
        } else {
            inner += c;
            ++m_at;
        }
    }
    if (m_at < m_text.size())
        ++m_at;
    token.text += m_text.substr(from, m_at - from);
    parse_nested(inner, false);
}

// After "$(", "<(" or ">(": the commands up to the ")" that closes it, which is consumed.
void Parser::read_substitution()
{
    if (!enter())
        return;
    // A pipe waiting for the command being read does not lead into the substitution's commands.
    const auto pipe_from = std::exchange(m_pipe_from, std::nullopt);
    parse_list(true);
    m_pipe_from = pipe_from;
    leave();
}

// After "${": to the closing "}", reading the substitutions of a default value and the like.
void Parser::read_parameter()
{
    if (!enter())
        return;
    Token ignored;
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c == '}') {
            ++m_at;
            break;
        }
        if (c == '\\') {
            m_at += 2;
        } else if (c == '\'') {
            const auto close = m_text.find('\'', m_at + 1);
            m_at = close == std::string_view::npos ? m_text.size() : close + 1;
        } else if (c == '"') {
            ++m_at;
            read_double_quoted(ignored, false);
        } else if (c == '$') {
            read_dollar(ignored, true);
        } else if (c == '`') {
            read_backquoted(ignored);
        } else {
            ++m_at;
        }
    }
    m_at = std::min(m_at, m_text.size());
    leave();
}

void Parser::read_here_documents()
{
    auto pending = std::exchange(m_pending, {});
    for (const auto& document : pending) {
        std::string body;
        while (m_at < m_text.size()) {
            const auto end = m_text.find('\n', m_at);
            std::string_view line = m_text.substr(m_at, end == std::string_view::npos ? std::string_view::npos : end - m_at);
            m_at = end == std::string_view::npos ? m_text.size() : end + 1;
            if (document.strip_tabs)
                while (line.starts_with('\t'))
                    line.remove_prefix(1);
            std::string_view compared = line;
            if (compared.ends_with('\r'))
                compared.remove_suffix(1);
            if (compared == document.delimiter)
                break;
            body += line;
            body += '\n';
        }
        if (!document.literal)
            parse_nested(body, true);
        m_script.here_documents[document.index] = std::move(body);
    }
}

void Parser::parse_nested(std::string_view text, bool expansions_only)
{
    if (m_nesting + 1 > max_shell_nesting) {
        m_script.too_deep = true;
        return;
    }
    Parser nested(text, m_script, m_nesting + 1);
    if (expansions_only)
        nested.parse_expansions();
    else
        nested.parse_script();
}

}  // namespace

ShellScript parse_shell_script(std::string_view text, int nesting)
{
    ShellScript script;
    if (nesting > max_shell_nesting) {
        script.too_deep = true;
        return script;
    }
    Parser(text, script, nesting).parse_script();
    return script;
}

bool is_shell_name_char(char c) { return is_name_char(c); }

bool is_shell_name(std::string_view text)
{
    return !text.empty() && is_name_start(text.front()) && std::ranges::all_of(text, is_name_char);
}

}  // namespace orvane::harness
