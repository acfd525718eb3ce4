/*
 * Reads shell text without running it and fills a ShellScript with a flat list of commands,
 * assignments, function names and here-documents. The grammar methods of Parser descend from list
 * to simple_command and ask read_token for tokens; lex finds operators and read_word builds words
 * in a WordState. Commands inside substitutions go into the same script, read in place for "$(",
 * by a nested Parser for backquotes. One token can be pushed back, and m_check must be set before
 * the token it concerns. After an error or doubt, stop() turns the remaining tokens into Eof, so
 * the loops end.
 */
#include "harness/permissions/shell_syntax.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <array>
#include <utility>

// The reader follows dash's own parser step by step: the same character classes for unquoted,
// double-quoted, single-quoted and arithmetic text, the same stack of those states for the words
// of ${…}, the same line joins (a backslash before a line feed vanishes everywhere but inside
// single quotes), one-digit descriptor numbers, and the same grammar for lists, pipelines and
// compound commands. So a word ends, a command begins and a syntax error stops the text exactly
// where dash finds them.

namespace orvane::harness {

namespace {

// Bytes are read as 0 to 255, so -1 cannot be mistaken for one of them, not even for 0xFF.
constexpr int end_of_text = -1;

// Plain ASCII comparisons that take an int, so end_of_text may be passed and answers false, and
// the locale has no say.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_name_start(int c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(int c) { return is_name_start(c) || is_digit(c); }
// The one-character parameters: $! $# $$ $* $- $? $@ and the digits.
bool is_special_parameter(int c)
{
    return is_digit(c) || c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@';
}

enum class Tok : std::uint8_t {
    Eof, Newline, Semi, Background, And, Or, Pipe, LeftParen, RightParen, EndCase, Redirect, Word,
    // Reserved words, where a command may begin.
    Not, Case, Do, Done, Elif, Else, Esac, Fi, For, If, In, Then, Until, While, Begin, End,
    // Bash only.
    Function,
};

// The tokens at which a list ends (dash's "tokendlist").
bool ends_list(Tok t)
{
    switch (t) {
    case Tok::Eof: case Tok::RightParen: case Tok::EndCase: case Tok::Do: case Tok::Done: case Tok::Elif:
    case Tok::Else: case Tok::Esac: case Tok::Fi: case Tok::Then: case Tok::End:
        return true;
    default:
        return false;
    }
}

struct Keyword {
    std::string_view word;
    Tok token;
};
// "function" is missing here because only bash reserves it; read_token tests for it after this
// table.
constexpr std::array<Keyword, 16> keywords = {{{"!", Tok::Not},
                                               {"case", Tok::Case},
                                               {"do", Tok::Do},
                                               {"done", Tok::Done},
                                               {"elif", Tok::Elif},
                                               {"else", Tok::Else},
                                               {"esac", Tok::Esac},
                                               {"fi", Tok::Fi},
                                               {"for", Tok::For},
                                               {"if", Tok::If},
                                               {"in", Tok::In},
                                               {"then", Tok::Then},
                                               {"until", Tok::Until},
                                               {"while", Tok::While},
                                               {"{", Tok::Begin},
                                               {"}", Tok::End}}};

// dash's special built-ins, which no function may be named after.
constexpr std::array<std::string_view, 15> special_builtins = {
    ".", ":", "break", "continue", "eval", "exec", "exit", "export", "readonly", "return", "set", "shift", "times",
    "trap", "unset"};

// What the next token is looked at for (dash's "checkkwd").
constexpr unsigned skip_newlines = 1;
// Without this bit "do" or "}" comes back as an ordinary word, as it must in "echo do".
constexpr unsigned reserved_words = 2;
constexpr unsigned here_delimiter = 4;  // the word after "<<": "$" and "`" are plain characters

// Here-document bodies use these states too: Double when the delimiter was unquoted, Single when
// it was quoted.
enum class Syntax : std::uint8_t { Base, Double, Single, Arith };

// One level of dash's syntax stack.
struct Frame {
    Syntax syntax = Syntax::Base;
    bool double_quoted = false;  // backslashes follow the rules of double quotes
    int open_parameters = 0;     // ${ … } open in this frame ("varnest")
    int quoted_parameters = 0;   // of those, opened inside double quotes ("dqvarnest")
    bool inner_quotes = false;   // inside "…" within a ${ … } word ("innerdq")
    bool pushed = false;         // pushed for a ${ … } word of another syntax ("varpushed")
    int parens = 0;              // ( open in an arithmetic expansion
};

// What a character means to read_word. It depends on the syntax: a double quote is DoubleQuote in
// Base, EndQuote in Double and plain Word in Arith.
enum class CharClass : std::uint8_t { Newline, Word, Backslash, SingleQuote, DoubleQuote, EndQuote, Dollar, EndBrace,
                                      OpenParen, CloseParen, Backquote, End, Special };

CharClass class_of(Syntax syntax, int c)
{
    // The end of the text and the line feed are classed before the syntax is looked at, since they
    // are reported alike in all four.
    if (c == end_of_text)
        return CharClass::End;
    if (c == '\n')
        return CharClass::Newline;
    switch (syntax) {
    case Syntax::Base:
        switch (c) {
        case '\\': return CharClass::Backslash;
        case '\'': return CharClass::SingleQuote;
        case '"': return CharClass::DoubleQuote;
        case '`': return CharClass::Backquote;
        case '$': return CharClass::Dollar;
        case '}': return CharClass::EndBrace;
        // These end an unquoted word, unless a "${" is open around them. "{" is not among them, so
        // "a{b,c}" stays one word.
        case ' ': case '\t': case '<': case '>': case '(': case ')': case ';': case '&': case '|':
            return CharClass::Special;
        default: return CharClass::Word;
        }
    case Syntax::Double:
        switch (c) {
        case '\\': return CharClass::Backslash;
        case '"': return CharClass::EndQuote;
        case '`': return CharClass::Backquote;
        case '$': return CharClass::Dollar;
        case '}': return CharClass::EndBrace;
        default: return CharClass::Word;
        }
    case Syntax::Single:
        // Inside single quotes even a backslash is text; the closing quote is the one character
        // with a meaning.
        return c == '\'' ? CharClass::EndQuote : CharClass::Word;
    case Syntax::Arith:
        switch (c) {
        case '\\': return CharClass::Backslash;
        case '`': return CharClass::Backquote;
        case '$': return CharClass::Dollar;
        case '}': return CharClass::EndBrace;
        // Parentheses have classes of their own in arithmetic because read_word counts them to
        // find the "))" that closes the expansion.
        case '(': return CharClass::OpenParen;
        case ')': return CharClass::CloseParen;
        default: return CharClass::Word;
        }
    }
    return CharClass::Word;
}

// The current token lives in Parser::m_last. Its word stays filled when read_token turns the kind
// into a reserved word, and a push-back keeps the whole token.
struct Token {
    Tok kind = Tok::Eof;
    ShellWord word;
    std::optional<std::size_t> assignment;  // the value's start in `word.text` when the word is NAME=VALUE
    bool array = false;                     // (bash) NAME=( … )
    std::string op;                         // a redirection's operator
    // The descriptor a redirection applies to; it stays -1 for bash's "&>" and "&>>", which lex
    // builds without read_redirect.
    int fd = -1;
};

// A here-document whose operator has been read while its body still waits behind the line end. It
// holds an index into ShellScript::here_documents, not a reference, because that list may grow
// meanwhile.
struct PendingHereDocument {
    std::size_t index;
    std::string delimiter;
    bool strip_tabs;
    // The delimiter was quoted, so the body is read without escapes, line joins or expansions.
    bool literal;
};

// A here-document body being read: where its delimiter line ends it.
struct HereBody {
    // A view of the PendingHereDocument's string, which must outlive the reading of the body.
    std::string_view delimiter;
    bool strip_tabs = false;
    std::size_t end = 0;  // where the delimiter line begins; the body is what lies before
};

// The commands a grammar rule read: [first, end) of `ShellScript::commands`.
struct Span {
    std::size_t first = 0;
    std::size_t end = 0;
    bool simple = false;  // a simple command
};

// Whether `text` is NAME, or in bash NAME[…] or NAME+: what may stand before the "=" of an assignment.
bool assignment_name(std::string_view text, bool bash)
{
    // Strips the "+" first and then the subscript, so the left side of "a[1]+=x" goes from "a[1]+"
    // to "a[1]" to "a". An empty name fails in is_shell_name, so "=x" is no assignment.
    if (bash && text.ends_with('+'))
        text.remove_suffix(1);
    if (bash && text.ends_with(']')) {
        const auto open = text.find('[');
        if (open == std::string_view::npos)
            return false;
        text = text.substr(0, open);
    }
    return is_shell_name(text);
}

struct WordState;

// A recursive-descent reader over one text. It keeps a view of the text and a reference to the
// script, so both must outlive it, and it appends to the script as it goes: what was read before a
// stop remains there.
class Parser {
public:
    Parser(std::string_view text, ShellScript& script, int nesting, ShellDialect dialect)
        : m_text(text), m_script(script), m_nesting(nesting), m_bash(dialect == ShellDialect::Bash)
    {
    }

