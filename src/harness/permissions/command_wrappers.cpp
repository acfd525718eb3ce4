/*
 * Works out what a program would run, from its name and its words: commands among its own words,
 * shell text, a script on its input or in a file, or interpreter code. `program_use` picks a
 * branch by name, and the branch reads the program's options and fills one `ProgramUse`;
 * `more_programs` is tried last, when no earlier branch fits. Wrappers that put a command after
 * their options mostly go through `wrapper`, which hands the index it finds to `run_from`.
 * Positions are indexes into `written`, and `lowered` is used as the same words in lower case, so
 * one index serves both. What cannot be followed ends as a `refusal` or an `ask`. No state is kept
 * between calls; the option tables are constants.
 */
#include "harness/permissions/command_wrappers.h"

#include <algorithm>
#include <array>

namespace orvane::harness {

namespace {

// Empty text is not a number, so a bare "-" is not taken for an adjustment of `nice`. Signs are
// not accepted here; the caller cuts them off first.
bool is_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The command at `begin`, run with the rest of the words; when there is none, the words handed
// to the program would be it.
void run_from(ProgramUse& use, Words written, std::size_t begin, bool handed = false)
{
    // `begin` may lie past the end, because callers add operands without checking that they were
    // given: "timeout" alone ends its options at 1 and adds 1 for the duration, giving 2 against a
    // size of 1. Hence `<` and not a test for equality.
    if (begin < written.size())
        use.commands.push_back({begin, written.size(), handed, {}, false});
    else
        use.missing_command = true;
}

// The program only lists, checks or edits: it runs no command.
void runs_nothing(ProgramUse& use)
{
    // Takes back what `run_from` recorded, so it has to be called after it. Scripts, environment
    // words and a refusal stay as they are: a refused option still refuses when the program turns
    // out to run nothing.
    use.commands.clear();
    use.missing_command = false;
}

// NAME=VALUE words from `at` on, put into the environment of what the program runs; the index
// after them.
std::size_t environment_words(ProgramUse& use, Words written, std::size_t at)
{
    // A word that begins with "-" ends the assignments, and so does the first word that is not
    // NAME=VALUE. That word is where the caller looks for the command.
    while (at < written.size() && !written[at].starts_with("-")) {
        const auto equals = written[at].find('=');
        // Only letters, digits and "_" may stand before the "=". "A=1" is an assignment, but
        // "./a=b" has a "." and a "/" in front of it and is left to be the command; "=b" has no
        // name and is left too.
        if (equals == std::string::npos || equals == 0 ||
            !std::ranges::all_of(std::string_view(written[at]).substr(0, equals), [](char c) {
                return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            }))
            break;
        // Records the index of the word, not its text, and steps past it in the same move.
        use.environment.push_back(at++);
    }
    return at;
}

// A wrapper read by `table`: unknown options refuse; otherwise the command follows the options and
// `operands` more words (a folder, a mask, a duration …).
Arguments wrapper(ProgramUse& use, Words written, std::size_t at, const OptionTable& table, std::size_t operands = 0,
                  bool handed = false)
{
    // `at` is the wrapper's own word, so its options begin one further on. The whole of `written`
    // is passed rather than a part of it, which keeps the indexes in the result valid for
    // `written`.
    auto arguments = read_options(written, at + 1, table);
    // An unknown option may or may not take the next word as its value, so the start of the
    // command cannot be told and no command is recorded. The arguments are still returned, since
    // callers go on to ask which options were given.
    if (arguments.unknown) {
        use.refusal = unknown_wrapper_option;
        return arguments;
    }
    // With "timeout -k 5 10 make" the options end at 3, the duration; one operand more gives 4,
    // the word "make".
    run_from(use, written, arguments.end + operands, handed);
    return arguments;
}

// `text` in single quotes for dash: every character as it stands.
std::string single_quoted(std::string_view text)
{
    // A single quote cannot be written inside single quotes, so it closes them, adds an escaped
    // quote and opens them again: it's becomes 'it'\''s'. Empty text becomes '', which a shell
    // still reads as a word.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words env -S makes of its string (with no backslash or "$" in it); none when a quote is
// left open.
std::optional<std::vector<std::string>> split_env_string(std::string_view text)
{
    // An empty list and no list differ: text of blanks, or one that holds just a comment, gives an
    // empty list, while an open quote gives none and makes the caller refuse.
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' ||
                                    text[at] == '\f' || text[at] == '\v'))
            ++at;
        // Tested only where a word would begin, so "a #b" gives the one word "a" while "a#b" stays
        // whole.
        if (at >= text.size() || text[at] == '#')
            break;
        std::string word;
        // A word goes on until a blank outside quotes. Quoted pieces join what stands beside them:
        // a"b c"d is the single word "ab cd".
        while (at < text.size() && !std::string_view(" \t\n\r\f\v").contains(text[at])) {
            const char c = text[at++];
            if (c == '\'' || c == '"') {
                // The search is for the same kind of quote as the one that opened, so the other
                // kind is an ordinary character inside: "it's" in double quotes keeps its
                // apostrophe.
                const auto close = text.find(c, at);
                if (close == std::string_view::npos)
                    return std::nullopt;
                word += text.substr(at, close - at);
                at = close + 1;
            } else {
                word += c;
            }
        }
        // Pushed even when it is empty, since a pair of quotes with nothing inside is a word of
        // its own.
        words.push_back(std::move(word));
    }
    return words;
}

// A program that, given no command, starts the user's shell, which reads its script from its input.
void shell_when_alone(ProgramUse& use)
{
    // Judges by what is already recorded, so it must follow `wrapper` or `run_from`. "chroot /srv"
    // leaves no command and so reads its input as a script; "chroot /srv ls" has recorded one and
    // is left alone. `missing_command` is not reset here.
    if (use.commands.empty() && use.scripts.empty() && !use.refusal)
        use.reads_script = ScriptGrammar::Posix;
}

// The names under which a shell reads its script from standard input.
bool names_standard_input(std::string_view path)
{
    // Compared as whole names. These paths also match the prefixes in `names_descriptor`, so a
    // caller that treats the two differently has to ask this one first.
    return is_one_of(path, {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "/proc/thread-self/fd/0"});
}
// A script file that is a descriptor or a process's file: its text comes from elsewhere.
bool names_descriptor(std::string_view path)
{
    return path.starts_with("/dev/fd/") || path.starts_with("/proc/") || path.starts_with("/dev/tcp/") ||
           path.starts_with("/dev/udp/");
}

// A shell started with `written[at + 1 …]`: the string it runs, the file, or its input.
void shell(ProgramUse& use, Words written, std::size_t at, ScriptGrammar grammar)
{
    // What the shell does is decided after the options have been read, not at the letter that asks
    // for it, because options may still follow "-c". The loop gathers two flags and leaves
    // `cursor` on the first operand.
    bool runs_string = false;
    bool reads_input = false;
    std::size_t cursor = at + 1;
    while (cursor < written.size()) {
        const std::string& word = written[cursor];
        // Both words end the options and are stepped over; the next word is the string or the
        // script file, even if it begins with "-".
        if (word == "--" || word == "-") {
            ++cursor;
            break;
        }
        // The first operand is left under `cursor`. Words with "+" count as options too, since a
        // shell turns settings off with them ("+e").
        if (word.size() < 2 || (word[0] != '-' && word[0] != '+'))
            break;
        // Moves on before the letters are read, so that `cursor` already stands on the word that a
        // letter with a value would take.
        ++cursor;
        if (word.starts_with("--")) {
            // These two take the next word as a file name. Without the extra step that name would
            // pass for the script file and the options after it would not be read.
            if (is_one_of(word, {"--rcfile", "--init-file"})) {
                ++cursor;
            } else if (!is_one_of(word, {"--login", "--noprofile", "--norc", "--posix", "--restricted", "--verbose",
                                         "--noediting", "--debugger", "--pretty-print", "--dump-strings",
                                         "--dump-po-strings", "--version", "--help"})) {
                use.refusal = unknown_wrapper_option;
                return;
            }
            continue;
        }
        // A word may hold several letters, so "-ec" is "-e" and "-c". Letters with no meaning here
        // are checked against a list and otherwise ignored.
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const char c = word[letter];
            if (c == 'c')
                runs_string = true;
            else if (c == 's' || c == 'i')
                reads_input = true;
            else if (c == 'o' || c == 'O') {
                // -O changes how bash reads the script (extglob …).
                if (c == 'O')
                    grammar = ScriptGrammar::Other;
                // The setting's name is the next whole word, not the rest of this one. In "bash
                // -eo pipefail -c ls" the cursor is 2 after "-eo", 3 after the name and 4 after
                // "-c", so the string is "ls".
                if (cursor < written.size())
                    ++cursor;
            } else if (std::string_view("abefhklmnprtuvxBCEHPTVD").find(c) == std::string_view::npos) {
                // A letter outside the list could take a value, which would shift the string or
                // file to another word, so the reading stops with a refusal.
                use.refusal = unknown_wrapper_option;
                return;
            }
        }
    }
    // Tested before the input flags, so "bash -ic ls" runs its string although "i" has set
    // `reads_input`. The words after the string are its parameters $0, $1 …, so the recorded range
    // covers the string's word alone.
    if (runs_string) {
        if (cursor < written.size())
            use.scripts.push_back({written[cursor], grammar, cursor, cursor + 1});
        else
            use.missing_command = true;  // the string is the first word handed to it
        return;
    }
    // "-s" and "-i" send the shell to its input even when operands follow; with no operand at all
    // it reads its input in the same way.
    if (reads_input || cursor >= written.size()) {
        use.reads_script = grammar;
        return;
    }
    const std::string_view file = written[cursor];
    // The order matters: "/dev/fd/0" also begins like a descriptor, which the next test refuses,
    // while as standard input it is recorded as a script that is read.
    if (names_standard_input(file))
        use.reads_script = grammar;
    else if (names_descriptor(file))
        use.refusal = "交给 shell 的脚本来自命令输出，无法检查";
    else
        use.script_file = cursor;
}

