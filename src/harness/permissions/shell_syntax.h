// The simple commands a shell command line runs, read as the shell that runs it reads the text:
// dash's grammar token for token (the shell run_command starts), or bash's, where the reading
// marks what it cannot follow. Quotes and escapes, line joins, lists and pipelines, ( ) and { }
// groups, if/while/until/for/case, functions, assignments, redirections and here-documents, and
// the commands of every $( ), ` ` and $(( )) at any depth. For the dangerous-command classifier: it
// runs and expands nothing, never fails, and stops where the shell would stop with a syntax error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

// Whose grammar the text is read by. `Dash` is exact for dash 0.5: a word, an operator or a
// syntax error where dash finds one. `Bash` adds bash's own forms ($'…', &>, <<<, <( ), arrays,
// `function`, ;& and |&) and sets `ShellScript::unsure` on the forms it does not follow.
enum class ShellDialect : std::uint8_t { Dash, Bash };

// Where an expansion stands in a word's text.
struct ShellExpansion {
    std::size_t at = 0;
    std::size_t size = 0;
};

struct ShellWord {
    // Quotes and escapes removed; every parameter, command and arithmetic expansion left as
    // written ("$HOME", "${X:-y}", "$(date)").
    std::string text;
    std::vector<ShellExpansion> expansions;  // in `text`, in order
    bool expands = false;      // holds an expansion: only the shell knows what it becomes
    bool substitutes = false;  // holds a command substitution ($( ), ` `, or bash's <( ) and >( ))
    bool pattern = false;      // an unquoted *, ? or [ … ]: the shell may put file names in its place
    bool braces = false;       // an unquoted {…,…} or {…..…}: a list bash expands into several words
    bool quoted = false;       // some part quoted or escaped

    // The word stands for exactly `text` in every shell.
    bool literal() const { return !expands && !pattern && !braces; }
};

struct ShellRedirect {
    std::string op;  // "<", ">", ">>", ">|", "<>", "<&", ">&", "<<", "<<-"; bash: "&>", "&>>", "<<<"
    int fd = -1;     // the descriptor named before the operator, or -1
    ShellWord target;  // the file, descriptor or here-document delimiter (quotes removed)
    std::optional<std::size_t> here_document;  // "<<", "<<-": the body's index in `ShellScript::here_documents`
};

struct ShellHereDocument {
    std::string body;      // the lines as written, the delimiter line not included
    bool literal = false;  // the delimiter was quoted: the body is read as it stands
    // What the command reads when that is known from the text alone: the body with the escapes of
    // an unquoted here-document applied; none when an expansion fills in part of it.
    std::optional<std::string> text;
};

// NAME=VALUE in front of a command word, or making up a command of its own.
struct ShellAssignment {
    std::string name;
    std::string value;        // quotes and escapes removed, expansions left as written
    bool literal = false;     // a plain "=" whose value holds no expansion: the shell expands nothing
    std::size_t command = 0;  // the index in `ShellScript::commands` of the command it stands before
    bool alone = false;       // no command word follows: it sets the shell's variable
};

// The innermost loop whose body holds the "&" that sends a command to the background.
enum class ShellLoop : std::uint8_t {
    None,
    Bounded,  // for, or while/until with a condition that may end
    Endless,  // while : / while true / until false
};

struct ShellCommand {
    // The command word and its arguments, after the assignments in front.
    std::vector<ShellWord> words;
    std::vector<ShellRedirect> redirects;
    std::optional<std::size_t> reads_from;  // the last command before the "|" that feeds this one
    bool reads_from_simple = false;         // what stands before that "|" is that one simple command
    bool background = false;                // in a list ended by "&"
    bool compound = false;                  // the redirections of a compound command, which has no words of its own
    ShellLoop spawned_in_loop = ShellLoop::None;
    bool looped = false;                    // in a loop's condition or body: it may run again and again
    std::string function;                   // the function whose body holds the command, or empty
};

struct ShellScript {
    // Every simple command, a command with only redirections included; the commands of a
    // substitution come before the command whose word holds it.
    std::vector<ShellCommand> commands;
    std::vector<ShellHereDocument> here_documents;
    std::vector<ShellAssignment> assignments;  // in the order they are read
    std::vector<std::string> functions;        // the names of the functions defined
    bool too_deep = false;      // nesting passed the bound: what lies deeper is missing
    bool syntax_error = false;  // the shell refuses the text where reading stopped: nothing after it runs
    bool unsure = false;        // (bash) a form this reading does not follow: what it runs is not known
};

// Substitutions, backquotes, compound commands and re-read strings nested deeper than this are not read.
inline constexpr int max_shell_nesting = 32;

// A letter, digit or underscore: a character of a shell variable's name.
bool is_shell_name_char(char c);
// Whether `text` is a shell variable's name: a letter or underscore, then name characters.
bool is_shell_name(std::string_view text);

// Reads `text` as a shell script of `dialect`. `nesting` is how deep the text itself already lies
// (a string that `sh -c` runs, read again), counted against `max_shell_nesting`. Linear in the
// text. Any thread; never fails.
ShellScript parse_shell_script(std::string_view text, ShellDialect dialect = ShellDialect::Dash, int nesting = 0);

}  // namespace orvane::harness