    // One list per line, as dash reads and runs them, up to the end of the text.
    void parse_script()
    {
        while (!m_stopped) {
            // This list returns at an empty line or at the end of the text, so rounds repeat until
            // the pushed-back token is Eof or the reader has stopped.
            list(1);
            if (m_pushed_back && m_last.kind == Tok::Eof)
                break;
        }
    }

    // The text of a backquoted substitution: dash reads one list and ignores what follows it.
    void parse_backquoted(std::vector<std::string> functions, std::vector<ShellLoop> loops)
    {
        // The enclosing functions and loops come along so that commands in the substitution are
        // credited to the same function and loop as the command around it.
        m_functions = std::move(functions);
        m_loops = std::move(loops);
        list(2);
    }

private:
    // --- Characters -------------------------------------------------------------------------

    std::size_t after_joins(std::size_t at) const
    {
        // A loop, because several joins can follow one another. It only computes the place, so
        // callers can also use it to look ahead without moving the cursor.
        while (at + 1 < m_text.size() && m_text[at] == '\\' && m_text[at + 1] == '\n')
            at += 2;
        return at;
    }
    // The next character with line joins skipped (dash's pgetc_eatbnl).
    int get_joined()
    {
        m_at = after_joins(m_at);
        return raw_get();
    }
    // The next character as it stands (dash's pgetc).
    int raw_get()
    {
        if (m_at >= m_text.size()) {
            m_at = m_text.size() + 1;  // so that putting back the end of text leaves it the end
            return end_of_text;
        }
        // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would read as
        // end_of_text.
        return static_cast<unsigned char>(m_text[m_at++]);
    }
    // Undoes one character. A line join skipped before that character stays skipped, since the
    // cursor returns to the character itself.
    void put_back() { --m_at; }
    int get_in(const Frame& frame) { return frame.syntax == Syntax::Single ? raw_get() : get_joined(); }
    // The cursor may stand one past the end after end_of_text or a stop; the clamp keeps it valid
    // for substr.
    std::size_t position() const { return std::min(m_at, m_text.size()); }

    // --- Stopping ---------------------------------------------------------------------------

    void stop()
    {
        // Moving the cursor past the end makes further reads yield end_of_text, so character loops
        // finish as well as token loops.
        m_stopped = true;
        m_at = m_text.size() + 1;
    }
    void syntax_error()
    {
        // The first reason to stop is the one kept: once stopped, a later syntax error or doubt
        // that merely follows from it sets no flag.
        if (!m_stopped)
            m_script.syntax_error = true;
        stop();
    }
    // For constructs whose reading by the shell this parser does not settle. It stops like an
    // error but leaves syntax_error unset.
    void unsure()
    {
        if (!m_stopped)
            m_script.unsure = true;
        stop();
    }
    bool enter()
    {
        // Counts one level of compound command or substitution. A true answer must be matched by
        // leave(); a false one has already restored the count and the caller must not call
        // leave().
        if (m_stopped)
            return false;
        if (++m_nesting <= max_shell_nesting)
            return true;
        --m_nesting;
        m_script.too_deep = true;
        stop();
        return false;
    }
    void leave() { --m_nesting; }

    // --- Tokens -----------------------------------------------------------------------------

    Tok read_token();
    Tok lex();
    Tok read_word(int c, Syntax syntax, HereBody* here, Token& out);
    Tok read_redirect(int c, int fd, Token& out);
    void read_dollar(WordState& state);
    void read_backquoted(WordState& state, bool double_quoted);
    void read_substitution();
    void read_ansi_c(WordState& state);
    void read_array(WordState& state);
    void read_here_documents();

    // --- Grammar ----------------------------------------------------------------------------

    void list(int newline_flag);
    void and_or();
    void pipeline();
    Span command();
    Span simple_command();
    ShellRedirect file_name();
    void expect(Tok token)
    {
        // Leaves m_check alone. After list() the awaited reserved word is the pushed-back token
        // and already recognised; a caller without such a token sets m_check first, as "for" does
        // before "do".
        if (read_token() != token)
            syntax_error();
    }
    void mark_background(std::size_t first);

    std::string_view m_text;
    std::size_t m_at = 0;
    ShellScript& m_script;
    // The levels open around the current place. A nested Parser starts from this number, so
    // backquotes inside "$(" count toward the same limit.
    int m_nesting;
    bool m_bash;
    bool m_stopped = false;

    // The last token read. It is not cleared by a push-back, so callers may still look at its kind
    // afterwards.
    Token m_last;
    bool m_pushed_back = false;
    // Holds for the next read_token alone, which clears it.
    unsigned m_check = 0;

    std::vector<PendingHereDocument> m_pending;  // waiting for the end of the line
    std::optional<std::size_t> m_pipe_from;      // the command before a "|", for the next simple command
    bool m_pipe_simple = false;
    std::vector<std::string> m_functions;        // the function bodies being read, innermost last
    std::vector<ShellLoop> m_loops;              // the loops being read, innermost last
};

// The state of one word being read (dash's readtoken1).
struct WordState {
    ShellWord word;
    std::vector<Frame> frames;
    int quotes = 0;                // quoted parts and escapes ("quotef")
    // While this is above 0, put and put_quoted add nothing: the expansion's source text is copied
    // whole when the outermost one closes.
    int open = 0;                  // ${ … } and $(( … )) open
    std::size_t open_start = 0;    // where the outermost open one began
    bool plain = true;             // no quote, escape or expansion yet
    std::optional<std::size_t> assignment;
    bool bracket = false;          // an unquoted [ waits for its ]
    int brace_depth = 0;           // unquoted { open
    bool brace_list = false;       // a "," or ".." inside them
    bool array = false;            // (bash) NAME=( … )
    char previous = 0;             // the last unquoted character put

    Frame& top() { return frames.back(); }