// sed's script: whether it holds the "e" command or the "e" flag of "s", which run shell commands.
// A script this reading cannot follow counts as running them.
bool sed_runs_commands(std::string_view script)
{
    // `at` is one cursor shared by the lambdas below, which move it as they read. False is
    // returned only when the script has been followed to its end, so each place that loses its way
    // returns true.
    std::size_t at = 0;
    const auto skip_blanks = [&] {
        while (at < script.size() && (script[at] == ' ' || script[at] == '\t'))
            ++at;
    };
    // Stops on the line break without consuming it; the main loop skips it as a separator.
    const auto to_line_end = [&] {
        while (at < script.size() && script[at] != '\n')
            ++at;
    };
    // A regular expression or replacement up to the unescaped `delimiter`, which is consumed.
    const auto delimited = [&](char delimiter) {
        // A backslash takes the next character with it, so an escaped delimiter or line break does
        // not end the part. A bare line break does end it, as a failure.
        while (at < script.size() && script[at] != delimiter) {
            if (script[at] == '\\')
                ++at;
            else if (script[at] == '\n')
                return false;
            ++at;
        }
        // A backslash as the last character leaves `at` one past the size, so the test is `>=`.
        // Running out of text before the delimiter is a failure.
        if (at >= script.size())
            return false;
        ++at;
        return true;
    };
    // True means that nothing went wrong, also when there is no address to read: then `at` stays
    // where it was and the command letter is next.
    const auto address = [&] {
        if (at >= script.size())
            return true;
        const char c = script[at];
        if (c >= '0' && c <= '9') {
            // The "~" belongs to the step form "0~3", which is read as one run of digits and "~".
            while (at < script.size() && ((script[at] >= '0' && script[at] <= '9') || script[at] == '~'))
                ++at;
        } else if (c == '$') {
            ++at;
        } else if (c == '/' || c == '\\') {
            char delimiter = '/';
            // An address may choose its own delimiter after a backslash: in "\,a/b,p" the comma
            // delimits, so the slash is part of the expression.
            if (c == '\\') {
                if (++at >= script.size())
                    return false;
                delimiter = script[at];
            }
            ++at;
            if (!delimited(delimiter))
                return false;
            // Letters after the closing delimiter that change how the expression matches. They
            // must be consumed here, or the first of them would be read as the command.
            while (at < script.size() && (script[at] == 'I' || script[at] == 'M'))
                ++at;
        }
        return true;
    };
    // One command per round. In "/x/,+2{s/a/b/;p}" the first round reads the two addresses and
    // "{", the next reads the "s" up to its ";", another reads "p", and the "}" is skipped, so the
    // answer is false.
    while (at < script.size()) {
        skip_blanks();
        if (at >= script.size())
            break;
        // A closing brace is passed over like a separator. Braces are not counted, since only the
        // commands inside them matter.
        if (script[at] == '\n' || script[at] == ';' || script[at] == '}') {
            ++at;
            continue;
        }
        if (script[at] == '#') {
            to_line_end();
            continue;
        }
        if (!address())
            return true;
        skip_blanks();
        // The second address may begin with "+" or "~". In "2,+3p" the 2 is read above, the "+" is
        // stepped over, 3 is read as a number and "p" is left as the command.
        if (at < script.size() && script[at] == ',') {
            ++at;
            skip_blanks();
            if (at < script.size() && (script[at] == '+' || script[at] == '~'))
                ++at;
            if (!address())
                return true;
            skip_blanks();
        }
        // "!" turns the address round and may be followed by blanks; it does not change which
        // command runs.
        while (at < script.size() && (script[at] == '!' || script[at] == ' '))
            ++at;
        // An address with no command after it is not a script this reading can follow.
        if (at >= script.size())
            return true;
        // Consumes the letter, so each case below starts on the character after it.
        const char command = script[at++];
        switch (command) {
        case '{':
        case '=':
        // These take no argument. The next round starts right behind the letter, with no separator
        // needed, so an "e" written there is still read as a command.
        case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N': case 'p': case 'P':
        case 'x': case 'z': case 'F':
            break;
        case 'e':
            return true;
        case 'a': case 'i': case 'c':
            // Text to the end of the line, lines ended by "\" going on.
            while (at < script.size() && script[at] != '\n') {
                // The character after a backslash is skipped, a line break included. So with "a\"
                // at the end of a line the text on the next line is skipped as well and not read
                // as commands.
                if (script[at] == '\\')
                    ++at;
                ++at;
            }
            break;
        case ':': case 'b': case 't': case 'T': case 'r': case 'R': case 'w': case 'W': case 'v':
            // File names after "r", "R", "w" and "W" run to the end of the line and may hold a
            // ";". For the others, labels and "v", a ";" ends the argument and the next command
            // follows it.
            while (at < script.size() && script[at] != '\n' && (command == 'r' || command == 'R' || command == 'w' ||
                                                                 command == 'W' || script[at] != ';'))
                ++at;
            break;
        case 'l': case 'L': case 'q': case 'Q':
            // An optional number may follow, as the exit status in "q5".
            skip_blanks();
            while (at < script.size() && script[at] >= '0' && script[at] <= '9')
                ++at;
            break;
        case 's': {
            if (at >= script.size())
                return true;
            // The character after "s" is the delimiter, whatever it is, so "s|a|b|" reads like
            // "s/a/b/". A line break or a backslash cannot be one.
            const char delimiter = script[at++];
            // The two calls depend on their order: the first reads the expression, the second the
            // replacement, and `at` is left on the first flag.
            if (delimiter == '\n' || delimiter == '\\' || !delimited(delimiter) || !delimited(delimiter))
                return true;
            // Flags may be combined, so each is looked at: in "s/a/b/ge" the "g" is stepped over
            // and the "e" gives true.
            while (at < script.size()) {
                const char flag = script[at];
                if (flag == 'e')
                    return true;
                if (flag == 'w') {
                    // The rest of the line is a file name, so an "e" in it is not a flag. The
                    // break leaves the loop over the flags, not the script.
                    to_line_end();
                    break;
                }
                if (flag == 'g' || flag == 'p' || flag == 'i' || flag == 'I' || flag == 'm' || flag == 'M' ||
                    (flag >= '0' && flag <= '9')) {
                    ++at;
                    continue;
                }
                // Another character, such as ";" or "}", is not consumed but left for the main
                // loop.
                break;
            }
            break;
        }
        case 'y': {
            if (at >= script.size())
                return true;
            const char delimiter = script[at++];
            // Two parts like those of "s", but with no flags after them.
            if (!delimited(delimiter) || !delimited(delimiter))
                return true;
            break;
        }
        default:
            // An unknown letter may take an argument of any length, so where the next command
            // begins cannot be known.
            return true;
        }
    }
    return false;
}

// awk's program: whether it calls system() or opens a pipe ("cmd" | getline, print | "cmd"). A
// "|" in a regular expression counts too.
bool awk_runs_commands(std::string_view program)
{
    // Both bring in code from elsewhere, which the text of the program does not show.
    if (std::string_view(program).contains("@load") || std::string_view(program).contains("@include"))
        return true;
    for (std::size_t at = 0; at < program.size(); ++at) {
        if (program[at] == '|') {
            // "||" is the logical or. The second bar is skipped as well, or the next round would
            // take it for a pipe.
            if (at + 1 < program.size() && program[at + 1] == '|') {
                ++at;
                continue;
            }
            return true;
        }
        // A letter or digit in front makes it the end of a longer name, so "filesystem(" does not
        // count. An underscore in front does not have that effect: "my_system(" counts.
        if (program.substr(at).starts_with("system") && (at == 0 || !std::isalnum(static_cast<unsigned char>(program[at - 1])))) {
            // 6 is the length of "system". Blanks may stand before the bracket, and without a
            // bracket the word is not a call.
            std::size_t after = at + 6;
            while (after < program.size() && (program[after] == ' ' || program[after] == '\t'))
                ++after;
            if (after < program.size() && program[after] == '(')
                return true;
        }
    }
    return false;
}

// git's configuration keys whose values are commands, or files that hold more configuration.
bool is_command_key(std::string_view key)
{
    // Keys must come in lower case, as the entries here are written; both uses in `git` lower them
    // first. The prefixes cover names chosen by the user, such as "alias.st".
    if (key.starts_with("alias.") || key.starts_with("include") || key.starts_with("pager.") ||
        key.starts_with("filter.") || key.starts_with("credential") || key.starts_with("gpg.") ||
        key.starts_with("mergetool.") || key.starts_with("difftool.") || key.starts_with("browser.") ||
        key.starts_with("man.") || key.starts_with("sendemail.") || key.starts_with("remote."))
        return true;
    // For these two sections the ending decides and the function returns at once, so the list
    // further down is not consulted for them. "diff.word.textconv" counts, "diff.renames" does
    // not.
    if (key.starts_with("diff.") || key.starts_with("merge."))
        return key.ends_with(".command") || key.ends_with(".textconv") || key.ends_with(".driver") ||
               key == "diff.external" || key.ends_with(".tool");
    return is_one_of(key, {"core.pager", "core.editor", "core.sshcommand", "core.fsmonitor", "core.hookspath",
                           "core.askpass", "core.gitproxy", "core.alternaterefscommand", "sequence.editor",
                           "interactive.difffilter", "uploadpack.packobjectshook", "web.browser", "init.templatedir",
                           "ssh.variant", "protocol.allow", "protocol.ext.allow", "receive.procreceiverefs",
                           "trace2.eventtarget", "uploadarchive.allowunreachable", "core.worktree"}) ||
           key.starts_with("protocol.");
}

// Shared by `git` and `git_subcommand`, so both find the subcommand at the same word. "-C" and
// "-c" take a value: in "git -C dir status" the word "dir" is skipped and "status" is found.
// Moving a letter between the strings moves the place where the subcommand is looked for.
const OptionTable git_options{
    "pPh", "Cc", "",
    {"--paginate", "--no-pager", "--bare", "--no-replace-objects", "--literal-pathspecs", "--glob-pathspecs",
     "--noglob-pathspecs", "--icase-pathspecs", "--no-optional-locks", "--version", "--help", "--html-path",
     "--man-path", "--info-path", "--no-lazy-fetch", "--no-advice"},
    {"--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env", "--list-cmds", "--attr-source"},
    {"--exec-path"}};

