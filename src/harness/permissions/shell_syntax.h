// The simple commands a shell command line runs, read by the POSIX shell grammar and the bash
// forms command lines commonly use: quotes and escapes, lists and pipelines, ( ) and { } groups,
// if/while/until/for/case, functions, assignments, redirections and here-documents, and the
// commands of every $( ), ` ` and <( ) substitution at any depth. For the dangerous-command
// classifier: it runs and expands nothing, never fails, and reads malformed text as far as it goes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

struct ShellRedirect {
    std::string op;      // ">", ">>", ">|", "&>", "&>>", "<>", ">&", "<", "<&", "<<", "<<-", "<<<"
    std::string target;  // the word after it, quotes removed (a here-document's delimiter)
    std::optional<std::size_t> here_document;  // "<<", "<<-": the body's index in `ShellScript::here_documents`
};

// NAME=VALUE in front of a command word, or making up a command of its own.
struct ShellAssignment {
    std::string name;
    std::string value;     // quotes and escapes removed, parameters and substitutions left as written
    bool literal = false;  // a plain "=" whose value holds no "$" and no "`": the shell expands nothing
    std::size_t command = 0;  // the index in `ShellScript::commands` of the command it stands before
    bool alone = false;       // no command word follows: it sets the shell's variable
};

struct ShellCommand {
    // The command word and its arguments, after the assignments in front: quotes and escapes
    // removed, parameters and substitutions left as written ("$HOME", "$(date)").
    std::vector<std::string> words;
    std::vector<ShellRedirect> redirects;
    std::optional<std::size_t> reads_from;  // the command whose output "|" feeds into this one
    bool background = false;                // in a list ended by "&"
    std::string function;                   // the function whose body holds the command, or empty
};

struct ShellScript {
    // Every simple command, a command with only redirections included; the commands of a
    // substitution come before the command whose word holds it.
    std::vector<ShellCommand> commands;
    std::vector<std::string> here_documents;  // bodies, as written
    std::vector<ShellAssignment> assignments; // in the order they are read
    bool too_deep = false;                    // nesting passed the bound: what lies deeper is missing
};

// Substitutions, backquotes and re-read strings nested deeper than this are not read.
inline constexpr int max_shell_nesting = 32;

// A letter, digit or underscore: a character of a shell variable's name.
bool is_shell_name_char(char c);
// Whether `text` is a shell variable's name: a letter or underscore, then name characters.
bool is_shell_name(std::string_view text);

// Reads `text` as a shell script. `nesting` is how deep the text itself already lies (a string that
// `sh -c` runs, read again), counted against `max_shell_nesting`. Any thread; never fails.
ShellScript parse_shell_script(std::string_view text, int nesting = 0);

}  // namespace orvane::harness