    // An unquoted character of the word.
    void put(char c, bool bash, bool base)
    {
        // The characters of an open expansion are left out here, since append_expansion copies
        // them later; adding them now would double them.
        if (open > 0)
            return;
        if (base) {
            // The first "=" after a valid, wholly unquoted name marks an assignment. For "a=b" the
            // text is "a" at this point, so the value starts at 1 + 1 = 2.
            if (c == '=' && plain && !assignment && assignment_name(word.text, bash))
                assignment = word.text.size() + 1;
            if (c == '*' || c == '?')
                word.pattern = true;
            else if (c == '[')
                bracket = true;
            else if (c == ']' && bracket)
                word.pattern = true;
            else if (c == '{')
                ++brace_depth;
            else if (brace_depth > 0 && (c == ',' || (c == '.' && previous == '.')))
                brace_list = true;
            else if (c == '}' && brace_depth > 0) {
                // A closed brace pair counts when it held a list or range. In "{1..3}" the second
                // dot finds previous equal to a dot and sets brace_list; "{}" and "{a}" set
                // nothing.
                --brace_depth;
                word.braces = word.braces || brace_list;
            }
            previous = c;
        } else {
            plain = false;
            previous = 0;
        }
        word.text += c;
    }
    // A character that a quote or an escape makes plain text.
    void put_quoted(char c)
    {
        // Quoted characters skip the pattern and brace tests, and clearing previous keeps a quoted
        // dot from pairing with an unquoted one into "..".
        plain = false;
        previous = 0;
        if (open == 0)
            word.text += c;
    }
    void expansion_begins(std::size_t at)
    {
        // Only the outermost start is remembered, so "${a:-${b:-c}}" becomes a single expansion
        // covering all of it.
        plain = false;
        word.expands = true;
        if (open++ == 0)
            open_start = at;
    }
    void expansion_ends(std::string_view text, std::size_t at)
    {
        // "at" is the place just behind the closing character, so the copied text includes that
        // character.
        if (--open == 0)
            append_expansion(text.substr(open_start, at - open_start));
    }
    // An expansion read whole: $name, ${name}, $( … ), ` … `.
    void expansion(std::string_view text, std::size_t from, std::size_t to)
    {
        plain = false;
        previous = 0;
        word.expands = true;
        if (open == 0)
            append_expansion(text.substr(from, to - from));
    }
    void append_expansion(std::string_view written)
    {
        // The place is recorded before the text is added, so the entry gives where the written
        // expansion begins in word.text and how long it is.
        word.expansions.push_back({word.text.size(), written.size()});
        word.text += written;
    }
};

Tok Parser::read_token()
{
    // Copied now but cleared only after lex, because read_word and read_dollar look at the
    // here_delimiter bit while the token is being read.
    unsigned check = m_check;
    Tok t = lex();
    if (check & skip_newlines) {
        while (t == Tok::Newline) {
            // Bodies begin right behind the line feed, so they must be consumed before the next
            // token; otherwise their lines would be parsed as commands.
            read_here_documents();
            m_check = 0;
            t = lex();
        }
    }
    check |= m_check;
    m_check = 0;
    // A quoted word is not compared with the reserved words: "\if" names a command. Storing the
    // keyword in m_last.kind keeps it recognised if the token is pushed back.
    if (t != Tok::Word || m_last.word.quoted)
        return t;
    if (check & reserved_words) {
        for (const auto& keyword : keywords)
            if (m_last.word.text == keyword.word)
                return m_last.kind = keyword.token;
        if (m_bash && m_last.word.text == "function")
            return m_last.kind = Tok::Function;
    }
    return t;
}

Tok Parser::lex()
{
    if (m_stopped)
        return m_last.kind = Tok::Eof;
    if (m_pushed_back) {
        m_pushed_back = false;
        return m_last.kind;
    }
    // Clears the operator, descriptor and word of the previous token, so nothing of it shows in
    // this one.
    m_last = Token{};
    while (true) {
        int c = get_joined();
        switch (c) {
        case ' ':
        case '\t':
            continue;
        case '#':
            // Read raw, so a backslash at the end of a comment does not carry it on to the next
            // line. A "#" gets here only at the start of a token; in "a#b" it is a plain word
            // character.
            while ((c = raw_get()) != '\n' && c != end_of_text) {
            }
            // The line feed goes back so that it still becomes a Newline token, which ends the
            // command and starts pending here-documents.
            if (c != end_of_text)
                put_back();
            continue;
        case '\n':
            return m_last.kind = Tok::Newline;
        case end_of_text:
            return m_last.kind = Tok::Eof;
        case '&': {
            const int next = get_joined();
            if (next == '&')
                return m_last.kind = Tok::And;
            // In dash the same characters are a Background token followed by a redirection of
            // their own, hence the test for bash.
            if (m_bash && next == '>') {
                const int after = get_joined();
                m_last.op = after == '>' ? "&>>" : "&>";
                if (after != '>' && after != end_of_text)
                    put_back();
                return m_last.kind = Tok::Redirect;
            }
            if (next != end_of_text)
                put_back();
            return m_last.kind = Tok::Background;
        }
        case '|': {
            const int next = get_joined();
            if (next == '|')
                return m_last.kind = Tok::Or;
            // In bash the "&" of "|&" is swallowed and the token is a plain Pipe; in dash it is
            // put back.
            if (!(m_bash && next == '&') && next != end_of_text)
                put_back();
            return m_last.kind = Tok::Pipe;
        }
        case ';': {
            const int next = get_joined();
            if (next == ';') {
                // bash: ";;&" goes on testing the patterns that follow.
                if (m_bash && get_joined() != '&')
                    put_back();
                return m_last.kind = Tok::EndCase;
            }
            if (m_bash && next == '&')
                return m_last.kind = Tok::EndCase;  // ";&": on into the next body
            // No test for the end is needed: raw_get leaves the cursor one past the end, so one
            // step back still reads as the end.
            put_back();
            return m_last.kind = Tok::Semi;
        }
        case '(':
            return m_last.kind = Tok::LeftParen;
        case ')':
            return m_last.kind = Tok::RightParen;
        default:
            // "<" and ">" come here too: read_word finds an empty word in front of them and passes
            // on to read_redirect.
            return read_word(c, Syntax::Base, nullptr, m_last);
        }
    }
}

Tok Parser::read_redirect(int c, int fd, Token& out)
{
    // Reads the rest of an operator whose first character is c; fd is the number written before
    // it, or -1 for none. The target is not read here but by file_name.
    out.kind = Tok::Redirect;
    // Without a number, output operators apply to descriptor 1 and input operators to 0.
    out.fd = fd >= 0 ? fd : c == '>' ? 1 : 0;
    const int next = get_joined();
    if (c == '>') {
        if (next == '>')
            out.op = ">>";
        else if (next == '|')
            out.op = ">|";
        else if (next == '&')
            out.op = ">&";
        else {
            out.op = ">";
            if (next != end_of_text)
                put_back();
        }
        return out.kind;
    }
    if (next == '<') {
        const int after = get_joined();
        if (after == '-') {
            out.op = "<<-";
        } else if (m_bash && after == '<') {
            // Only bash knows this operator; for dash the third "<" is put back and "<<" stands
            // alone.
            out.op = "<<<";
        } else {
            out.op = "<<";
            if (after != end_of_text)
                put_back();
        }
    } else if (next == '&') {
        out.op = "<&";
    } else if (next == '>') {
        out.op = "<>";
    } else {
        out.op = "<";
        if (next != end_of_text)
            put_back();
    }
    return out.kind;
}

Tok Parser::read_word(int c, Syntax syntax, HereBody* here, Token& out)
{
    // Reads one word from its first character c, or a whole here-document body when here is given.
    // The outer loop takes a line per round, the inner one a character, judged by the syntax of
    // the top frame. The word grows in this local state because a substitution inside it runs lex,
    // which overwrites m_last, the usual out.
    WordState state;
    state.frames.push_back(Frame{syntax, syntax == Syntax::Double});
    const bool delimited = here != nullptr;
    bool line_start = true;

    while (true) {
        if (delimited && line_start) {
            // A line that is the delimiter ends the body.
            line_start = false;
            if (c != end_of_text) {
                // c has been read already, so the line begins one place before the cursor.
                const std::size_t line = m_at - 1;
                std::size_t at = line;
                if (here->strip_tabs)
                    while (at < m_text.size() && m_text[at] == '\t')
                        ++at;
                const auto rest = m_text.substr(at);
                // The delimiter must fill the line: with "EOF", a line "EOFX" is still body. The
                // last line of the text may lack its line feed.
                if (rest.starts_with(here->delimiter) &&
                    (rest.size() == here->delimiter.size() || rest[here->delimiter.size()] == '\n')) {
                    here->end = line;
                    // Goes past the delimiter and its line feed. The clamp covers a delimiter that
                    // ends the text without one.
                    m_at = std::min(m_text.size(), at + here->delimiter.size() + 1);
                    break;
                }
                if (at != line) {
                    // For "<<-" the leading tabs of an ordinary body line are skipped as well, so
                    // they do not reach the collected text.
                    m_at = at;
                    c = raw_get();
                }
            }
        }
        bool next_line = false;
        bool word_ends = false;
        while (!next_line && !word_ends) {
            // Fetched again in each round, since the previous character may have pushed or popped
            // a frame and left the old reference invalid.
            Frame& frame = state.top();
            const bool base = frame.syntax == Syntax::Base;
            // bash: <( … ) and >( … ) anywhere in a word, and NAME=( … ).
            if (m_bash && base && frame.open_parameters == 0 && (c == '<' || c == '>') &&
                after_joins(position()) < m_text.size() && m_text[after_joins(position())] == '(') {
                // The cursor is behind the "<" or ">", so this is where the written form begins;
                // the next line steps over the parenthesis, past any joins.
                const std::size_t from = m_at - 1;
                m_at = after_joins(m_at) + 1;
                read_substitution();
                state.word.substitutes = true;
                state.expansion(m_text, from, position());
                c = get_joined();
                continue;
            }
            // The parenthesis opens an array only directly after the "=": the value's start then
            // equals the length of the text so far, as with 2 and 2 for "a=(".
            if (m_bash && base && frame.open_parameters == 0 && c == '(' && state.assignment &&
                *state.assignment == state.word.text.size() && state.open == 0) {
                read_array(state);
                state.array = true;
                c = get_joined();
                continue;
            }
            switch (class_of(frame.syntax, c)) {
            case CharClass::Newline:
                if (base && frame.open_parameters == 0) {
                    word_ends = true;
                    break;
                }
                // Inside quotes or an open expansion the line feed is text. The character after it
                // is read here, and next_line keeps the inner loop from reading another before the
                // delimiter test.
                state.put('\n', m_bash, false);
                c = get_in(frame);
                next_line = true;
                break;
            case CharClass::Word:
                state.put(static_cast<char>(c), m_bash, base);
                break;
            case CharClass::Backslash: {
                // Read raw: in two backslashes before a line feed, the second is the escaped
                // character, and get_joined would wrongly take it as the start of a line join.
                const int escaped = raw_get();
                if (escaped == end_of_text) {
                    state.put_quoted('\\');
                    break;
                }
                // Between double quotes a backslash vanishes only before characters it can escape:
                // "\$" gives a dollar sign, while "\n" keeps both characters. A closing brace
                // counts only inside "${", and a double quote in a here-document body likewise.
                if (frame.double_quoted && escaped != '\\' && escaped != '`' && escaped != '$' &&
                    (escaped != '"' || (delimited && frame.open_parameters == 0)) &&
                    (escaped != '}' || frame.open_parameters == 0))
                    state.put_quoted('\\');
                state.put_quoted(static_cast<char>(escaped));
                ++state.quotes;
                break;
            }
            case CharClass::SingleQuote:
                // Quotes change the current frame instead of pushing one; EndQuote sets it back to
                // Base.
                frame.syntax = Syntax::Single;
                state.plain = false;
                break;
            case CharClass::DoubleQuote:
                frame.syntax = Syntax::Double;
                frame.double_quoted = true;
                // Inside "${" the quotes are tracked apart, because a "}" between them is text and
                // must not close the parameter.
                if (frame.open_parameters > 0)
                    frame.inner_quotes = !frame.inner_quotes;
                state.plain = false;
                break;
            case CharClass::EndQuote:
                // In a here-document body quotes are ordinary characters, and the delimiter line
                // alone ends it.
                if (delimited && frame.open_parameters == 0) {
                    state.put(static_cast<char>(c), m_bash, false);
                    break;
                }
                // When a parameter was opened inside double quotes, a quote in its word does not
                // end the outer pair. In "${a:-"b"}" within quotes the frame stays Double, and the
                // inner pair only toggles inner_quotes.
                if (frame.quoted_parameters == 0) {
                    frame.syntax = Syntax::Base;
                    frame.double_quoted = false;
                }
                ++state.quotes;
                if (c == '"' && frame.open_parameters > 0)
                    frame.inner_quotes = !frame.inner_quotes;
                break;
            case CharClass::Dollar:
                read_dollar(state);
                break;
            case CharClass::EndBrace:
                if (!frame.inner_quotes && frame.open_parameters > 0) {
                    // Closing the last parameter of a frame pushed for it drops that frame, so the
                    // text around it is read by its own syntax again. A "}" with nothing open is a
                    // plain character.
                    if (--frame.open_parameters == 0 && frame.pushed)
                        state.frames.pop_back();
                    else if (frame.quoted_parameters > 0)
                        --frame.quoted_parameters;
                    state.expansion_ends(m_text, position());
                } else {
                    state.put('}', m_bash, base);
                }
                break;
            case CharClass::OpenParen:
                // Nothing is put for parentheses, since the expansion's source is copied whole at
                // its end. In "$((1+(2)))" the count goes to 1 and back to 0, and the next two ")"
                // close it.
                ++frame.parens;
                break;
            case CharClass::CloseParen:
                if (frame.parens > 0) {
                    --frame.parens;
                } else {
                    // A single ")" with none open does not close the expansion; the character
                    // behind it is put back and reading goes on.
                    const int next = get_joined();
                    if (next == ')') {
                        state.frames.pop_back();
                        state.expansion_ends(m_text, position());
                    } else if (next != end_of_text) {
                        put_back();
                    }
                }
                break;
            case CharClass::Backquote:
                if (m_check & here_delimiter)
                    state.put('`', m_bash, false);
                else
                    read_backquoted(state, frame.double_quoted);
                break;
            case CharClass::End:
                word_ends = true;
                break;
            case CharClass::Special:
                // Inside "${" blanks and operators belong to the word, so "${a:-b c}" is one word.
                if (frame.open_parameters == 0) {
                    word_ends = true;
                    break;
                }
                state.put(static_cast<char>(c), m_bash, false);
                break;
            }
            if (m_stopped)
                return out.kind = Tok::Eof;
            // The syntax is taken from the frame now on top, because it decides whether a
            // backslash and line feed in front of the next character vanish.
            if (!next_line && !word_ends)
                c = get_in(state.top());
        }
        if (word_ends)
            break;
        line_start = true;
    }

    const Frame& frame = state.top();
    // The word must end where it began, with no quote, parameter or arithmetic open. A
    // here-document body is excused from the quote test only, as it starts in Double or Single.
    if (frame.syntax == Syntax::Arith || (frame.syntax != Syntax::Base && !delimited) || frame.open_parameters != 0 ||
        state.frames.size() != 1) {
        syntax_error();
        return out.kind = Tok::Eof;
    }
    // An escape or a pair of quotes is enough, even an empty pair; the word is then no reserved
    // word or descriptor number, and as a delimiter it makes the body literal.
    state.word.quoted = state.quotes > 0 || state.word.quoted;
    out.word = std::move(state.word);
    out.assignment = state.assignment;
    out.array = state.array;
    out.kind = Tok::Word;
    if (delimited)
        return out.kind;
    if ((c == '<' || c == '>') && !out.word.quoted && !out.word.expands) {
        const auto& text = out.word.text;
        const bool digits = !text.empty() && std::ranges::all_of(text, [](char d) { return is_digit(d); });
        // A number directly before the operator is its descriptor. "2>x" redirects descriptor 2;
        // "12>x" does so for 12 in bash, but in dash it is the word 12 and then ">x". Four digits
        // at most are converted, so std::stoi stays in range.
        if (text.empty() || (digits && (text.size() == 1 || m_bash)))
            return read_redirect(c, text.empty() ? -1 : std::stoi(text.substr(0, 4)), out);
        if (m_bash && text.size() > 2 && text.front() == '{' && text.back() == '}' &&
            is_shell_name(std::string_view(text).substr(1, text.size() - 2)))
            return read_redirect(c, 10, out);  // {name}>: the shell picks a descriptor
    }
    // The character that ended the word belongs to the next token.
    if (c != end_of_text)
        put_back();
    return out.kind;
}

// After "$" (dash's parsesub).
void Parser::read_dollar(WordState& state)
{
    // Works out which form follows the dollar sign. Short names and substitutions are taken whole;
    // "$((" and "${" with an operator leave an expansion open, whose closing characters read_word
    // finds later. The start is kept so that the written form can be copied.
    const std::size_t dollar = m_at - 1;
    Frame& frame = state.top();
    int c = get_joined();
    // These forms exist in unquoted text only; between double quotes the dollar sign before a
    // single quote is plain.
    if (m_bash && frame.syntax == Syntax::Base && (m_check & here_delimiter) == 0) {
        if (c == '\'') {
            read_ansi_c(state);
            return;
        }
        if (c == '"') {
            frame.syntax = Syntax::Double;
            frame.double_quoted = true;
            if (frame.open_parameters > 0)
                frame.inner_quotes = !frame.inner_quotes;
            state.plain = false;
            return;
        }
        if (c == '[') {
            unsure();  // $[ … ]: bash's old arithmetic
            return;
        }
    }
    if ((m_check & here_delimiter) || (c != '(' && c != '{' && !is_name_start(c) && !is_special_parameter(c))) {
        // Nothing that can be expanded follows, as in "a$" or "$%", so the dollar sign stands for
        // itself.
        state.put('$', m_bash, frame.syntax == Syntax::Base);
        if (c != end_of_text)
            put_back();
        return;
    }
    if (c == '(') {
        if (get_joined() == '(') {
            state.expansion_begins(dollar);
            // The second field makes backslashes follow the double-quote rules inside arithmetic.
            state.frames.push_back(Frame{Syntax::Arith, true});
            return;
        }
        put_back();
        read_substitution();
        state.word.substitutes = true;
        state.expansion(m_text, dollar, position());
        return;
    }

    // The numbers of dash's substitution types.
    constexpr int normal = 1, length = 10, trim_right = 6, trim_left = 8, not_null = 0x10;
    int subtype = normal;
    if (c == '{') {
        c = get_joined();
        // Zero means that the operator after the name is still to be found; a bare "$name" keeps
        // normal and needs no closing brace.
        subtype = 0;
    }
    Syntax new_syntax = frame.syntax;
    bool bad = false;
    bool name_read = false;
    while (!name_read) {
        name_read = true;
        if (is_name_start(c)) {
            do
                c = get_joined();
            while (is_name_char(c));
        } else if (is_digit(c)) {
            // Without braces one digit is taken, so "$12" is "$1" followed by a 2; subtype 0 or
            // length, which come with braces, let "${12}" take both.
            do
                c = get_joined();
            while ((subtype <= 0 || subtype >= length) && is_digit(c));
        } else if (c != '}') {
            int first = c;
            c = get_joined();
            // "${#" may start a length or name the parameter "#" itself. In "${#}" the "}" comes
            // next, so subtype returns to 0 and "#" is the parameter. In "${#*}" a "}" follows the
            // "*", so it is the length of "*". In "${#-x}" the "-" becomes the operator on "#".
            if (subtype == 0 && first == '#') {
                subtype = length;
                if (c == '_' || is_name_char(c)) {
                    name_read = false;  // ${#name}
                    continue;
                }
                first = c;
                c = get_joined();
                if (first == '}' || c != '}') {
                    if (c != end_of_text)
                        put_back();
                    subtype = 0;
                    c = first;
                    first = '#';
                }
            }
            if (!is_special_parameter(first)) {
                if (subtype == length)
                    subtype = 0;
                bad = true;
            }
        } else {
            bad = true;
        }
    }
    if (bad) {
        // An unknown parameter is no syntax error here: the character is put back and the text up
        // to the closing brace is read like any other parameter word.
        if (c != end_of_text)
            put_back();
    } else if (subtype == 0) {
        const int first = c;
        switch (c) {
        case '%':
        case '#':
            subtype = c == '#' ? trim_left : trim_right;
            c = get_joined();
            // A doubled operator gets the next number, so "%%" is 7 and "##" is 9.
            if (c == first)
                ++subtype;
            else if (c != end_of_text)
                put_back();
            // The pattern is read as unquoted text even between double quotes, so quotes inside it
            // work as quotes.
            new_syntax = Syntax::Base;
            break;
        case ':':
            subtype = not_null;
            c = get_joined();
            [[fallthrough]];
        default: {
            constexpr std::string_view types = "}-+?=";
            // The position in this list plus 1 gives the type: "}" is 0 + 1, which is normal, so
            // "${a}" ends as a finished expansion. For ":-" the "-" gives 2, and with not_null the
            // result is 0x12.
            const auto found = c == end_of_text ? std::string_view::npos : types.find(static_cast<char>(c));
            if (found != std::string_view::npos)
                subtype |= static_cast<int>(found) + normal;
            break;
        }
        }
    } else {
        if (subtype == length && c != '}')
            subtype = 0;
        // The loop above has read one character past the name, and it belongs to what follows.
        if (c != end_of_text)
            put_back();
    }

    if (subtype == normal) {
        state.expansion(m_text, dollar, position());
        return;
    }
    // The word of a parameter inside arithmetic is read as double-quoted text, so parentheses in
    // it do not disturb the count that finds "))".
    if (new_syntax == Syntax::Arith)
        new_syntax = Syntax::Double;
    // A frame of its own is also needed inside inner quotes: read_word ignores "}" while
    // inner_quotes is set, so the parameter opened there could not be closed in the same frame.
    if (new_syntax != frame.syntax || frame.inner_quotes) {
        Frame pushed{new_syntax, new_syntax != Syntax::Base};
        pushed.pushed = true;
        state.frames.push_back(pushed);
    }
    Frame& holder = state.top();
    // Counted in the frame that will meet the closing brace, which is the pushed one if there is
    // one.
    ++holder.open_parameters;
    if (holder.double_quoted)
        ++holder.quoted_parameters;
    if (m_bash && holder.syntax == Syntax::Double) {
        // bash and dash part ways on single quotes inside a double-quoted ${ … }.
        const auto close = m_text.find('}', position());
        const auto word = m_text.substr(position(), close == std::string_view::npos ? close : close - position());
        if (word.find('\'') != std::string_view::npos) {
            unsure();
            return;
        }
    }
    state.expansion_begins(dollar);
}

// `…`: a backslash before `, \ or $ (and " inside double quotes) stands for that character; the
// text is then read on its own.
void Parser::read_backquoted(WordState& state, bool double_quoted)
{
    // Collects the text up to the closing backquote with its escapes removed. The result is no
    // longer a slice of m_text, so a second Parser has to read it.
    const std::size_t from = m_at - 1;
    std::string inner;
    while (true) {
        int c = get_joined();
        if (c == '`')
            break;
        if (c == end_of_text) {
            syntax_error();
            return;
        }
        if (c == '\\') {
            c = raw_get();
            if (c == end_of_text) {
                syntax_error();
                return;
            }
            // Other escapes keep their backslash for the inner reader: "\$x" becomes "$x", while
            // "\n" stays as it is.
            if (c != '\\' && c != '`' && c != '$' && (!double_quoted || c != '"'))
                inner += '\\';
        }
        inner += static_cast<char>(c);
    }
    state.word.substitutes = true;
    // The word keeps the substitution as written, backquotes and escapes included.
    state.expansion(m_text, from, position());
    if (!enter())
        return;
    // Shares the script and carries on the nesting count; the string it views lives until the end
    // of this call.
    Parser nested(inner, m_script, m_nesting, m_bash ? ShellDialect::Bash : ShellDialect::Dash);
    nested.parse_backquoted(m_functions, m_loops);
    leave();
    // The nested reader stops only itself, so a failure it noted in the shared script has to stop
    // this one too.
    if (nested.m_stopped && (m_script.syntax_error || m_script.unsure || m_script.too_deep))
        stop();
}

// After "$(", or bash's "<(" and ">(": the commands up to the ")" that closes it.
void Parser::read_substitution()
{
    if (!enter())
        return;
    // The same Parser reads the inner commands, so the state of the outer command is set aside and
    // put back afterwards. Otherwise a line end inside would consume the bodies of outer
    // here-documents, and an inner command would appear to read from the outer pipe.
    auto pending = std::exchange(m_pending, {});
    const auto pipe_from = std::exchange(m_pipe_from, std::nullopt);
    const bool pipe_simple = m_pipe_simple;
    const unsigned check = m_check;
    // The flag 2 accepts an empty list, as in "$()".
    list(2);
    m_check = 0;
    if (read_token() != Tok::RightParen)
        syntax_error();
    // A here-document begun inside and not read by a line end in it stays unread.
    m_pending = std::move(pending);
    m_pipe_from = pipe_from;
    m_pipe_simple = pipe_simple;
    m_check = check;
    leave();
}

// bash's $'…': the escapes of C, so $'\x72m' is "rm".
void Parser::read_ansi_c(WordState& state)
{
    state.plain = false;
    // Counted at once, so even an empty string of this kind makes the word quoted.
    ++state.quotes;
    std::string out;
    while (true) {
        int c = raw_get();
        if (c == end_of_text) {
            syntax_error();
            return;
        }
        if (c == '\'')
            break;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        const int e = raw_get();
        if (e == end_of_text) {
            syntax_error();
            return;
        }
        // Reads up to "most" hex digits and answers nothing when there is none. For "\x72" that is
        // 7 * 16 + 2 = 114, the letter r.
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
                out += std::string("\\") + char(e);
            break;
        case 'c':
            // Keeps the low five bits: "\cA" gives 0x41 & 0x1F = 1.
            if (m_at < m_text.size())
                out += char(m_text[m_at++] & 0x1F);
            break;
        default:
            if (e >= '0' && e <= '7') {
                std::uint32_t value = std::uint32_t(e - '0');
                // Starts at 1 because e was the first of at most three octal digits. "\101" gives
                // 1, 8, then 65, the letter A; the mask below keeps the low eight bits.
                for (int count = 1; count < 3 && m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '7';
                     ++count)
                    value = value * 8 + std::uint32_t(m_text[m_at++] - '0');
                out += char(value & 0xFF);
            } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
                out += char(e);
            } else {
                out += '\\';
                out += char(e);
            }
        }
    }
    // Put as quoted, so a star or brace made by an escape is text and not a pattern.
    for (const char c : out)
        state.put_quoted(c);
}