// Reads git's own options first, then the subcommand, then the subcommand's words for options that
// carry a command. Option names are compared in `lowered`, but the text of a command is taken from
// `written`, where its case is kept.
void git(ProgramUse& use, Words written, Words lowered, std::size_t at)
{
    const auto global = read_options(written, at + 1, git_options);
    for (const auto& option : global.options) {
        if (option.name == "-c") {
            // With no "=" the position is npos and the whole value is the key. "-c alias.x=!ls"
            // gives the key "alias.x", which asks.
            const auto equals = option.value.find('=');
            std::string key = option.value.substr(0, equals);
            std::ranges::transform(key, key.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            if (is_command_key(key))
                use.ask = unchecked_code;
        } else if (option.name == "--config-env" || (option.name == "--exec-path" && option.has_value)) {
            // The words name a variable or a folder, not the settings or programs found there. A
            // bare "--exec-path" gives no folder, hence the test for a value.
            use.ask = unchecked_code;
        }
    }
    const std::size_t sub = global.end;
    // No subcommand, as in "git --version". An `ask` set by the options above is kept.
    if (sub >= lowered.size())
        return;
    const std::string_view command = lowered[sub];
    // Its indexes start again at 0, so it serves only where no index is recorded. The test above
    // keeps `sub` + 1 within the size.
    const Words rest = written.subspan(sub + 1);
    // `script` takes a whole word as shell text and `part` the rest of a word after an option's
    // name. Either way the recorded range is that single word.
    const auto script = [&](std::size_t index) {
        use.scripts.push_back({written[index], ScriptGrammar::Posix, index, index + 1});
    };
    const auto part = [&](std::size_t index, std::size_t from) {
        use.scripts.push_back({written[index].substr(from), ScriptGrammar::Posix, index, index + 1});
    };
    if (command == "config") {
        // Setting a key whose value is a command runs that command later.
        const auto arguments = split_arguments(rest, "f", {"--file", "--blob", "--type", "--default", "--comment", "--value"});
        // "git config set KEY VALUE" and the other subcommands of newer git name the action first.
        std::span<const std::string_view> operands(arguments.operands);
        bool sets = false;
        // Newer git names the action first. The action is cut off so that the key comes first in
        // both ways of writing, and `sets` remembers whether it was "set".
        if (!operands.empty() && is_one_of(operands.front(), {"set", "unset", "get", "list", "edit", "rename-section",
                                                             "remove-section", "get-color", "get-colorbool"})) {
            sets = operands.front() == "set";
            operands = operands.subspan(1);
        }
        if (!operands.empty()) {
            // Cuts the key at a "=", if there is one, and lowers it for `is_command_key`.
            std::string key(operands.front().substr(0, operands.front().find('=')));
            std::ranges::transform(key, key.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            if (is_command_key(key)) {
                // A key with no value after it only shows the value. "git config core.pager" has
                // one operand and reads; "git config core.pager less" has two and asks; "git
                // config set core.pager less" keeps two after "set" is cut off and asks as well.
                const bool reads = !sets && (arguments.has("--get") || arguments.has("--get-all") ||
                                             arguments.has("--list") || arguments.has("-l") ||
                                             arguments.has("--get-regexp") || arguments.has("--unset") ||
                                             arguments.has("--unset-all") || operands.size() == 1);
                if (!reads)
                    use.ask = unchecked_code;
            }
        }
        // The words of "config" do not go through the scan below, which looks for options of other
        // subcommands.
        return;
    }
    // Calls of the form `script(++index)` record the option's value and step over it at once, so
    // the value is not examined as an option in the next round.
    for (std::size_t index = sub + 1; index < written.size(); ++index) {
        const std::string& word = written[index];
        const std::string_view low = lowered[index];
        // Guards the forms whose command is the next word: without one there is nothing to read at
        // index + 1.
        const bool next = index + 1 < written.size();
        if (command == "rebase" && (low == "-x" || low == "--exec") && next) {
            script(++index);
        } else if (command == "rebase" && low.starts_with("--exec=")) {
            // 7 is the length of "--exec=".
            part(index, 7);
        } else if (is_one_of(command, {"rebase", "difftool"}) && low.starts_with("-x") && low.size() > 2) {
            // The command is written in the same word, as in "-xmake". The size test keeps out a
            // bare "-x" that has no word after it.
            part(index, 2);
        } else if (command == "send-email" && low.starts_with("--") && low.contains("-cmd")) {
            // Covers a family of options by their names, such as "--to-cmd" and "--cc-cmd". The
            // value follows the first "=" of the word, or is the next word: "--to-cmd=./x a=b"
            // gives "./x a=b".
            if (const auto equals = word.find('='); equals != std::string::npos)
                part(index, equals + 1);
            else if (next)
                script(++index);
        } else if (command == "filter-branch" && low.starts_with("--") && low.ends_with("-filter") && next) {
            // Any "--…-filter" option counts, such as "--tree-filter" and "--msg-filter": its
            // value is a piece of shell run over the history.
            script(++index);
        } else if (command == "difftool" && (low == "-x" || low == "--extcmd") && next) {
            script(++index);
        } else if (command == "difftool" && low.starts_with("--extcmd=")) {
            // 9 is the length of "--extcmd=".
            part(index, 9);
        } else if ((low == "--upload-pack" || low == "--receive-pack" || low == "--exec" ||
                    (low == "-u" && is_one_of(command, {"clone", "fetch", "pull", "ls-remote", "archive"}))) &&
                   next) {
            // "-u" is bound to the listed subcommands, so the "-u" of "git push -u origin" does
            // not turn "origin" into a command. The long names count for every subcommand that
            // reaches this point.
            script(++index);
        } else if (low.starts_with("--upload-pack=") || low.starts_with("--receive-pack=") || low.starts_with("--exec=")) {
            // Cuts at the first "=", which ends the option's name, so a "=" inside the command is
            // kept.
            part(index, word.find('=') + 1);
        } else if (low.starts_with("-u") && low.size() > 2 && !low.starts_with("-u-") &&
                   is_one_of(command, {"clone", "ls-remote"})) {
            part(index, 2);
        } else if (command == "grep" && (low.starts_with("-o") || low.starts_with("--open-files-in-pager"))) {
            // The comparison is in lower case, so "-O" and "-o" both ask.
            use.ask = unchecked_code;
        }
    }
    if (command == "submodule") {
        for (std::size_t index = sub + 1; index < lowered.size(); ++index)
            if (lowered[index] == "foreach") {
                // Options between "foreach" and the command are stepped over. The words after them
                // are joined, since git hands them to a shell: "git submodule foreach git pull"
                // gives the script "git pull".
                std::size_t begin = index + 1;
                while (begin < lowered.size() && lowered[begin].starts_with("-"))
                    ++begin;
                if (begin < written.size())
                    use.scripts.push_back({joined(written.subspan(begin)), ScriptGrammar::Posix, begin, written.size()});
                break;
            }
    } else if (command == "bisect" && sub + 1 < lowered.size() && lowered[sub + 1] == "run") {
        // Two words past the subcommand: "bisect", then "run", then the command. With nothing
        // there `run_from` marks the command as missing.
        run_from(use, written, sub + 2);
    }
}

// find's -exec, -execdir, -ok and -okdir each run the words up to their ";" or "+".
void find(ProgramUse& use, Words lowered, std::size_t at)
{
    // Works on `lowered` alone, as only indexes are recorded and they hold for `written` too. In
    // "find . -exec rm {} ;" the option is word 2, the ";" is word 5, and the command is the range
    // from 3 up to but not including 5.
    for (std::size_t cursor = at + 1; cursor < lowered.size(); ++cursor) {
        if (!is_one_of(lowered[cursor], {"-exec", "-execdir", "-ok", "-okdir"}))
            continue;
        std::size_t end = cursor + 1;
        // With no ";" or "+" the command runs to the last word, so an unfinished one is still
        // recorded.
        while (end < lowered.size() && lowered[end] != ";" && lowered[end] != "+")
            ++end;
        // Nothing between the option and its end gives no command. "{}" is the mark that find
        // replaces with the path it found.
        if (cursor + 1 < end)
            use.commands.push_back({cursor + 1, end, true, "{}", false});
        // The loop's own step then passes the ";" or "+", so a second "-exec" further on is found
        // as well.
        cursor = end;
    }
}

// The letters of interpreters' options that take code, and those that take the rest of their word
// or the next word as a value; the first operand is a script file.
struct Interpreter {
    // The calls in `program_use` fill these fields by position, so their order is part of the
    // meaning: a field put between two others would shift the values that follow it.
    std::string_view code;    // "-c", "-e" …
    std::string_view values;  // letters with a value: the rest of their word or the next word
    std::initializer_list<std::string_view> long_code;
    std::string_view attached = {};  // letters whose value is only the rest of their word ("-i.bak")
    std::string_view module = {};  // letters naming a module to run, as a script file runs ("-m")
    std::string_view exits = {};   // letters that print the version and end it ("-V"): no code runs
    // Letters followed in their word by a number or letters of their own, after which more
    // letters follow ("-l0pe" of perl): each with the characters its value is made of.
    std::initializer_list<std::pair<char, std::string_view>> numbered = {};
    bool stdin_without_script = true;  // with no script file, it reads code from its input
};

// Reads words until one settles the matter: a code letter asks, a script file is recorded by its
// index, and a module or a version ends the reading with nothing recorded. When the words run out,
// the code comes from the input.
void interpreter(ProgramUse& use, Words written, std::size_t at, const Interpreter& table)
{
    for (std::size_t index = at + 1; index < written.size(); ++index) {
        const std::string& word = written[index];
        if (word == "--") {
            if (index + 1 >= written.size() && table.stdin_without_script)
                use.ask = unchecked_code;
            return;
        }
        // A lone "-" means that the program is read from standard input.
        if (word == "-") {
            use.ask = unchecked_code;
            return;
        }
        // The first word that is not an option is the script; what follows it belongs to the
        // script and is not read.
        if (word.size() < 2 || word[0] != '-') {
            // A script read from the standard input or a descriptor is code given on the line.
            if (names_standard_input(word) || names_descriptor(word))
                use.ask = unchecked_code;
            else
                use.script_file = index;
            return;
        }
        if (word.starts_with("--")) {
            // The name is cut at "=", so "--eval=1" is compared as "--eval". With no "=" the whole
            // word is the name.
            const auto name = std::string_view(word).substr(0, word.find('='));
            if (is_one_of(name, table.long_code)) {
                use.ask = unchecked_code;
                return;
            }
            if (is_one_of(name, {"--version", "--help", "-h"}))
                return;
            continue;
        }
        // The tables are asked in a fixed order, code letters first, and a letter in none of them
        // is passed over as a flag. So in "-ne" the "n" is skipped and the "e" asks.
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const char c = word[letter];
            if (table.code.find(c) != std::string_view::npos) {
                use.ask = unchecked_code;
                return;
            }
            // A module is named, not code on the line. The module's name and its arguments follow,
            // so no more options are read.
            if (table.module.find(c) != std::string_view::npos)
                return;
            // The rest of the word is the value and must not be read as letters: in "perl -Mre"
            // the "e" belongs to the module's name. When the letter ends the word, the value is
            // the next word, and skipping it keeps "ignore" in "python -W ignore x.py" from
            // passing for the script.
            if (table.values.find(c) != std::string_view::npos) {
                if (letter + 1 == word.size())
                    ++index;  // the value is the next word
                break;
            }
            // Such a letter takes no other word: after "perl -i" the next word is still read as an
            // option or a script.
            if (table.attached.find(c) != std::string_view::npos)
                break;
            if (table.exits.find(c) != std::string_view::npos)
                return;  // the version: no code runs
            // Skips the characters of a letter's own value so that the letters after it are still
            // read. In "-l0pe" the "l" takes the "0", "p" is passed over and "e" asks; without
            // this table an option letter could not be told from a character of the value.
            for (const auto& [numbered, characters] : table.numbered)
                if (c == numbered)
                    while (letter + 1 < word.size() && characters.find(word[letter + 1]) != std::string_view::npos)
                        ++letter;
        }
    }
    if (table.stdin_without_script)
        use.ask = unchecked_code;
}

// True when `name` is `base` with a version behind it: "python3.11" leaves "3.11". The bare name
// is true too, since nothing is left to check, and "python-config" is false because of its "-".
bool is_versioned(std::string_view name, std::string_view base)
{
    if (!name.starts_with(base))
        return false;
    const auto rest = name.substr(base.size());
    return std::ranges::all_of(rest, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// tmux commands that start a shell command or type into one.
bool tmux_runs_commands(Words lowered, std::size_t at)
{
    if (at + 1 >= lowered.size())
        return true;  // tmux alone starts a session with the user's shell
    // Looks at each word, not just at the first one after the options, so a session that happens
    // to be named "run" counts too.
    for (std::size_t index = at + 1; index < lowered.size(); ++index)
        if (is_one_of(lowered[index], {"new-session", "new", "new-window", "neww", "split-window", "splitw", "send-keys",
                                       "send", "run-shell", "run", "respawn-pane", "respawnp", "respawn-window",
                                       "respawnw", "pipe-pane", "pipep", "if-shell", "if", "source-file", "source",
                                       "command-prompt", "confirm-before", "display-popup", "popup", "set-hook",
                                       "-c"}))
            return true;
    return false;
}


// npx, npm exec and bunx: the command after their options, or the shell string of -c/--call.
void package_exec(ProgramUse& use, Words written, std::size_t at)
{
    // Reads up to the first operand, which is the package's program; the options after it are that
    // program's own and are left in the command's range.
    const auto arguments = read_options(
        written, at + 1,
        {"yq", "pcw", "",
         {"--yes", "--no", "--quiet", "--silent", "--offline", "--prefer-offline", "--prefer-online", "--workspaces",
          "--ws", "--include-workspace-root", "--no-install", "--ignore-existing", "--bun", "--verbose"},
         {"--package", "--call", "--workspace", "--registry", "--cache", "--loglevel", "--userconfig", "--prefix",
          "--script-shell"}});
    if (arguments.unknown) {
        use.refusal = unknown_wrapper_option;
        return;
    }
    ScriptGrammar grammar = ScriptGrammar::Posix;
    // Looked up before the string is recorded, because the option may stand after "-c". No short
    // name is given, and a shell that is not in `shell_grammar` counts as having another grammar.
    if (const auto shell_path = arguments.value("", "--script-shell"))
        grammar = shell_grammar(program_name(*shell_path)).value_or(ScriptGrammar::Other);
    // The first string found ends the reading: then the operands are not recorded as a command.
    for (const auto& option : arguments.options)
        if (option.name == "-c" || option.name == "--call") {
            use.scripts.push_back({option.value, grammar, option.word, option.word + 1});
            return;
        }
    run_from(use, written, arguments.end);
}

// The words after the first "--" at or after `from`, as one script; none when there is no "--".
bool script_after_dashes(ProgramUse& use, Words written, std::size_t from, ScriptGrammar grammar)
{
    // Everything after the first "--" becomes one string: "npm explore pkg -- ls -l" gives "ls
    // -l", with the range from "ls" to the last word.
    for (std::size_t index = from; index < written.size(); ++index)
        if (written[index] == "--") {
            if (index + 1 < written.size())
                use.scripts.push_back({joined(written.subspan(index + 1)), grammar, index + 1, written.size()});
            else
                use.missing_command = true;
            return true;
        }
    return false;
}

// The first word after `at` that is no option: the subcommand of npm, uv, poetry …
std::size_t first_operand(Words written, std::size_t at)
{
    // Gives the size of `written` when only options follow, so the result has to be checked before
    // it is used as an index.
    std::size_t index = at + 1;
    while (index < written.size() && written[index].starts_with("-"))
        ++index;
    return index;
}

// Programs that run commands given to them, past the ones read above. False when `name` is none.
bool more_programs(ProgramUse& use, std::string_view name, Words written, Words lowered, std::size_t at)
{
    // `next` serves programs that take options straight after their name, `sub` those with a
    // subcommand. Calls with `sub` in the place of `at` read the options that follow the
    // subcommand.
    const std::size_t next = at + 1;
    const std::size_t sub = first_operand(written, at);
    const std::string_view subcommand = sub < lowered.size() ? std::string_view(lowered[sub]) : std::string_view();
    if (is_one_of(name, {"npx", "bunx"})) {
        package_exec(use, written, at);
    } else if (name == "npm" && is_one_of(subcommand, {"exec", "x"})) {
        package_exec(use, written, sub);
    } else if (name == "pnpm" && subcommand == "dlx") {
        package_exec(use, written, sub);
    } else if (name == "npm" && subcommand == "explore") {
        script_after_dashes(use, written, sub + 1, ScriptGrammar::Posix);
    } else if (name == "pnpm" && subcommand == "exec") {
        const auto arguments = read_options(
            written, sub + 1,
            {"rcw", "F", "",
             {"--recursive", "--parallel", "--shell-mode", "--workspace-root", "--no-bail", "--report-summary",
              "--reverse", "--no-reporter-hide-prefix"},
             {"--filter", "--resume-from"}});
        // With "-c" the words are joined and read as shell text; otherwise they are one command
        // with its arguments. "pnpm exec -c a && b", once quoted as a single word, is therefore
        // two commands, not one.
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (arguments.has("-c") || arguments.has("--shell-mode"))
            use.scripts.push_back({joined(written.subspan(arguments.end)), ScriptGrammar::Posix, arguments.end,
                                   written.size()});
        else
            run_from(use, written, arguments.end);
    } else if (name == "yarn" && subcommand == "exec") {
        // Newer yarn runs the words as a shell script; older yarn as a command.
        if (sub + 1 < written.size())
            use.scripts.push_back({joined(written.subspan(sub + 1)), ScriptGrammar::Posix, sub + 1, written.size()});
    } else if (name == "uv" && subcommand == "run") {
        // `sub` stands for the program's word. In "uv run --with rich app" it is 1, the options
        // are read from 2, "--with" takes "rich", and the command starts at 4.
        wrapper(use, written, sub,
                {"qvp", "", "",
                 {"--frozen", "--locked", "--no-sync", "--isolated", "--offline", "--no-project", "--quiet",
                  "--verbose", "--active", "--no-dev", "--all-extras", "--no-cache", "--exact", "--no-env-file"},
                 {"--with", "--python", "--project", "--directory", "--env-file", "--extra", "--group", "--package",
                  "--with-requirements", "--index", "--index-url", "--extra-index-url"}});
    } else if (name == "poetry" && subcommand == "run") {
        wrapper(use, written, sub,
                {"qvn", "CP", "", {"--quiet", "--verbose", "--no-interaction", "--ansi", "--no-ansi", "--no-plugins",
                                   "--no-cache"},
                 {"--directory", "--project"}});
    } else if (name == "pipenv" && subcommand == "run") {
        wrapper(use, written, sub, {"", ""});
    } else if (is_one_of(name, {"conda", "mamba", "micromamba"}) && subcommand == "run") {
        wrapper(use, written, sub,
                {"v", "np", "", {"--live-stream", "--no-capture-output", "--dev", "--verbose"},
                 {"--name", "--prefix", "--cwd"}});
    } else if (name == "bundle" && subcommand == "exec") {
        wrapper(use, written, sub, {"", "", "", {"--keep-file-descriptors"}, {}, {"--gemfile"}});
    } else if (name == "direnv" && subcommand == "exec") {
        wrapper(use, written, sub, {"", ""}, 1);  // after the folder
    } else if (name == "rustup" && subcommand == "run") {
        wrapper(use, written, sub, {"", "", "", {"--install"}}, 1);  // after the toolchain
    } else if (name == "asdf" && subcommand == "exec") {
        wrapper(use, written, sub, {"", ""});
    } else if (name == "opam" && subcommand == "exec") {
        wrapper(use, written, sub,
                {"", "", "", {"--set-switch", "--set-root", "--quiet", "--verbose"}, {"--switch", "--root"}});
    } else if (name == "mise" && is_one_of(subcommand, {"exec", "x"})) {
        // The whole line is searched for a command string before the next loop looks for "--", so
        // the string wins when both are there.
        for (std::size_t index = sub + 1; index < written.size(); ++index)
            if ((written[index] == "-c" || written[index] == "--command") && index + 1 < written.size()) {
                use.scripts.push_back({written[index + 1], ScriptGrammar::Posix, index + 1, index + 2});
                return true;
            }
        // The words after "--" are a command with its arguments, not shell text.
        for (std::size_t index = sub + 1; index < written.size(); ++index)
            if (written[index] == "--") {
                run_from(use, written, index + 1);
                return true;
            }
        use.reads_script = ScriptGrammar::Posix;  // the user's shell with the tools
    } else if (name == "nix-shell") {
        // The bound leaves out the last word, since "--run" there has no string after it; the
        // shell then counts as reading its input.
        for (std::size_t index = next; index + 1 < written.size(); ++index)
            if (is_one_of(written[index], {"--run", "--command"})) {
                use.scripts.push_back({written[index + 1], ScriptGrammar::Bash, index + 1, index + 2});
                return true;
            }
        use.reads_script = ScriptGrammar::Bash;
    } else if (name == "nix" && is_one_of(subcommand, {"develop", "shell"})) {
        for (std::size_t index = sub + 1; index < written.size(); ++index)
            if (is_one_of(written[index], {"-c", "--command"})) {
                // Unlike "nix-shell --run", which takes one string, this takes the words that
                // follow as a command with its arguments.
                run_from(use, written, index + 1);
                return true;
            }
        use.reads_script = ScriptGrammar::Bash;
    } else if (name == "numactl") {
        const auto arguments = wrapper(
            use, written, at,
            {"alsHtuS", "ipmNCcoLMIf", "",
             {"--all", "--localalloc", "--show", "--hardware", "--touch", "--huge", "--strict", "--help"},
             {"--interleave", "--preferred", "--membind", "--cpunodebind", "--physcpubind", "--cpubind", "--offset",
              "--length", "--shmmode", "--shmid", "--shm", "--file", "--preferred-many", "--weighted-interleave"}});
        // These print the policy or the hardware, so the command, or the lack of one, that
        // `wrapper` recorded is taken back.
        if (arguments.has("-s") || arguments.has("--show") || arguments.has("-H") || arguments.has("--hardware"))
            runs_nothing(use);
    } else if (name == "cgexec") {
        wrapper(use, written, at, {"", "g", "", {"--sticky"}});
    } else if (name == "runcon") {
        // Two ways of writing: "runcon CONTEXT command", where the first word is the context, or
        // options that give its parts one by one, with the command right after them.
        if (next < written.size() && !written[next].starts_with("-"))
            run_from(use, written, next + 1);  // after the context
        else
            wrapper(use, written, at, {"c", "urtl", "", {"--compute", "--help", "--version"},
                                       {"--user", "--role", "--type", "--range"}});
    } else if (name == "run0") {
        wrapper(use, written, at,
                {"", "ugD", "", {"--slice-inherit", "--no-ask-password", "--pty", "--pipe", "--help", "--version"},
                 {"--user", "--group", "--nice", "--chdir", "--setenv", "--unit", "--property", "--description",
                  "--slice", "--machine", "--background", "--shell-prompt-prefix"}});
        // Without a command run0 opens a shell; with one this changes nothing.
        shell_when_alone(use);
    } else if (name == "dbus-launch") {
        wrapper(use, written, at,
                {"", "", "",
                 {"--exit-with-session", "--exit-with-x11", "--binary-syntax", "--close-stderr", "--sh-syntax",
                  "--csh-syntax", "--version", "--help"},
                 {},
                 {"--autolaunch", "--config-file"}});
    } else if (name == "chpst") {
        // "/" is an option letter here too and takes a value ("-/ root"), so it stands among the
        // others.
        wrapper(use, written, at, {"vP012", "uUbe/CnlLmdopfcrt"});
    } else if (is_one_of(name, {"envdir", "setuidgid", "envuidgid"})) {
        wrapper(use, written, at, {"", ""}, 1);  // after the folder or the user
    } else if (name == "softlimit") {
        wrapper(use, written, at, {"", "madslfcoprt"});
    } else if (name == "pgrphack") {
        wrapper(use, written, at, {"", ""});
    } else if (name == "torsocks") {
        wrapper(use, written, at,
                {"idqh", "upaP", "", {"--isolate", "--debug", "--quiet", "--shell", "--help", "--version"},
                 {"--user", "--pass", "--address", "--port"}});
        shell_when_alone(use);
    } else if (name == "tsocks") {
        wrapper(use, written, at, {"", ""});
        shell_when_alone(use);
    } else if (name == "trickle") {
        wrapper(use, written, at, {"hvVs", "duwtln"});
    } else if (name == "newgrp") {
        use.reads_script = ScriptGrammar::Posix;  // the user's shell, in the new group
    } else if (name == "capsh") {
        // Words after "--" go to bash.
        for (std::size_t index = next; index < written.size(); ++index) {
            // Both marks are looked for in one pass, so the one that comes first decides.
            if (written[index] == "==") {
                use.refusal = unknown_wrapper_option;  // capsh runs itself again with the rest
                return true;
            }
            if (written[index] == "--") {
                // The index of "--" takes the place of the shell's own word, so `shell` starts
                // reading behind it: "capsh -- -c ls" is read as "bash -c ls" would be.
                shell(use, written, index, ScriptGrammar::Bash);
                return true;
            }
        }
    } else if (name == "entr") {
        const auto arguments = read_options(written, next, {"acdnprzs", ""});
        // With "-s" the first operand alone is the shell text; without it the operands are a
        // command and its arguments.
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (arguments.has("-s") && arguments.end < written.size())
            use.scripts.push_back({written[arguments.end], ScriptGrammar::Posix, arguments.end, arguments.end + 1});
        else
            run_from(use, written, arguments.end);
    } else if (name == "hyperfine") {
        // Every operand, and the values of --prepare, --setup, --cleanup and --conclude, is a shell string.
        const auto arguments = read_options(
            written, next,
            {"iNhV", "wmMrpcsSnuDo", "",
             {"--ignore-failure", "--help", "--version", "--show-output", "--time-unit"},
             {"--warmup", "--min-runs", "--max-runs", "--runs", "--prepare", "--cleanup", "--setup", "--conclude",
              "--shell", "--command-name", "--style", "--sort", "--output", "--input", "--export-asciidoc",
              "--export-csv", "--export-json", "--export-markdown", "--export-orgmode", "--parameter-step-size"}},
            true);
        // With a parameter scan or list, hyperfine puts values into its strings, so the text on
        // the line is not yet the text it runs.
        if (arguments.unknown || std::ranges::any_of(written.subspan(next), [](const std::string& word) {
                return is_one_of(word, {"-P", "--parameter-scan", "-L", "--parameter-list"});
            })) {
            use.refusal = unknown_wrapper_option;
            return true;
        }
        // These strings run around the measured commands and are recorded like them, each with the
        // word its value was read from.
        for (const auto& option : arguments.options)
            if (is_one_of(option.name, {"-p", "--prepare", "-c", "--cleanup", "-s", "--setup", "--conclude"}))
                use.scripts.push_back({option.value, ScriptGrammar::Posix, option.word, option.word + 1});
        // Marks values that have a word of their own. A value written into the option's word, as
        // in "--prepare=make", needs no mark, because that word begins with "-" and is passed over
        // anyway.
        std::vector<char> values(written.size(), 0);  // the words that are an option's value
        for (const auto& option : arguments.options)
            if (option.has_value && option.word < written.size() && !written[option.word].starts_with("-"))
                values[option.word] = 1;
        bool options_ended = false;
        for (std::size_t index = next; index < written.size(); ++index) {
            const std::string& word = written[index];
            if (!options_ended && word == "--") {
                options_ended = true;
                continue;
            }
            // In "hyperfine -w 3 ls" word 2 is marked as the value of "-w", so only "ls" becomes a
            // script. After "--" each word is a command, even one that begins with "-".
            if (options_ended || (!values[index] && (word.size() < 2 || !word.starts_with("-"))))
                use.scripts.push_back({word, ScriptGrammar::Posix, index, index + 1});
        }
    } else if (name == "perf" && is_one_of(subcommand, {"stat", "record", "trace"})) {
        const auto arguments = wrapper(
            use, written, sub,
            {"agdqvBnPiTs", "eoFrxGCtcIjMmpu", "",
             {"--all-cpus", "--call-graph", "--detailed", "--quiet", "--verbose", "--no-inherit", "--per-thread",
              "--help"},
             {"--event", "--output", "--freq", "--repeat", "--field-separator", "--cgroup", "--cpu", "--pid", "--tid",
              "--uid", "--interval-print", "--delay", "--mmap-pages"}});
        if (arguments.has("-p") || arguments.has("--pid") || arguments.has("-t") || arguments.has("--tid"))
            runs_nothing(use);
    } else if (name == "fd" || name == "fdfind") {
        // -x/--exec and -X/--exec-batch run the words after them up to ";", handed each path found.
        for (std::size_t index = next; index < lowered.size(); ++index) {
            // Other words are fd's pattern, folders and options, none of which is run.
            if (!is_one_of(written[index], {"-x", "--exec", "-X", "--exec-batch"}))
                continue;
            std::size_t end = index + 1;
            while (end < written.size() && written[end] != ";")
                ++end;
            // The mark is just "{", the character that fd's placeholders {}, {/} and {.} have in
            // common. The last field is true because fd adds the path at the end when no
            // placeholder is there.
            if (index + 1 < end)
                use.commands.push_back({index + 1, end, true, "{", true});
            index = end;
        }
    } else if (name == "rg") {
        // --pre runs its program on each file searched.
        for (std::size_t index = next; index < written.size(); ++index) {
            // The program is a single word with no arguments of its own, so the range holds that
            // word alone, and the file's name is added behind it.
            if (written[index] == "--pre" && index + 1 < written.size())
                use.commands.push_back({index + 1, index + 2, true, "", true});
            else if (written[index].starts_with("--pre="))
                use.refusal = unknown_wrapper_option;  // a program named inside the option's word
        }
    } else if (name == "man") {
        // The pager and the browser are shell strings.
        for (std::size_t index = next; index < written.size(); ++index) {
            const std::string& word = written[index];
            // Four ways to name the program: as the next word, after "=", or right behind "-P" or
            // "-H". The size test leaves a bare "-H" alone, since its value never stands in the
            // next word.
            if ((word == "-P" || word == "--pager") && index + 1 < written.size())
                use.scripts.push_back({written[index + 1], ScriptGrammar::Posix, index + 1, index + 2});
            else if (word.starts_with("--pager=") || word.starts_with("--html="))
                use.scripts.push_back({word.substr(word.find('=') + 1), ScriptGrammar::Posix, index, index + 1});
            else if ((word.starts_with("-P") || word.starts_with("-H")) && word.size() > 2)
                use.scripts.push_back({word.substr(2), ScriptGrammar::Posix, index, index + 1});
        }
    } else if (is_one_of(name, {"less", "more", "most"})) {
        // "+!command" runs a shell command as less starts.
        for (std::size_t index = next; index < written.size(); ++index)
            if (written[index].starts_with("+") && written[index].contains('!'))
                use.ask = unchecked_code;
    } else {
        // Reached for an unknown name and also for a known one with another subcommand, such as
        // "npm install", since the conditions test both together.
        return false;
    }
    return true;
}

}  // namespace

// Here the words begin after "git" itself, so the reading starts at 0, while `git` starts one past
// the program's word. The result is an index into `arguments`.
std::size_t git_subcommand(Words arguments) { return read_options(arguments, 0, git_options).end; }

std::string_view program_name(std::string_view word)
{
    // Both kinds of slash are accepted: "/usr/bin/env" gives "env" and "C:\tools\git.exe" gives
    // "git". A path that ends in a slash gives an empty name. The result is a view into the
    // caller's text and lives no longer than it.
    if (const auto slash = word.find_last_of("\\/"); slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    // A loop, so a doubled ending is removed as well: "a.exe.exe" gives "a".
    while (word.ends_with(".exe"))
        word.remove_suffix(4);
    return word;
}

// Tells three cases apart: a shell whose grammar has an entry of its own, a shell with some other
// grammar, and, with no value, a program that is not in the list. It compares bare names, so a
// path has to go through `program_name` first.
std::optional<ScriptGrammar> shell_grammar(std::string_view name)
{
    if (name == "sh")
        return ScriptGrammar::Posix;
    if (name == "dash")
        return ScriptGrammar::Dash;
    if (name == "bash" || name == "rbash")
        return ScriptGrammar::Bash;
    if (is_one_of(name, {"zsh", "ksh", "ksh93", "mksh", "pdksh", "ash", "fish", "csh", "tcsh", "yash", "posh", "lksh",
                         "oksh", "rc", "es", "nu", "elvish", "xonsh", "pwsh-preview"}))
        return ScriptGrammar::Other;
    return std::nullopt;
}

// `at` is the index of the program's own word, and `written` and `lowered` must have the same
// length. The first branch that fits wins, so the narrower test has to stand before the wider one.
// Names such as "rscript" are listed in lower case, so `name` has to be lowered too.
ProgramUse program_use(std::string_view name, Words written, Words lowered, std::size_t at)
{
    ProgramUse use;
    const std::size_t next = at + 1;

    if (const auto grammar = shell_grammar(name)) {
        shell(use, written, at, *grammar);
    } else if (is_one_of(name, {"sudo", "sudoedit"})) {
        // sudo [options] [NAME=VALUE …] command: the assignments go into the command's environment.
        const auto arguments = read_options(
            written, next,
            {"AbEeHiKklnPSsVvN", "CDgpRrTtUu", "h",
             {"--askpass", "--background", "--bell", "--edit", "--set-home", "--login", "--remove-timestamp",
              "--reset-timestamp", "--list", "--non-interactive", "--preserve-groups", "--stdin", "--shell",
              "--version", "--validate", "--help", "--no-update"},
             {"--close-from", "--chdir", "--group", "--prompt", "--chroot", "--role", "--type", "--command-timeout",
              "--other-user", "--user"},
             {"--preserve-env", "--host"}});
        if (arguments.unknown) {
            use.refusal = unknown_wrapper_option;
            return use;
        }
        // In "sudo -u root A=1 ls" the options end at 3, the assignment is recorded there, and the
        // command starts at 4.
        run_from(use, written, environment_words(use, written, arguments.end));
        // For sudoedit the operands are files, which `run_from` has just recorded as a command;
        // `runs_nothing` takes them back, so it has to come second.
        if (name == "sudoedit" || arguments.has("-e") || arguments.has("--edit") || arguments.has("-l") ||
            arguments.has("--list") || arguments.has("-K") || arguments.has("-k") || arguments.has("-v") ||
            arguments.has("-V") || arguments.has("--help") || arguments.has("--version")) {
            runs_nothing(use);  // edits, lists or checks: runs no command
        } else if (arguments.has("-s") || arguments.has("-i") || arguments.has("--shell") || arguments.has("--login")) {
            // "sudo -s" with no command opens a shell that reads its input; with a command, that
            // command has been recorded already.
            shell_when_alone(use);
        }
    } else if (name == "doas") {
        const auto arguments = wrapper(use, written, at, {"Lns", "Cu"});
        if (arguments.has("-C") || arguments.has("-L"))
            runs_nothing(use);
        else if (arguments.has("-s"))
            shell_when_alone(use);
    } else if (name == "pkexec") {
        wrapper(use, written, at, {"", "", "", {"--disable-internal-agent", "--keep-cwd", "--version", "--help"}, {"--user"}});
        shell_when_alone(use);
    } else if (name == "env") {
        std::size_t cursor = next;
        // "-" as the first operand is -i.
        auto arguments = read_options(written, next, {"i0v", "uCS", "",
                                                      {"--ignore-environment", "--null", "--debug", "--help", "--version",
                                                       "--list-signal-handling"},
                                                      {"--unset", "--chdir", "--split-string"},
                                                      {"--block-signal", "--default-signal", "--ignore-signal"}});
        if (arguments.unknown) {
            use.refusal = unknown_wrapper_option;
            return use;
        }
        // From here the order is the one env reads: its options, a lone "-", assignments, then the
        // command.
        cursor = arguments.end;
        if (cursor < written.size() && written[cursor] == "-")
            ++cursor;
        // env takes a word with a "=" as an assignment whatever stands before the "=", so the
        // check of characters in `environment_words` is not used: "a-b=1" is passed over here too.
        while (cursor < written.size() && std::string_view(written[cursor]).contains("=") && !written[cursor].starts_with("-")) {
            use.environment.push_back(cursor);
            ++cursor;
        }
        // Done after the cursor has passed the options and assignments, because the words from
        // there on are added to those of the string.
        for (const auto& option : arguments.options) {
            if (option.name != "-S" && option.name != "--split-string")
                continue;
            // env's own splitting: words at blanks, quotes, and a "#" that begins a word begins a
            // comment; escapes and ${…} are not read here. The words are env's arguments as if
            // written in place of the string, and never shell grammar (";" is a word).
            if (option.value.find_first_of("\\$") != std::string::npos) {
                use.refusal = unknown_wrapper_option;
                return use;
            }
            const auto split = split_env_string(option.value);
            if (!split) {
                use.refusal = unknown_wrapper_option;
                return use;
            }
            // The pieces are put together as a new env command line, to be read again as shell
            // text. env -S "A=1 ls" x becomes env 'A=1' 'ls' 'x'. The quotes keep a ";" or a blank
            // inside a word from being read as grammar.
            std::string text = "env";
            for (const auto& word : *split)
                text += " " + single_quoted(word);
            // The bound keeps the start within the list, as a part may not begin past the end.
            for (const auto& word : written.subspan(std::min(cursor, written.size())))
                text += " " + single_quoted(word);
            // The range runs to the last word, since the text is made from the string and the
            // words after it. Nothing more is recorded for env itself.
            use.scripts.push_back({text, ScriptGrammar::Dash, option.word, written.size()});
            return use;
        }
        run_from(use, written, cursor);
    } else if (name == "nohup") {
        // One "--" is stepped over. Another word that begins with "-" is refused, apart from the
        // two named below.
        const auto begin = next < written.size() && written[next] == "--" ? next + 1 : next;
        if (begin < written.size() && written[begin].starts_with("-") && !is_one_of(written[begin], {"--help", "--version"}))
            use.refusal = unknown_wrapper_option;
        else
            run_from(use, written, begin);
    } else if (name == "setsid") {
        wrapper(use, written, at, {"cfwhV", "", "", {"--ctty", "--fork", "--wait", "--help", "--version"}});
    } else if (name == "chronic") {
        wrapper(use, written, at, {"ev", ""});
    } else if (name == "unbuffer") {
        wrapper(use, written, at, {"p", ""});
    } else if (is_one_of(name, {"eatmydata", "catchsegv", "nocache"})) {
        wrapper(use, written, at, {"", ""});
    } else if (name == "command") {
        const auto arguments = wrapper(use, written, at, {"pvV", ""});
        // "command -v ls" tells what "ls" is and does not start it, so the recorded command is
        // taken back.
        if (arguments.has("-v") || arguments.has("-V"))
            runs_nothing(use);
    } else if (name == "exec") {
        // "-a" takes the name the program is to see as its own: in "exec -a x ls" the command is
        // "ls", not "x".
        wrapper(use, written, at, {"cl", "a"});
    } else if (name == "builtin") {
        run_from(use, written, next);
    } else if (name == "time") {
        wrapper(use, written, at, {"apqvV", "of", "",
                                   {"--append", "--portability", "--quiet", "--verbose", "--version", "--help"},
                                   {"--output", "--format"}});
    } else if (name == "nice") {
        // nice -5 and nice --5: the old way to give the adjustment.
        std::size_t begin = next;
        if (begin < written.size()) {
            std::string_view word = written[begin];
            // One dash is removed, so "--5" is read like "-5". A bare "--" becomes "-", which is
            // too short to be a number, and is left to `read_options` as the end of the options.
            if (word.starts_with("--"))
                word.remove_prefix(1);
            // Skips the dash and one sign, then wants digits: "-5" is cut to "5", "-+5" to "5" as
            // well, while "-n" fails and is read as an option below. The size test comes first so
            // that word[1] exists.
            if (word.size() > 1 && word[0] == '-' && is_digits(word.substr(word[1] == '+' || word[1] == '-' ? 2 : 1)))
                ++begin;
        }
        // Read from `begin`, not from `next`, so that an old-style number already passed is not
        // refused as an unknown option.
        const auto arguments = read_options(written, begin, {"", "n", "", {"--help", "--version"}, {"--adjustment"}});
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else
            run_from(use, written, arguments.end);
    } else if (name == "ionice") {
        const auto arguments = wrapper(use, written, at, {"thV", "cnpPu", "", {"--ignore", "--help", "--version"},
                                                          {"--class", "--classdata", "--pid", "--pgid", "--uid"}});
        // With these options ionice works on running processes and the operands are more numbers,
        // which `wrapper` has recorded as if they were a command.
        if (arguments.has("-p") || arguments.has("-P") || arguments.has("-u") || arguments.has("--pid") ||
            arguments.has("--pgid") || arguments.has("--uid"))
            runs_nothing(use);
    } else if (name == "stdbuf") {
        wrapper(use, written, at, {"", "ioe", "", {"--help", "--version"}, {"--input", "--output", "--error"}});
    } else if (name == "chrt") {
        const auto arguments = read_options(
            written, next,
            {"abdefiomRrvhV", "TPD", "",
             {"--all-tasks", "--batch", "--deadline", "--fifo", "--idle", "--other", "--rr", "--reset-on-fork", "--max",
              "--pid", "--verbose", "--help", "--version"},
             {"--sched-runtime", "--sched-period", "--sched-deadline"}});
        // The priority is the first operand: in "chrt -f 10 ls" the options end at 2 and the
        // command starts at 3. With "-p" or "-m" no command is recorded, so the operands are not
        // looked at.
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (!arguments.has("-p") && !arguments.has("--pid") && !arguments.has("-m") && !arguments.has("--max"))
            run_from(use, written, arguments.end + 1);  // after the priority
    } else if (name == "taskset") {
        // "c" is a flag here, not a letter with a value: the list of processors after it is the
        // operand that would otherwise be a mask. So "taskset -c 0-3 make" ends its options at 2
        // and has its command at 3.
        const auto arguments =
            read_options(written, next, {"apchV", "", "", {"--all-tasks", "--pid", "--cpu-list", "--help", "--version"}});
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (!arguments.has("-p") && !arguments.has("--pid"))
            run_from(use, written, arguments.end + 1);  // after the mask
    } else if (name == "timeout") {
        wrapper(use, written, at,
                {"v", "ks", "", {"--foreground", "--preserve-status", "--verbose", "--help", "--version"},
                 {"--kill-after", "--signal"}},
                1);  // the duration
    } else if (name == "xargs") {
        const auto arguments =
            read_options(written, next,
                         {"0prtxo", "adEILnPs", "eil",
                          {"--null", "--interactive", "--no-run-if-empty", "--verbose", "--exit", "--open-tty",
                           "--show-limits", "--help", "--version"},
                          {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
                           "--process-slot-var"},
                          {"--eof", "--replace", "--max-lines"}});
        if (arguments.unknown) {
            use.refusal = unknown_wrapper_option;
            return use;
        }
        // -I R, -i[R] and --replace[=R] put each input line in place of R (by default "{}");
        // otherwise the input's words follow the command's.
        std::string replaced;
        bool replaces = false;
        // A later option replaces an earlier one, so the last mark given counts. One given without
        // a value, as a bare "-i", falls back to "{}".
        for (const auto& option : arguments.options)
            if (is_one_of(option.name, {"-I", "-i", "--replace"})) {
                replaces = true;
                replaced = option.has_value && !option.value.empty() ? option.value : "{}";
            }
        // The words handed on come from the input and are not on the line, which the last argument
        // records.
        run_from(use, written, arguments.end, true);
        // Sets how the input reaches the command: "xargs -I F rm F" gives the mark "F" and appends
        // nothing, while "xargs rm" gives an empty mark and appends.
        for (auto& command : use.commands) {
            command.replaced = replaced;
            command.appends = !replaces;
        }
        use.missing_command = false;  // with no command, xargs runs echo
    } else if (name == "watch") {
        const auto arguments = read_options(
            written, next,
            {"bcCeghprtwxv", "nqs", "d",
             {"--beep", "--color", "--no-color", "--errexit", "--chgexit", "--precise", "--no-rerun", "--no-title",
              "--no-wrap", "--exec", "--help", "--version", "--no-linewrap"},
             {"--interval", "--equexit", "--shotsdir"},
             {"--differences"}});
        // Without "-x", watch hands its words to a shell as one string, so a quoted "ls | wc" is a
        // pipeline of two commands. With "-x" the same words are one program and its arguments,
        // and no shell reads them.
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (arguments.has("-x") || arguments.has("--exec"))
            run_from(use, written, arguments.end);
        else if (arguments.end < written.size())
            use.scripts.push_back({joined(written.subspan(arguments.end)), ScriptGrammar::Posix, arguments.end,
                                   written.size()});
    } else if (name == "flock") {
        const auto arguments = read_options(
            written, next,
            {"sexnuoFhVc", "wE", "",
             {"--shared", "--exclusive", "--unlock", "--nonblock", "--nb", "--close", "--no-fork", "--verbose", "--help",
              "--version"},
             {"--timeout", "--wait", "--conflict-exit-code"}});
        if (arguments.unknown) {
            use.refusal = unknown_wrapper_option;
        } else {
            // In "flock /tmp/l -c ls" the options end at 1, the lock file; 2 is "-c", and the
            // string is at 3.
            const std::size_t after = arguments.end + 1;  // after the lock file
            // "-c" after the file makes the next word shell text; otherwise the words from here
            // are a command with its arguments.
            if (after < written.size() && is_one_of(written[after], {"-c", "--command"})) {
                if (after + 1 < written.size())
                    use.scripts.push_back({written[after + 1], ScriptGrammar::Posix, after + 1, after + 2});
            } else {
                run_from(use, written, after);
            }
        }
    } else if (name == "su" || (name == "runuser" && !std::ranges::any_of(written.subspan(next), [](const std::string& word) {
                                    // With "-u", runuser takes a command and its arguments;
                                    // without it, it reads its words as su does. The branch for
                                    // "-u" stands further down and is reached only because this
                                    // test then fails.
                                    return word == "-u" || word == "--user" || word.starts_with("--user=");
                                }))) {
        // su [options] [-] [user [arguments for the shell]]; options may follow the user.
        const auto arguments = read_options(
            written, next,
            {"flmpP", "cgGsw", "",
             {"--fast", "--login", "--preserve-environment", "--pty", "--help", "--version"},
             {"--command", "--session-command", "--group", "--supp-group", "--shell", "--whitelist-environment"}},
            true);
        if (arguments.unknown) {
            use.refusal = unknown_wrapper_option;
            return use;
        }
        // The grammar follows the shell named by "-s", if there is one; a shell that
        // `shell_grammar` does not list counts as another grammar.
        ScriptGrammar grammar = ScriptGrammar::Posix;
        if (const auto shell_path = arguments.value("-s", "--shell"))
            grammar = shell_grammar(program_name(*shell_path)).value_or(ScriptGrammar::Other);
        // Points into `arguments.options`, which is not changed after this, so the pointer stays
        // valid. The last string given replaces earlier ones.
        const Option* script = nullptr;
        for (const auto& option : arguments.options)
            if (is_one_of(option.name, {"-c", "--command", "--session-command"}))
                script = &option;
        // A copy, because a leading "-" is removed from it: it asks for a login shell and is not
        // the user's name. "su - bob" is left with one operand, and a shell is started that reads
        // its input.
        std::vector<std::string_view> operands = arguments.operands;
        if (!operands.empty() && operands.front() == "-")
            operands.erase(operands.begin());
        if (script) {
            // A string is looked for before the operands are counted, so with "-c" further
            // operands do not refuse.
            use.scripts.push_back({script->value, grammar, script->word, script->word + 1});
        } else if (operands.size() > 1) {
            use.refusal = unknown_wrapper_option;  // arguments handed to the user's shell
        } else {
            use.reads_script = grammar;
        }
    } else if (name == "runuser") {
        // runuser -u user [--] command [arguments]
        wrapper(use, written, at,
                {"flmpP", "cgGswu", "",
                 {"--fast", "--login", "--preserve-environment", "--pty", "--help", "--version"},
                 {"--command", "--session-command", "--group", "--supp-group", "--shell", "--whitelist-environment",
                  "--user"}});
        // With no command after the options, runuser starts a shell for the user.
        shell_when_alone(use);
    } else if (name == "sg") {
        // sg [-] [group [-c] command]: the command is a string for /bin/sh.
        std::size_t cursor = next;
        if (cursor < written.size() && written[cursor] == "-")
            ++cursor;
        // After the optional "-" the group's name must follow, so an option in its place is
        // refused.
        if (cursor < written.size() && written[cursor].starts_with("-")) {
            use.refusal = unknown_wrapper_option;
            return use;
        }
        // May move past the end when no group is given, hence the size tests below. In "sg docker
        // -c ls" the cursor goes from 1 over the group and "-c" to 3, the string.
        ++cursor;  // the group
        if (cursor < written.size() && written[cursor] == "-c")
            ++cursor;
        if (cursor < written.size())
            use.scripts.push_back({joined(written.subspan(cursor)), ScriptGrammar::Posix, cursor, written.size()});
        else
            use.reads_script = ScriptGrammar::Posix;
    } else if (name == "chroot") {
        // The one operand is the new root folder; without a command after it, chroot starts a
        // shell.
        wrapper(use, written, at, {"", "", "", {"--skip-chdir", "--help", "--version"}, {"--groups", "--userspec"}}, 1);
        shell_when_alone(use);
    } else if (name == "unshare") {
        // The letters for namespaces are flags, while the matching long options may carry a file
        // behind "=". So "unshare -m ls" has its command right after the letter.
        wrapper(use, written, at,
                {"fmuinpCTUrchVl", "RwSG", "",
                 {"--fork", "--map-root-user", "--map-current-user", "--map-auto", "--keep-caps", "--help", "--version"},
                 {"--root", "--wd", "--setuid", "--setgid", "--propagation", "--setgroups", "--map-user", "--map-group",
                  "--map-users", "--map-groups", "--monotonic", "--boottime", "--load-interp"},
                 {"--mount", "--uts", "--ipc", "--net", "--pid", "--cgroup", "--user", "--time", "--kill-child",
                  "--mount-proc", "--mount-binfmt"}});
        shell_when_alone(use);
    } else if (name == "nsenter") {
        // The letters of the third string take a value only in their own word. In "nsenter -t 1 -m
        // sh" the "-t" takes "1", but "-m" leaves "sh", word 4, to be the command.
        wrapper(use, written, at,
                {"aFZechV", "tSGW", "muinpCUTrw",
                 {"--all", "--preserve-credentials", "--no-fork", "--follow-context", "--env", "--join-cgroup", "--help",
                  "--version"},
                 {"--target", "--setuid", "--setgid", "--wdns", "--user-parent"},
                 {"--mount", "--uts", "--ipc", "--net", "--pid", "--cgroup", "--user", "--time", "--root", "--wd"}});
        shell_when_alone(use);
    } else if (name == "setarch" || is_one_of(name, {"linux32", "linux64", "i386", "x86_64", "i686", "uname26"})) {
        std::size_t begin = next;
        // Only under its own name does setarch take the architecture as a word: "setarch x86_64 -R
        // ls" starts its options at 2. The other names say it themselves and start theirs at 1.
        if (name == "setarch" && begin < written.size() && !written[begin].starts_with("-"))
            ++begin;  // the architecture
        const auto arguments = read_options(
            written, begin,
            {"3BFILRSTXZvhV", "", "",
             {"--3gb", "--4gb", "--32bit", "--fdpic-funcptrs", "--short-inode", "--addr-compat-layout",
              "--addr-no-randomize", "--whole-seconds", "--sticky-timeouts", "--read-implies-exec", "--mmap-page-zero",
              "--uname-2.6", "--verbose", "--list", "--help", "--version"}});
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (!arguments.has("--list"))
            run_from(use, written, arguments.end);
        // Without a command a shell is started. After a refusal the call changes nothing, as it
        // checks for one itself.
        if (!arguments.has("--list"))
            shell_when_alone(use);
    } else if (name == "prlimit") {
        const auto arguments = wrapper(
            use, written, at,
            {"hV", "po", "cdefilmnqrstuvxy",
             {"--noheadings", "--raw", "--verbose", "--help", "--version"},
             {"--pid", "--output"},
             {"--core", "--data", "--nice", "--fsize", "--sigpending", "--memlock", "--rss", "--nofile", "--msgqueue",
              "--rtprio", "--stack", "--cpu", "--nproc", "--as", "--locks", "--rttime"}});
        // With a process number the limits of a running process are read or set, so there is no
        // command.
        if (arguments.has("-p") || arguments.has("--pid"))
            runs_nothing(use);
    } else if (name == "setpriv") {
        // The command is the first word that is neither an option nor the value of one, so a long
        // option that takes its value from the next word must stand in the second list: "--reuid
        // 1000 ls" has its command after the number.
        wrapper(use, written, at,
                {"dhV", "", "",
                 {"--dump", "--no-new-privs", "--clear-groups", "--keep-groups", "--init-groups", "--reset-env",
                  "--help", "--version"},
                 {"--ambient-caps", "--inh-caps", "--bounding-set", "--ruid", "--euid", "--rgid", "--egid", "--reuid",
                  "--regid", "--groups", "--securebits", "--pdeathsig", "--selinux-label", "--apparmor-profile",
                  "--landlock-access", "--landlock-rule"}});
    } else if (name == "script") {
        // script [options] [file]: the command, if any, is a string for the user's shell.
        const auto arguments = read_options(
            written, next,
            {"aefqhV", "cEBIOTm", "t",
             {"--append", "--return", "--flush", "--force", "--quiet", "--help", "--version"},
             {"--command", "--echo", "--log-io", "--log-in", "--log-out", "--log-timing", "--logging-format"},
             {"--timing"}},
            true);
        // The operand is the file that the session is written to, so it is not looked at. Without
        // "-c" a shell is started and what it reads is the script.
        if (arguments.unknown)
            use.refusal = unknown_wrapper_option;
        else if (const auto command = std::ranges::find_if(arguments.options, [](const Option& option) {
                     return option.name == "-c" || option.name == "--command";
                 });
                 command != arguments.options.end())
            use.scripts.push_back({command->value, ScriptGrammar::Posix, command->word, command->word + 1});
        else
            use.reads_script = ScriptGrammar::Posix;
    } else if (name == "strace") {
        // The table decides where the traced command begins. In "strace -f -o out ls" the "-o"
        // takes "out", so the command is word 4; were "o" among the flags, "out" would be taken
        // for the program.
        const auto arguments = wrapper(
            use, written, at,
            {"AcCdDfFhikqrtTvVwxyzZn", "abeEIoOpPsSuXU", "",
             {"--always-show-pid", "--daemonize", "--debug", "--decode-pids", "--follow-forks", "--help",
              "--instruction-pointer", "--no-abbrev", "--output-append-mode", "--output-separately", "--quiet",
              "--raw", "--relative-timestamps", "--seccomp-bpf", "--stack-traces", "--summary", "--summary-only",
              "--summary-wall-clock", "--syscall-number", "--syscall-times", "--timestamps", "--verbose", "--version",
              "--strings-in-hex", "--absolute-timestamps", "--summary-syscall-overhead", "--kill-on-exit",
              "--successful-only", "--failed-only", "--decode-fds", "--tips", "--secontext", "--columns"},
             {"--argv0", "--attach", "--abbrev", "--env", "--fault", "--inject", "--output", "--read", "--signal",
              "--status", "--string-limit", "--summary-columns", "--summary-sort-by", "--trace", "--trace-fds",
              "--trace-path", "--user", "--write", "--const-print-style", "--detach-on", "--interruptible",
              "--syscall-limit", "--quiet", "--silent", "--kvm", "--decode-pids"}});
        if (arguments.has("-p") || arguments.has("--attach"))
            runs_nothing(use);
        // -o '|command' and -o '!command' pipe the trace into a shell command.
        for (const auto& option : arguments.options)
            if ((option.name == "-o" || option.name == "--output") &&
                (option.value.starts_with('|') || option.value.starts_with('!')))
                use.scripts.push_back({option.value.substr(1), ScriptGrammar::Posix, option.word, option.word + 1});
    } else if (name == "ltrace") {
        const auto arguments = wrapper(use, written, at,
                                       {"bcCfhiLrStTV", "aADeFlnopsuwx", "",
                                        {"--demangle", "--help", "--version", "--no-signals"},
                                        {"--align", "--library", "--output", "--indent"}});
        if (arguments.has("-p"))
            runs_nothing(use);
    } else if (name == "systemd-run") {
        const auto arguments = wrapper(
            use, written, at,
            {"hrtPqGdS", "HMEpu", "",
             {"--help", "--version", "--user", "--system", "--scope", "--no-block", "--wait", "--pty", "--pipe",
              "--quiet", "--remain-after-exit", "--collect", "--send-sighup", "--same-dir", "--shell",
              "--no-ask-password", "--on-clock-change", "--on-timezone-change", "--slice-inherit", "--ignore-failure",
              "--verbose"},
             {"--unit", "--property", "--description", "--slice", "--service-type", "--uid", "--gid", "--nice",
              "--working-directory", "--setenv", "--on-active", "--on-boot", "--on-startup", "--on-unit-active",
              "--on-unit-inactive", "--on-calendar", "--path-property", "--socket-property", "--timer-property",
              "--host", "--machine", "--expand-environment", "--json", "--capsule"}});
        // "-S" asks for a shell; if a command was given as well, it has been recorded and nothing
        // is added.
        if (arguments.has("-S") || arguments.has("--shell"))
            shell_when_alone(use);
    } else if (name == "firejail") {
        // Its options are --name or --name=value, never followed by a value word.
        std::size_t cursor = next;
        for (; cursor < written.size(); ++cursor) {
            const std::string& word = written[cursor];
            if (word == "--") {
                ++cursor;
                break;
            }
            // The words after "-c" are joined to one shell string and nothing further is read. A
            // "-c" in the last place records nothing.
            if (word == "-c") {
                if (cursor + 1 < written.size())
                    use.scripts.push_back({joined(written.subspan(cursor + 1)), ScriptGrammar::Posix, cursor + 1,
                                           written.size()});
                return use;
            }
            // The first word without a dash is the program, and the cursor stays on it.
            if (!word.starts_with("-"))
                break;
            if (!word.starts_with("--") && !is_one_of(word, {"-?", "-h"})) {
                use.refusal = unknown_wrapper_option;
                return use;
            }
        }
        run_from(use, written, cursor);
        shell_when_alone(use);
    } else if (name == "bwrap") {
        // Each option takes a fixed number of words.
        static constexpr std::array<std::string_view, 20> none = {
            "--unshare-all", "--share-net", "--unshare-user", "--unshare-user-try", "--unshare-ipc", "--unshare-pid",
            "--unshare-net", "--unshare-uts", "--unshare-cgroup", "--unshare-cgroup-try", "--die-with-parent",
            "--as-pid-1", "--new-session", "--clearenv", "--disable-userns", "--assert-userns-disabled", "--help",
            "--version", "--level-prefix", "--cap-drop-all"};
        static constexpr std::array<std::string_view, 28> one = {
            "--userns", "--userns2", "--pidns", "--uid", "--gid", "--hostname", "--chdir", "--unsetenv", "--lock-file",
            "--sync-fd", "--remount-ro", "--exec-label", "--file-label", "--proc", "--dev", "--tmpfs", "--mqueue",
            "--dir", "--seccomp", "--add-seccomp-fd", "--block-fd", "--userns-block-fd", "--info-fd", "--json-status-fd",
            "--cap-add", "--cap-drop", "--perms", "--size"};
        // The last two entries take one word, not two; the count below is corrected for them. The
        // length in each array's type has to match its entries: more do not compile, fewer leave
        // empty names at the end.
        static constexpr std::array<std::string_view, 16> two = {
            "--setenv", "--bind", "--bind-try", "--dev-bind", "--dev-bind-try", "--ro-bind", "--ro-bind-try",
            "--bind-fd", "--ro-bind-fd", "--file", "--bind-data", "--ro-bind-data", "--symlink", "--chmod",
            "--overlay-src", "--tmp-overlay"};
        std::size_t cursor = next;
        while (cursor < written.size() && written[cursor].starts_with("--")) {
            const std::string_view word = written[cursor];
            if (word == "--") {
                ++cursor;
                break;
            }
            // The number of words that follow the option. In "bwrap --ro-bind / / --dev /dev ls"
            // the cursor goes from 1 by three words to 4, then by two to 6, the command. A wrong
            // count would make an option's value the program.
            std::size_t count = 0;
            if (std::ranges::find(none, word) != none.end())
                count = 0;
            else if (std::ranges::find(one, word) != one.end() || word == "--argv0" || word == "--ro-overlay")
                count = 1;
            else if (std::ranges::find(two, word) != two.end())
                count = word == "--overlay-src" || word == "--tmp-overlay" ? 1 : 2;
            else if (word == "--overlay")
                count = 3;
            else {
                use.refusal = unknown_wrapper_option;  // --args reads more options from a descriptor
                return use;
            }
            cursor += 1 + count;
        }
        // The cursor may have passed the end when an option lacks its words; `run_from` then marks
        // the command as missing.
        run_from(use, written, cursor);
    } else if (name == "busybox" || name == "toybox") {
        std::size_t begin = next;
        while (begin < written.size() && written[begin].starts_with("--"))
            ++begin;
        // A first word such as "--list" asks busybox about itself, so nothing is recorded.
        // Otherwise the tool's name is the program and the words after it are its arguments, so
        // "busybox sh -c ls" is recorded as the command "sh -c ls".
        if (begin == next)
            run_from(use, written, begin);
    } else if (name == "ip") {
        for (std::size_t index = next; index < lowered.size(); ++index) {
            const std::string_view word = lowered[index];
            if (is_one_of(word, {"-b", "-batch", "--batch"})) {
                // A batch file or the input holds more ip commands, which the line does not show.
                use.ask = unchecked_code;
                return use;
            }
            // "exec" counts only after the word for a namespace or a vrf, short forms included.
            // `index` > `next` keeps the word before it from being the program itself.
            if (word == "exec" && index > next &&
                (lowered[index - 1].starts_with("netn") || lowered[index - 1] == "vrf" || lowered[index - 1] == "ne")) {
                // In "ip netns exec blue ls" the "exec" is word 2, the namespace is 3 and the
                // command starts at 4.
                run_from(use, written, index + 2);  // after the namespace's name
                return use;
            }
        }
    } else if (name == "fakeroot") {
        wrapper(use, written, at, {"uhv", "lsib", "", {"--unknown-is-real", "--help", "--version"}, {"--lib", "--faked"}});
        shell_when_alone(use);
    } else if (name == "dbus-run-session") {
        wrapper(use, written, at, {"", "", "", {"--help", "--version"}, {}, {"--config-file", "--dbus-daemon"}});
    } else if (name == "xvfb-run") {
        wrapper(use, written, at, {"alh", "efnpsw", "",
                                   {"--auto-servernum", "--listen-tcp", "--help", "--auto-display"},
                                   {"--error-file", "--xauth-file", "--server-num", "--xauth-protocol", "--server-args",
                                    "--wait"}});
    } else if (name == "sshpass") {
        wrapper(use, written, at, {"evhV", "pfdP", "", {"--help", "--version"}});
    } else if (name == "ssh-agent") {
        wrapper(use, written, at, {"csDdk", "aEPtO", ""});
    } else if (name == "faketime") {
        // The one operand is the time to pretend: in "faketime yesterday date" the command is
        // "date".
        wrapper(use, written, at, {"mfh", "", "", {"--exclude-monotonic", "--help", "--version"}, {"--date-prog"}}, 1);
    } else if (name == "valgrind") {
        std::size_t cursor = next;
        while (cursor < written.size() && written[cursor].starts_with("-")) {
            const std::string_view word = written[cursor];
            // Long options are taken as single words, with a value behind "=", so each is one
            // step. The four short ones listed take no value; another could, and is refused.
            if (!word.starts_with("--") && !is_one_of(word, {"-v", "-q", "-h", "-d"})) {
                use.refusal = unknown_wrapper_option;
                return use;
            }
            ++cursor;
        }
        run_from(use, written, cursor);
    } else if (name == "proxychains" || name == "proxychains4") {
        wrapper(use, written, at, {"qh", "f"});
    } else if (name == "find") {
        // Only `lowered` is passed, since find's commands are recorded as indexes and not as text.
        find(use, lowered, at);
    } else if (name == "git") {
        git(use, written, lowered, at);
    } else if (is_versioned(name, "python") || is_versioned(name, "pypy") || is_versioned(name, "pypy3")) {
        // By position: "c" is code, "W", "X" and "Q" take values, "m" names a module and "V" ends
        // with the version. So "python3 -uc x" passes over "u" and asks at "c", while "python3 -m
        // venv x" records nothing.
        interpreter(use, written, at, {"c", "WXQ", {"--command"}, {}, "m", "V"});
    } else if (name == "perl" || is_versioned(name, "perl")) {
        // The last field lists letters with a value of their own in the middle of a word: in
        // "-0777ne" the "0" takes "777", "n" is passed over and "e" asks.
        interpreter(use, written, at,
                    {"eE", "IMm", {}, "ixdDF", {}, "v",
                     {{'l', "01234567"}, {'0', "01234567xX0123456789abcdefABCDEF"}, {'C', "0123456789IOEioSDALa"}}});
    } else if (name == "ruby" || is_versioned(name, "ruby")) {
        interpreter(use, written, at, {"e", "CEIr", {"--eval"}, "FiWx", {}, {}, {{'0', "01234567"}}});
    } else if (name == "bun" && next < lowered.size() && is_one_of(lowered[next], {"x", "exec"})) {
        // bun x runs a package's program or any command; bun exec a script of bun's own shell.
        if (lowered[next] == "x")
            package_exec(use, written, next);
        else
            use.refusal = unchecked_shell;
    } else if (is_one_of(name, {"node", "nodejs", "bun"})) {
        // bun comes here only when its first word is not "x" or "exec". The branch above has to
        // stand first, because here such a word would be taken for a script file.
        interpreter(use, written, at, {"ep", "r", {"--eval", "--print", "--input-type"}, {}, {}, "v"});
    } else if (name == "deno") {
        if (next < lowered.size() && is_one_of(lowered[next], {"eval", "repl"}))
            use.ask = unchecked_code;
    } else if (name == "php" || is_versioned(name, "php")) {
        interpreter(use, written, at, {"rRBEa", "cdzf", {}, {}, {}, "v"});
    } else if (name == "lua" || name == "luajit" || is_versioned(name, "lua")) {
        interpreter(use, written, at, {"e", "l", {}});
    } else if (is_one_of(name, {"rscript", "r", "julia", "osascript", "tclsh", "wish", "expect", "jshell", "irb",
                                "ghci", "guile", "sbcl", "clisp", "racket", "ocaml", "scala", "groovy", "kotlinc"})) {
        // One table serves all of these, so it is coarse: an "e", "c" or "E" among the letters
        // asks, whichever of the programs it is. "-quiet", for one, asks at its fourth letter.
        interpreter(use, written, at, {"ecE", "fl", {"--eval", "--print", "--file", "--command"}});
    } else if (is_one_of(name, {"awk", "gawk", "mawk", "nawk", "original-awk"})) {
        const auto arguments = read_options(
            written, next,
            {"bcCgMNnOPrsStVhz", "Fvfeilx", "dDLopW",
             {"--characters-as-bytes", "--traditional", "--copyright", "--gen-pot", "--help", "--bignum",
              "--non-decimal-data", "--use-lc-numeric", "--optimize", "--no-optimize", "--posix", "--re-interval",
              "--sandbox", "--lint-old", "--version", "--csv"},
             {"--field-separator", "--assign", "--file", "--source", "--exec", "--include", "--load"},
             {"--dump-variables", "--debug", "--lint", "--profile", "--pretty-print"}});
        // Read before the loop, because the option may stand after the program text.
        const bool sandboxed = arguments.has("--sandbox");
        bool program_given = false;
        for (const auto& option : arguments.options) {
            // The program, or part of it, comes from a file or a library that the line does not
            // show.
            if (is_one_of(option.name, {"-f", "--file", "-E", "--exec", "-i", "--include", "-l", "--load", "-W"}))
                use.ask = unchecked_code;
            if (option.name == "-e" || option.name == "--source") {
                program_given = true;
                // Records which word holds program text, whether or not the text runs commands.
                use.code.push_back(option.word);
                if (!sandboxed && awk_runs_commands(option.value))
                    use.ask = unchecked_code;
            }
            if (option.name == "-f" || option.name == "--file")
                program_given = true;
        }
        if (arguments.unknown)
            use.ask = unchecked_code;
        // The first operand is the program only when no option gave one; otherwise the operands
        // are files to read. As reading stops at the first operand, `arguments.end` is that
        // operand's index.
        if (!program_given && !arguments.operands.empty()) {
            use.code.push_back(arguments.end);
            if (!sandboxed && awk_runs_commands(arguments.operands.front()))
                use.ask = unchecked_code;
        }
        // Only the record of the code words is dropped. An `ask` set by "-f" or by an unknown
        // option stays.
        if (sandboxed)
            use.code.clear();
    } else if (name == "sed" || name == "gsed") {
        // "i" takes a value only in its own word ("-i.bak"), so in "sed -i s/a/b/ f" the script is
        // not swallowed as a suffix. Options are also read after operands, as GNU sed allows.
        const auto arguments = read_options(
            written, next,
            {"nErsuzb", "efl", "i",
             {"--quiet", "--silent", "--regexp-extended", "--separate", "--unbuffered", "--null-data", "--posix",
              "--follow-symlinks", "--debug", "--sandbox", "--binary", "--help", "--version"},
             {"--expression", "--file", "--line-length"},
             {"--in-place"}},
            true);
        if (arguments.unknown) {
            use.ask = unchecked_code;
            return use;
        }
        // In this mode sed rejects scripts that hold commands such as "e", so the script is not
        // examined. An unknown option has been dealt with before this.
        if (arguments.has("--sandbox"))
            return use;
        bool script_given = false;
        for (const auto& option : arguments.options) {
            if (option.name == "-f" || option.name == "--file") {
                // The script is in a file, so its commands cannot be read from the line.
                use.ask = unchecked_code;
                script_given = true;
            } else if (option.name == "-e" || option.name == "--expression") {
                script_given = true;
                use.code.push_back(option.word);
                if (sed_runs_commands(option.value))
                    use.ask = unchecked_code;
            }
        }
        // As with awk, the first operand is the script only when neither "-e" nor "-f" gave one.
        if (!script_given && !arguments.operands.empty()) {
            use.code.push_back(arguments.end);
            if (sed_runs_commands(arguments.operands.front()))
                use.ask = unchecked_code;
        }
    } else if (is_one_of(name, {"vim", "vi", "nvim", "ex", "view", "gvim", "rvim", "vimdiff"})) {
        // A word that begins with "+" may be an editor command to run at the start, and the
        // options listed name a command or a file of them.
        for (std::size_t index = next; index < lowered.size(); ++index)
            if (lowered[index].starts_with("+") || is_one_of(lowered[index], {"-c", "--cmd", "-s", "-S", "-u"}))
                use.ask = unchecked_code;
    } else if (is_one_of(name, {"emacs", "emacsclient"})) {
        for (std::size_t index = next; index < lowered.size(); ++index)
            if (is_one_of(lowered[index], {"--eval", "-eval", "-l", "--load", "-f", "--funcall", "-e", "--script", "-x"}) ||
                lowered[index].starts_with("--eval=") || lowered[index].starts_with("--load="))
                use.ask = unchecked_code;
    } else if (is_one_of(name, {"gdb", "lldb"})) {
        for (std::size_t index = next; index < lowered.size(); ++index)
            if (is_one_of(lowered[index], {"-ex", "-iex", "--eval-command", "-x", "--command", "-o", "--one-line",
                                           "-s", "--source"}) ||
                lowered[index].starts_with("--eval-command=") || lowered[index].starts_with("--command="))
                use.ask = unchecked_code;
    } else if (is_one_of(name, {"make", "gmake"})) {
        // "--file" with a lone "-" reads the makefile from the input. The comparison is in lower
        // case, so "-E", which takes text to evaluate, is found as "-e", and make's own "-e" asks
        // as well.
        for (std::size_t index = next; index < lowered.size(); ++index)
            if (lowered[index].starts_with("--eval") || lowered[index] == "-e" ||
                ((lowered[index] == "-f" || lowered[index] == "--file" || lowered[index] == "--makefile") &&
                 index + 1 < lowered.size() && lowered[index + 1] == "-"))
                use.ask = unchecked_code;
    } else if (name == "cmake") {
        for (std::size_t index = next; index < lowered.size(); ++index) {
            if (lowered[index] == "-p") {
                // "-P" in the words as written: cmake then runs a script file.
                use.ask = unchecked_code;
            } else if (lowered[index] == "-e" && index + 1 < lowered.size()) {
                // The word after "-E" names one of cmake's small tools. Those handled here start
                // another program; the rest work on files or print something and record nothing.
                const std::string_view tool = lowered[index + 1];
                if (tool == "env") {
                    std::size_t cursor = index + 2;
                    // Steps over options and NAME=VALUE words up to the program; "--" ends them
                    // and is passed as well.
                    while (cursor < written.size() &&
                           (written[cursor].starts_with("-") || std::string_view(written[cursor]).contains("="))) {
                        if (written[cursor] == "--") {
                            ++cursor;
                            break;
                        }
                        ++cursor;
                    }
                    run_from(use, written, cursor);
                } else if (tool == "time") {
                    run_from(use, written, index + 2);
                } else if (tool == "chdir") {
                    // One word more than for "time", as the folder comes first: in "cmake -E chdir
                    // build make" the "-E" is word 1 and the command is word 4.
                    run_from(use, written, index + 3);
                }
                // The words after the tool belong to it, so they are not searched for cmake's own
                // options.
                break;
            }
        }
    } else if (name == "tar" || name == "gtar" || name == "bsdtar") {
        for (std::size_t index = next; index < written.size(); ++index) {
            const std::string& word = written[index];
            // Each name includes its "=", so cutting by its length leaves just the value:
            // "--to-command=wc -l" gives "wc -l".
            for (const std::string_view option : {"--to-command=", "--use-compress-program=", "--info-script=",
                                                  "--new-volume-script=", "--rsh-command=", "--rmt-command="})
                if (word.starts_with(option))
                    use.scripts.push_back({word.substr(option.size()), ScriptGrammar::Posix, index, index + 1});
            // 25 is the length of "--checkpoint-action=exec=". The option's other actions start no
            // command and do not match.
            if (word.starts_with("--checkpoint-action=exec="))
                use.scripts.push_back({word.substr(25), ScriptGrammar::Posix, index, index + 1});
            // The same options with the value in the next word. Stepping over that word keeps it
            // from being read as an option itself.
            if (is_one_of(word, {"--to-command", "--use-compress-program", "--info-script", "--new-volume-script",
                                 "--rsh-command", "-I", "-F"}) &&
                index + 1 < written.size()) {
                use.scripts.push_back({written[index + 1], ScriptGrammar::Posix, index + 1, index + 2});
                ++index;
            }
        }
    } else if (name == "zip") {
        // The command that tests the archive (with -T) runs through a shell: -TT CMD,
        // --unzip-command CMD or --unzip-command=CMD.
        for (std::size_t index = next; index < written.size(); ++index) {
            // The cuts follow the ways of writing: 16 characters for "--unzip-command=", 4 for
            // "-TT=" and 3 for "-TT" with the command right behind it. The size test means that
            // word[3] exists when it is read.
            const std::string& word = written[index];
            if (word.starts_with("--unzip-command="))
                use.scripts.push_back({word.substr(16), ScriptGrammar::Posix, index, index + 1});
            else if (word.starts_with("-TT=") || (word.starts_with("-TT") && word.size() > 3))
                use.scripts.push_back({word.substr(word[3] == '=' ? 4 : 3), ScriptGrammar::Posix, index, index + 1});
            else if ((word == "-TT" || word == "--unzip-command") && index + 1 < written.size()) {
                use.scripts.push_back({written[index + 1], ScriptGrammar::Posix, index + 1, index + 2});
                ++index;
            }
        }
    } else if (is_one_of(name, {"ssh", "scp", "sftp", "rsync", "autossh"})) {
        for (std::size_t index = next; index < written.size(); ++index) {
            std::string_view word = written[index];
            // The different ways of writing are first brought to one form, KEY=VALUE or "KEY
            // VALUE", so a single check at the end serves them all.
            std::string option;
            if ((word == "-o" || word == "-e" || word == "--rsh") && index + 1 < written.size() &&
                (word != "-e" || name == "rsync")) {
                // rsync's remote shell is given the key "proxycommand", which the check below
                // accepts. "-e" is read this way for rsync alone, since for ssh it sets the escape
                // character. Stepping on makes `index` the word that holds the value, which is the
                // one recorded.
                option = std::string(word == "-o" ? "" : "proxycommand=") + written[index + 1];
                ++index;
            } else if (word.starts_with("-o") && word.size() > 2) {
                option = std::string(word.substr(2));
            } else if (name == "rsync" && word.starts_with("--rsh=")) {
                option = "proxycommand=" + std::string(word.substr(6));
            } else {
                continue;
            }
            // The key ends at the first "=" or blank, so "ProxyCommand=nc h 1" and "ProxyCommand
            // nc h 1" both give the command "nc h 1". Without either there is no value and nothing
            // is recorded.
            const auto separator = option.find_first_of("= ");
            std::string key = option.substr(0, separator);
            std::ranges::transform(key, key.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            if (separator != std::string::npos &&
                is_one_of(key, {"proxycommand", "localcommand", "knownhostscommand", "remotecommand"}))
                use.scripts.push_back({option.substr(separator + 1), ScriptGrammar::Posix, index, index + 1});
        }
    } else if (is_one_of(name, {"at", "batch"})) {
        // Without an option that lists, shows or removes jobs, `at` reads the job from its input,
        // which is shell text to be run later. With "-f" the job is in a file, so that is asked
        // about first.
        const auto arguments = read_options(written, next, {"mMvlrdbcVKU", "fqt", ""});
        if (arguments.value("-f", "--file"))
            use.ask = unchecked_code;
        else if (!arguments.has("-l") && !arguments.has("-r") && !arguments.has("-d") && !arguments.has("-c"))
            use.reads_script = ScriptGrammar::Posix;
    } else if (name == "crontab") {
        // Reads a part that starts after the program's word. Its indexes count from there, but
        // only the presence of options is used.
        const auto arguments = split_arguments(written.subspan(next), "u");
        if (!arguments.has("-l") && !arguments.has("-r") && !arguments.has("-e") && !arguments.has("-V") &&
            !arguments.has("-h"))
            use.ask = unchecked_code;  // a table installed from a file or the input
    } else if (name == "parallel" || name == "sem") {
        use.ask = unchecked_code;
    } else if (name == "tmux") {
        if (tmux_runs_commands(lowered, at))
            use.ask = unchecked_code;
    } else if (name == "screen") {
        for (std::size_t index = next; index < lowered.size(); ++index) {
            const std::string_view word = lowered[index];
            if (word == "-x" || word == "-X" || (!word.starts_with("-") && index > next &&
                                                 !is_one_of(lowered[index - 1], {"-s", "-S", "-t", "-c", "-e", "-h", "-p",
                                                                                  "-logfile", "-r", "-R", "-d", "-D"}))) {
                use.ask = unchecked_code;
                break;
            }
        }
    } else if (!more_programs(use, name, written, lowered, at)) {
        // No branch knows the name, or the subcommand is not one that runs something, so `use`
        // goes back as it was created.
        return use;
    }
    return use;
}

}  // namespace orvane::harness
