// What a program does with its arguments when they name other programs or hold code, for the
// dangerous-command classifier: the command a wrapper runs (sudo, env, timeout, chroot, unshare,
// bwrap …), the strings a shell runs (sh -c, su -c, script -c …), a shell that reads its script
// from standard input, and code given to an interpreter on its command line (python3 -c, perl -e,
// awk with system(), sed with e, git -c alias.x=!…), which cannot be checked. A wrapper's option
// that is not known makes the reading refuse rather than guess where the command begins.
// Keeps no state; each argument is looked at once.
#pragma once
#include "harness/permissions/command_options.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

// The grammar of a script a program runs.
enum class ScriptGrammar : std::uint8_t {
    Dash,   // dash itself
    Bash,   // bash
    Posix,  // /bin/sh or a user's shell: dash or bash
    Other,  // a shell whose grammar is not read here (zsh, fish, ksh …)
};

// words[begin, end) form a command the program runs.
struct NestedCommand {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool handed = false;  // it is handed more arguments than these (xargs, find -exec)
    // How the handing program puts in what it hands: in place of this text in any word ("{}" of
    // find -exec, the string of xargs -I), or, when `appends`, as more words after the last.
    std::string replaced;
    bool appends = false;
};

// A text the program runs as a script: the words [first, last) joined by spaces, or a part of the
// one word `first` (the value of "--exec=…").
struct NestedScript {
    std::string text;
    ScriptGrammar grammar = ScriptGrammar::Posix;
    std::size_t first = 0;
    std::size_t last = 0;
};

struct ProgramUse {
    std::vector<NestedCommand> commands;
    std::vector<NestedScript> scripts;
    std::optional<ScriptGrammar> reads_script;  // a script read from its standard input
    std::vector<std::size_t> environment;       // NAME=VALUE arguments put into the environment of what it runs
    std::optional<std::size_t> script_file;     // the argument naming a script file it runs
    std::vector<std::size_t> code;              // arguments holding code read as text here (awk's, sed's)
    // It runs a command, or a shell string, that none of its words give: words handed to it would.
    bool missing_command = false;
    std::optional<std::string_view> refusal;    // its arguments cannot be read: the reason
    std::optional<std::string_view> ask;        // code it runs cannot be checked: the reason
};

inline constexpr std::string_view unknown_wrapper_option = "包装命令的选项无法识别，无法检查";
inline constexpr std::string_view unchecked_code = "解释器代码无法检查";
inline constexpr std::string_view unchecked_shell = "shell 语法无法确认，无法检查";

// A word as a program name: the folders before the last "/" or "\" off, and every trailing ".exe".
std::string_view program_name(std::string_view word);

// The grammar of the shell `name` (a program name), or none when it is no shell.
std::optional<ScriptGrammar> shell_grammar(std::string_view name);

// The index in `arguments` (git's, the program word not among them) of git's subcommand, after
// git's own options.
std::size_t git_subcommand(Words arguments);

// What the program `written[at]` (`name`, lower-cased, folders off) does with the arguments after
// it: `written` holds the command's words as written, `lowered` the same lower-cased.
ProgramUse program_use(std::string_view name, Words written, Words lowered, std::size_t at);

}  // namespace orvane::harness