// bash's NAME=( … ): the elements are words, read for their substitutions.
void Parser::read_array(WordState& state)
{
    const std::size_t from = m_at - 1;
    state.plain = false;
    // The word counts as expanding, so the assignment is not reported as literal.
    state.word.expands = true;
    while (!m_stopped) {
        int c = get_joined();
        // Line feeds only separate elements here; they do not end the command.
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        if (c == '#') {
            while ((c = raw_get()) != '\n' && c != end_of_text) {
            }
            continue;
        }
        if (c == ')')
            break;
        if (c == end_of_text) {
            syntax_error();
            return;
        }
        // An operator between elements does not fit this form, so the reader gives up rather than
        // guess.
        if (class_of(Syntax::Base, c) == CharClass::Special) {
            unsure();
            return;
        }
        // The element itself is dropped. Reading it matters because commands of substitutions in
        // it are added to the script.
        Token element;
        if (read_word(c, Syntax::Base, nullptr, element) != Tok::Word) {
            unsure();
            return;
        }
    }
    // The whole parenthesised text is recorded as one expansion, since the value cannot be told
    // from plain text.
    if (state.open == 0)
        state.append_expansion(m_text.substr(from, position() - from));
}

void Parser::read_here_documents()
{
    // Taken out first, so that a substitution in a body starts with an empty list and cannot read
    // the same documents again. The bodies follow in the order of their operators.
    auto pending = std::exchange(m_pending, {});
    for (const auto& document : pending) {
        if (m_stopped)
            return;
        const std::size_t start = position();
        // The end defaults to the end of the text, which is where a body without its delimiter
        // line stops.
        HereBody here{document.delimiter, document.strip_tabs, m_text.size()};
        Token body;
        const int c = document.literal ? raw_get() : get_joined();
        read_word(c, document.literal ? Syntax::Single : Syntax::Double, &here, body);
        if (m_stopped)
            return;
        // Taken only after read_word, because a substitution in the body may add here-documents
        // and move the vector's elements.
        auto& out = m_script.here_documents[document.index];
        out.literal = document.literal;
        // The body as written, tabs and escapes included; the clamps keep the length from going
        // below zero.
        out.body = std::string(m_text.substr(start, std::max(start, std::min(here.end, m_text.size())) - start));
        // The processed text is stored only when nothing in it expands; otherwise it could differ
        // from what the command receives.
        if (!body.word.expands)
            out.text = std::move(body.word.text);
    }
}

// --- Grammar --------------------------------------------------------------------------------

void Parser::list(int newline_flag)
{
    // Bit 1 of the flag makes line feeds count, for the top level. The value 2 allows the list to
    // be empty, for substitutions and case bodies; 0 demands a command and skips line feeds, for
    // the parts of compound commands.
    const unsigned newlines = (newline_flag & 1) ? 0 : skip_newlines;
    while (!m_stopped) {
        m_check = newlines | reserved_words;
        Tok token = read_token();
        // Reached only at the top level, since elsewhere read_token skips line feeds itself.
        if (token == Tok::Newline) {
            read_here_documents();
            return;
        }
        if (token == Tok::Eof) {
            read_here_documents();
            // Left for the caller: parse_script ends on it, and a rule waiting for its closing
            // word reports the error.
            m_pushed_back = true;
            return;
        }
        m_pushed_back = true;
        if (newline_flag == 2 && ends_list(token))
            return;
        // After the first command an ending token may close the list. At the top level the flag
        // becomes 3, not 2, so a stray ")" or "fi" there reaches command() and is a syntax error.
        newline_flag |= 2;
        // Everything and_or adds from here on belongs to the element, so in "a && b &" both
        // commands are marked as background.
        const std::size_t first = m_script.commands.size();
        and_or();
        if (m_stopped)
            return;
        token = read_token();
        if (token == Tok::Background)
            mark_background(first);
        switch (token) {
        case Tok::Newline:
            read_here_documents();
            break;
        case Tok::Background:
        case Tok::Semi:
            break;
        case Tok::Eof:
            read_here_documents();
            m_pushed_back = true;
            return;
        default:
            // Another token ends a nested list and is handed back to the rule that called it. At
            // the top level nothing waits for it.
            if (!newlines) {
                syntax_error();
                return;
            }
            m_pushed_back = true;
            return;
        }
    }
}

void Parser::mark_background(std::size_t first)
{
    // Commands of substitutions and compound commands lie in the same range and are marked as
    // well. std::max keeps the greater mark, so one set by an inner "&" is not lowered by an outer
    // one.
    const ShellLoop loop = m_loops.empty() ? ShellLoop::None : m_loops.back();
    for (std::size_t index = first; index < m_script.commands.size(); ++index) {
        auto& command = m_script.commands[index];
        command.background = true;
        command.spawned_in_loop = std::max(command.spawned_in_loop, loop);
    }
}

void Parser::and_or()
{
    pipeline();
    while (!m_stopped) {
        const Tok token = read_token();
        if (token != Tok::And && token != Tok::Or) {
            m_pushed_back = true;
            return;
        }
        // The next command may stand on a later line after "&&" or "||", and may begin with a
        // reserved word.
        m_check = skip_newlines | reserved_words;
        pipeline();
    }
}

void Parser::pipeline()
{
    // bash takes "!" more than once; dash once.
    while (read_token() == Tok::Not) {
        m_check = reserved_words;
        if (!m_bash)
            break;
    }
    // In dash the loop ends right after one "!", with nothing to give back; in the other cases the
    // token that ended it starts the command.
    if (m_last.kind != Tok::Not)
        m_pushed_back = true;
    Span element = command();
    while (!m_stopped && read_token() == Tok::Pipe) {
        if (element.end > element.first) {
            // A command's own entry comes after those of its substitutions, so the last entry is
            // the one that writes to the pipe. In "a | b" that is entry 0, and b reports it in
            // reads_from.
            m_pipe_from = element.end - 1;
            m_pipe_simple = element.simple;
        }
        m_check = skip_newlines | reserved_words;
        element = command();
        // Cleared in case no simple command took it, so that it cannot reach a later command.
        m_pipe_from.reset();
    }
    m_pushed_back = true;
}

Span Parser::command()
{
    Span span{m_script.commands.size(), 0, false};
    const Tok token = read_token();
    if (token == Tok::Word || token == Tok::Redirect) {
        if (m_bash && token == Tok::Word && !m_last.word.quoted &&
            (m_last.word.text == "[[" || m_last.word.text == "select" || m_last.word.text == "coproc")) {
            // These open grammar of bash's own that the rules below do not cover.
            unsure();
            return span;
        }
        m_pushed_back = true;
        return simple_command();
    }
    // Counted for compound commands and function definitions. Each way out from here on must pass
    // leave().
    if (!enter())
        return span;
    Tok end = Tok::Eof;
    switch (token) {
    case Tok::If:
        list(0);
        expect(Tok::Then);
        list(0);
        while (!m_stopped && read_token() == Tok::Elif) {
            list(0);
            expect(Tok::Then);
            list(0);
        }
        // The loop has already read the token that was not "elif"; if it is not "else" either, it
        // is kept for the test of "fi" below.
        if (m_last.kind == Tok::Else)
            list(0);
        else
            m_pushed_back = true;
        end = Tok::Fi;
        break;
    case Tok::While:
    case Tok::Until: {
        const std::size_t condition = m_script.commands.size();
        // The condition runs on each turn, so its commands count as inside the loop too. It is
        // Bounded until the condition has been read and judged.
        m_loops.push_back(ShellLoop::Bounded);
        list(0);
        // while : / while true / until false: nothing ends the loop but the shell's end.
        if (m_script.commands.size() == condition + 1) {
            const auto& only = m_script.commands.back();
            const std::string_view forever = token == Tok::While ? "true" : "false";
            // A single bare word is required: an argument or redirection could make the command do
            // something else or fail.
            if (only.words.size() == 1 && only.redirects.empty() && only.words[0].literal() &&
                (only.words[0].text == forever || (token == Tok::While && only.words[0].text == ":")))
                m_loops.back() = ShellLoop::Endless;
        }
        expect(Tok::Do);
        list(0);
        m_loops.pop_back();
        end = Tok::Done;
        break;
    }
    case Tok::For:
        // m_check is 0 here, so a reserved word is accepted as the variable's name.
        if (read_token() != Tok::Word || m_last.word.quoted || !is_shell_name(m_last.word.text)) {
            if (m_bash && m_last.kind == Tok::LeftParen)
                unsure();  // for (( … ))
            else
                syntax_error();
            break;
        }
        m_check = skip_newlines | reserved_words;
        if (read_token() == Tok::In) {
            // The words are dropped, but commands of substitutions in them have been recorded,
            // outside the loop since the list is expanded once.
            while (read_token() == Tok::Word) {
            }
            if (m_last.kind != Tok::Newline && m_last.kind != Tok::Semi) {
                syntax_error();
                break;
            }
        } else if (m_last.kind != Tok::Semi) {
            m_pushed_back = true;
        }
        m_check = skip_newlines | reserved_words;
        expect(Tok::Do);
        m_loops.push_back(ShellLoop::Bounded);
        list(0);
        m_loops.pop_back();
        end = Tok::Done;
        break;
    case Tok::Case: {
        if (read_token() != Tok::Word) {
            syntax_error();
            break;
        }
        m_check = skip_newlines | reserved_words;
        if (read_token() != Tok::In) {
            syntax_error();
            break;
        }
        m_check = skip_newlines | reserved_words;
        Tok next = read_token();
        while (!m_stopped && next != Tok::Esac) {
            // The parenthesis before a pattern is optional. After it, the loop below steps over
            // the patterns joined by "|" until the ")".
            if (m_last.kind == Tok::LeftParen)
                read_token();
            while (!m_stopped && read_token() == Tok::Pipe)
                read_token();
            if (m_last.kind != Tok::RightParen) {
                syntax_error();
                break;
            }
            list(2);
            m_check = skip_newlines | reserved_words;
            next = read_token();
            // The last clause may leave out its ";;", so "esac" is accepted straight after a body.
            if (next != Tok::Esac) {
                if (next != Tok::EndCase) {
                    syntax_error();
                    break;
                }
                m_check = skip_newlines | reserved_words;
                next = read_token();
            }
        }
        end = Tok::Eof;  // "esac" is read
        break;
    }
    case Tok::LeftParen:
        if (m_bash && m_at < m_text.size() && m_text[m_at] == '(') {
            unsure();  // (( … )): bash's arithmetic command
            break;
        }
        list(0);
        end = Tok::RightParen;
        break;
    case Tok::Begin:
        list(0);
        end = Tok::End;
        break;
    case Tok::Function: {
        // bash: function NAME [()] BODY
        if (read_token() != Tok::Word) {
            syntax_error();
            break;
        }
        std::string name = m_last.word.text;
        if (read_token() == Tok::LeftParen)
            expect(Tok::RightParen);
        else
            m_pushed_back = true;
        // The script keeps every such name, while m_functions is a stack that tells which function
        // the commands read next belong to.
        m_script.functions.push_back(name);
        m_functions.push_back(std::move(name));
        // The "{" of "function f {" was read as a plain word and pushed back; with this set,
        // read_token compares it again and it opens the body.
        m_check = skip_newlines | reserved_words;
        command();
        m_functions.pop_back();
        leave();
        span.end = m_script.commands.size();
        return span;
    }
    default:
        // A token that cannot begin a command, such as the "fi" in "then fi".
        syntax_error();
        break;
    }
    if (!m_stopped && end != Tok::Eof)
        expect(end);
    // Redirections after the compound command: they apply to all of it.
    ShellCommand redirects;
    // Recorded as an entry without words, placed after the commands it applies to.
    redirects.compound = true;
    redirects.function = m_functions.empty() ? std::string() : m_functions.back();
    redirects.looped = !m_loops.empty();
    // Lets a closing word directly after the command be recognised, so in "{ { a; } }" the second
    // brace closes the outer group.
    m_check = reserved_words;
    while (!m_stopped && read_token() == Tok::Redirect)
        redirects.redirects.push_back(file_name());
    m_pushed_back = true;
    if (!redirects.redirects.empty() && !m_stopped)
        m_script.commands.push_back(std::move(redirects));
    leave();
    span.end = m_script.commands.size();
    return span;
}

Span Parser::simple_command()
{
    // Gathers assignments, words and redirections until a token that fits none of them, and adds
    // one entry at the end. Commands of substitutions in the words are therefore listed before it.
    Span span{m_script.commands.size(), 0, true};
    // The pipe feeds this command, not the commands of the substitutions in its words.
    const auto pipe_from = std::exchange(m_pipe_from, std::nullopt);
    const bool pipe_simple = m_pipe_simple;
    const std::size_t first_assignment = m_script.assignments.size();
    ShellCommand command;
    bool assignments_allowed = true;
    while (!m_stopped) {
        // Past the command's start nothing is reserved, so "echo if" has "if" as an argument.
        m_check = 0;
        const Tok token = read_token();
        if (token == Tok::Word) {
            // Only what stands before the first ordinary word is an assignment: in "a=1 b c=2" the
            // last part is an argument of b.
            if (assignments_allowed && m_last.assignment) {
                ShellAssignment assignment;
                const auto& text = m_last.word.text;
                const std::size_t equals = *m_last.assignment - 1;
                std::size_t name_end = 0;
                while (name_end < text.size() && is_name_char(text[name_end]))
                    ++name_end;
                assignment.name = text.substr(0, name_end);
                assignment.value = text.substr(*m_last.assignment);
                // Literal only if the name reaches right up to the "=". In "a+=x" the name ends at
                // 1 and the "=" is at 2, so the new value depends on the old one.
                assignment.literal = name_end == equals && !m_last.word.expands && !m_last.array;
                m_script.assignments.push_back(std::move(assignment));
            } else {
                command.words.push_back(std::move(m_last.word));
                assignments_allowed = false;
                if (m_bash && command.words.size() == 1 && !command.words[0].quoted &&
                    (command.words[0].text == "shopt" || command.words[0].text == "enable")) {
                    unsure();  // they change how bash reads what follows
                    break;
                }
            }
            continue;
        }
        if (token == Tok::Redirect) {
            command.redirects.push_back(file_name());
            continue;
        }
        if (token == Tok::LeftParen && command.words.size() == 1 && first_assignment == m_script.assignments.size() &&
            command.redirects.empty()) {
            // NAME ( ) BODY: a function definition.
            if (read_token() != Tok::RightParen) {
                syntax_error();
                return span;
            }
            const auto& name = command.words.front();
            if (!m_bash && (name.quoted || !is_shell_name(name.text) ||
                            std::ranges::find(special_builtins, name.text) != special_builtins.end())) {
                syntax_error();
                return span;
            }
            m_script.functions.push_back(name.text);
            m_functions.push_back(name.text);
            m_check = skip_newlines | reserved_words;
            // The local variable of the same name hides the method, hence "this".
            this->command();
            m_functions.pop_back();
            span.end = m_script.commands.size();
            // What was read is a definition, so a pipe after it must not treat the last entry as a
            // simple command.
            span.simple = false;
            return span;
        }
        // The token belongs to the caller: a separator, a pipe or a closing parenthesis.
        m_pushed_back = true;
        break;
    }
    if (m_stopped)
        return span;
    // A redirection alone is recorded too, since "> file" creates or empties the file without a
    // command.
    if (!command.words.empty() || !command.redirects.empty()) {
        command.reads_from = pipe_from;
        command.reads_from_simple = pipe_from && pipe_simple;
        command.function = m_functions.empty() ? std::string() : m_functions.back();
        command.looped = !m_loops.empty();
        for (std::size_t index = first_assignment; index < m_script.assignments.size(); ++index)
            m_script.assignments[index].command = m_script.commands.size();
        m_script.commands.push_back(std::move(command));
    } else {
        for (std::size_t index = first_assignment; index < m_script.assignments.size(); ++index) {
            // No command follows the assignments, so this is the index the next recorded command
            // would get, and "alone" tells the two cases apart.
            m_script.assignments[index].command = m_script.commands.size();
            m_script.assignments[index].alone = true;
        }
    }
    span.end = m_script.commands.size();
    return span;
}

ShellRedirect Parser::file_name()
{
    ShellRedirect redirect;
    // The operator and descriptor are copied before read_token, which overwrites m_last with the
    // target.
    redirect.op = m_last.op;
    redirect.fd = m_last.fd;
    const bool here = redirect.op == "<<" || redirect.op == "<<-";
    if (here)
        m_check = here_delimiter;
    if (read_token() != Tok::Word) {
        syntax_error();
        return redirect;
    }
    redirect.target = m_last.word;
    if (here) {
        redirect.here_document = m_script.here_documents.size();
        // An empty slot is reserved now, so the index is fixed in the order of the operators;
        // read_here_documents fills it at the line end.
        m_script.here_documents.emplace_back();
        m_pending.push_back({*redirect.here_document, m_last.word.text, redirect.op == "<<-", m_last.word.quoted});
    }
    return redirect;
}

}  // namespace

ShellScript parse_shell_script(std::string_view text, ShellDialect dialect, int nesting)
{
    ShellScript script;
    // Counting starts at the caller's nesting, so a text already past the limit is refused before
    // a character is read.
    if (nesting > max_shell_nesting) {
        script.too_deep = true;
        return script;
    }
    Parser(text, script, nesting, dialect).parse_script();
    return script;
}

// The cast keeps bytes above 0x7F from becoming negative; they are not name characters.
bool is_shell_name_char(char c) { return is_name_char(static_cast<unsigned char>(c)); }

bool is_shell_name(std::string_view text)
{
    // The test for an empty text must come first, as front() needs a character. A leading digit is
    // refused: "a1" is a name, "1a" is not.
    return !text.empty() && is_name_start(static_cast<unsigned char>(text.front())) &&
           std::ranges::all_of(text, [](char c) { return is_name_char(static_cast<unsigned char>(c)); });
}

}  // namespace orvane::harness
