#include "harness/permissions/command_classifier.h"

#include "harness/permissions/shell_syntax.h"
#include "harness/unicode_case.h"
#include "platform/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

namespace orvane::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view deletion = "删除操作（不可逆，请用户手动处理）";
constexpr std::string_view formatting = "磁盘格式化/分区操作";
constexpr std::string_view power = "关机/重启";
constexpr std::string_view encryption = "加密/擦除工具";
constexpr std::string_view boot = "系统引导配置修改";
constexpr std::string_view ownership = "文件所有权夺取";
constexpr std::string_view backup = "系统备份/恢复";
constexpr std::string_view secure_wipe = "安全擦除工具";
constexpr std::string_view shadow_copies = "卷影副本管理";
constexpr std::string_view registry = "注册表写操作";
constexpr std::string_view accounts = "账户/共享管理";
constexpr std::string_view permissions = "文件权限修改";
constexpr std::string_view services = "服务管理";
constexpr std::string_view recursive_deletion = "递归删除";
constexpr std::string_view inline_execution = "PowerShell 隐藏/内联执行";
constexpr std::string_view piped_execution = "下载或解码的内容直接交给 shell 执行";
constexpr std::string_view process_kill = "批量或强制结束进程";
constexpr std::string_view fork_bomb = "fork 炸弹（无限创建进程）";
constexpr std::string_view too_deep = "命令嵌套过深，无法检查";
constexpr std::string_view expanded_command = "命令名来自变量或替换，无法检查";

using Words = std::span<const std::string>;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names)
{
    return std::ranges::find(names, word) != names.end();
}

std::string joined(Words words)
{
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// A word as a program name: the folders before the last "/" or "\" off, and every trailing ".exe".
std::string_view program_name(std::string_view word)
{
    if (const auto slash = word.find_last_of("\\/"); slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    while (word.ends_with(".exe"))
        word.remove_suffix(4);
    return word;
}

bool is_shell(std::string_view name)
{
    return is_one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "fish"});
}

// A command's options and operands, as getopt reads them: "-abc" is three letters, a letter of
// `short_with_value` takes the rest of its word or the next word, a long option of
// `long_with_value` takes "=value" or the next word, and "--" ends the options.
struct Arguments {
    struct Option {
        std::string name;  // "-r", "--recursive"
        std::string value;
    };
    std::vector<Option> options;
    std::vector<std::string_view> operands;

    bool has(std::string_view name) const
    {
        return std::ranges::any_of(options, [&](const Option& option) { return option.name == name; });
    }
    // A long option given by an unambiguous beginning of at least `shortest` characters ("--rec").
    bool has_long(std::string_view name, std::size_t shortest) const
    {
        return std::ranges::any_of(options, [&](const Option& option) {
            return option.name.size() >= shortest && option.name.starts_with("--") && name.starts_with(option.name);
        });
    }
    std::optional<std::string_view> value(std::string_view short_name, std::string_view long_name) const
    {
        for (const auto& option : options)
            if (option.name == short_name || option.name == long_name)
                return option.value;
        return std::nullopt;
    }
};

Arguments split_arguments(Words words, std::string_view short_with_value = {},
                          std::initializer_list<std::string_view> long_with_value = {})
{
    Arguments arguments;
    bool options_ended = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (options_ended || word.size() < 2 || word[0] != '-') {
            arguments.operands.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (word.starts_with("--")) {
            const auto equals = word.find('=');
            if (equals != std::string::npos)
                arguments.options.push_back({word.substr(0, equals), word.substr(equals + 1)});
            else if (is_one_of(word, long_with_value) && at + 1 < words.size())
                arguments.options.push_back({word, words[++at]});
            else
                arguments.options.push_back({word, {}});
        } else {
            for (std::size_t letter = 1; letter < word.size(); ++letter) {
                std::string name{'-', word[letter]};
                if (short_with_value.find(word[letter]) == std::string_view::npos) {
                    arguments.options.push_back({std::move(name), {}});
                    continue;
                }
                std::string value = letter + 1 < word.size() ? word.substr(letter + 1)
                                    : at + 1 < words.size()  ? words[++at]
                                                             : std::string();
                arguments.options.push_back({std::move(name), std::move(value)});
                break;
            }
        }
    }
    return arguments;
}

// The index after the options of a wrapper whose command starts at `at`.
std::size_t after_options(Words words, std::size_t at, std::string_view short_with_value = {},
                          std::initializer_list<std::string_view> long_with_value = {})
{
    while (at < words.size()) {
        const std::string& word = words[at];
        if (word == "--")
            return at + 1;
        if (word.size() < 2 || word[0] != '-')
            return at;
        ++at;
        if (word.starts_with("--")) {
            if (word.find('=') == std::string::npos && is_one_of(word, long_with_value))
                ++at;
            continue;
        }
        for (std::size_t letter = 1; letter < word.size(); ++letter)
            if (short_with_value.find(word[letter]) != std::string_view::npos) {
                if (letter + 1 == word.size())
                    ++at;
                break;
            }
    }
    return at;
}

// Where cp or mv puts what it is given: the -t folder, or the last operand.
std::optional<std::string> copy_target(Words written)
{
    const auto arguments = split_arguments(written, "tS", {"--target-directory", "--suffix"});
    if (const auto target = arguments.value("-t", "--target-directory"))
        return std::string(*target);
    if (arguments.operands.size() >= 2)
        return std::string(arguments.operands.back());
    return std::nullopt;
}

bool is_block_device(std::string_view written)
{
    const auto path = fs::path(written).lexically_normal().generic_string();
    if (!path.starts_with("/dev/"))
        return false;
    const std::string_view device = std::string_view(path).substr(5);
    for (const std::string_view disk : {"sd", "hd", "vd", "xvd", "nvme", "mmcblk", "disk/", "mapper/"})
        if (device.starts_with(disk))
            return true;
    return false;
}

// A size of zero bytes as truncate reads it: "0", "0K", "0KiB" …
bool is_zero_size(std::string_view size)
{
    std::size_t digits = 0;
    while (digits < size.size() && size[digits] >= '0' && size[digits] <= '9') {
        if (size[digits] != '0')
            return false;
        ++digits;
    }
    const auto unit = size.substr(digits);
    return digits > 0 && unit.size() <= 3 &&
           std::ranges::all_of(unit, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A download, or text decoded to run, starting a substitution in `word`: "$(curl …)", "<(wget …)".
bool substitutes_download(std::string_view word)
{
    if (contains(word, "base64 -d") || contains(word, "base64 --decode"))
        return true;
    for (std::size_t at = 0; at < word.size(); ++at) {
        std::size_t start;
        if (word[at] == '`')
            start = at + 1;
        else if ((word[at] == '$' || word[at] == '<') && at + 1 < word.size() && word[at + 1] == '(')
            start = at + 2;
        else
            continue;
        while (start < word.size() && is_space(word[start]))
            ++start;
        const auto rest = word.substr(start);
        for (const std::string_view program : {"curl", "wget"})
            if (rest.starts_with(program) && (rest.size() == program.size() || is_space(rest[program.size()])))
                return true;
    }
    return false;
}

// How a program came to run: as the command, or handed its arguments by another program
// (xargs, find -exec), which makes even a plain rm a mass deletion.
enum class Position { Command, Handed };

struct Invocation {
    std::string_view name;  // lower-cased, folders and ".exe" off
    Words args;             // lower-cased
    Words written;          // the same arguments as written, for paths and case-sensitive options
    Position position;
    bool reads_script = false;  // a shell that reads its script from its standard input
};

// One command of a script with its words lower-cased, which the built-in tables compare.
struct Command {
    const ShellCommand* shell = nullptr;
    std::vector<std::string> written;  // the words, a command word from a known variable put in its place
    std::vector<std::string> lowered;
    bool unknown_name = false;         // the command word comes from an expansion with no known value
};

// A word as written that begins with a parameter expansion or a substitution ("$X", "${X}/bin/rm",
// "$(…)", "`…`"; quotes are already off): only the shell knows what it stands for.
bool is_expansion(std::string_view word)
{
    return word.size() > 1 && (word[0] == '`' || (word[0] == '$' && word[1] != '\''));
}

// "X" of a word that is "$X" or "${X}" and nothing more.
std::optional<std::string_view> parameter_of(std::string_view word)
{
    std::string_view name;
    if (word.starts_with("${") && word.ends_with('}'))
        name = word.substr(2, word.size() - 3);
    else if (word.starts_with('$'))
        name = word.substr(1);
    if (!is_shell_name(name))
        return std::nullopt;
    return name;
}

// The value the line `text` surely gives the variable `name` before its command of index `index`
// runs: every assignment of the line to it is literal with that one value, one of them stands alone
// before the command, and the name appears nowhere else than in those assignments and in plain
// uses ("$name", "${name}"), since `read`, `for`, `export`, `${name:=…}` and the like set it too.
std::optional<std::string> known_value(const ShellScript& parsed, std::string_view text, std::string_view name,
                                       std::size_t index)
{
    std::optional<std::string> value;
    std::size_t assignments = 0;
    bool before = false;
    for (const auto& assignment : parsed.assignments) {
        if (assignment.name != name)
            continue;
        if (!assignment.literal || (value && *value != assignment.value))
            return std::nullopt;
        value = assignment.value;
        ++assignments;
        before = before || (assignment.alone && assignment.command <= index);
    }
    if (!before)
        return std::nullopt;
    std::size_t other_mentions = 0;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at > 0 && is_shell_name_char(text[at - 1])) || (end < text.size() && is_shell_name_char(text[end])))
            continue;
        const bool plain_use = (at >= 1 && text[at - 1] == '$') ||
                               (at >= 2 && text.substr(at - 2, 2) == "${" && end < text.size() && text[end] == '}');
        if (!plain_use)
            ++other_mentions;
    }
    if (other_mentions != assignments)
        return std::nullopt;
    return value;
}

// The words a known value stands for as a command word: split at blanks, as an unquoted expansion
// is (a quoted one is not, which this reads as more words than there are).
std::vector<std::string> split_value(std::string_view value)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= value.size(); ++at) {
        if (at < value.size() && !is_space(value[at]))
            continue;
        if (at > start)
            words.emplace_back(value.substr(start, at - start));
        start = at + 1;
    }
    return words;
}

class Classifier {
public:
    Classifier(fs::path workdir, fs::path home) : m_workdir(std::move(workdir)), m_home(std::move(home)) {}

    // The category of the first dangerous command of `text`, read as a script `nesting` deep.
    std::optional<std::string_view> script(std::string_view text, int nesting, bool moved);

private:
    struct Unwrapped {
        std::vector<Invocation> runs;
        std::vector<std::string> scripts;  // strings run as shell scripts (sh -c, eval, su -c …)
        bool too_deep = false;
    };
    void unwrap(Words lowered, Words written, std::size_t at, Position position, Unwrapped& out, int depth) const;
    std::optional<std::string_view> name_rows(const Invocation& run, bool moved) const;
    std::optional<std::string_view> built_in(const Invocation& run, bool moved) const;

    fs::path expanded(std::string_view written) const;
    bool outside_workdir(std::string_view written, bool moved) const;
    bool is_home_or_root(std::string_view written) const;

    fs::path m_workdir;  // lexically normal; empty when not known
    fs::path m_home;
};

fs::path Classifier::expanded(std::string_view written) const
{
    for (const std::string_view home : {"~", "$HOME", "${HOME}"})
        if (written == home || (written.starts_with(home) && written.substr(home.size()).starts_with('/')))
            return (m_home / fs::path(written.substr(std::min(written.size(), home.size() + 1)))).lexically_normal();
    return fs::path(written).lexically_normal();
}

// A path that is not shown to lie in the working folder: outside it, relative after a change of
// folder, or made of parameters and substitutions that only the shell fills in.
bool Classifier::outside_workdir(std::string_view written, bool moved) const
{
    auto path = expanded(written);
    if (contains(path.native(), "$") || contains(path.native(), "`"))
        return true;
    if (path.is_relative()) {
        if (moved)
            return true;
        if (m_workdir.empty())
            return !path.empty() && *path.begin() == "..";
        path = (m_workdir / path).lexically_normal();
    }
    if (m_workdir.empty())
        return true;
    const auto relative = path.lexically_relative(m_workdir);
    return relative.empty() || *relative.begin() == "..";
}

bool Classifier::is_home_or_root(std::string_view written) const
{
    // "host:/" aims at the root of another machine just as well.
    if (const auto colon = written.find(':');
        colon != std::string_view::npos && written.substr(0, colon).find('/') == std::string_view::npos)
        written.remove_prefix(colon + 1);
    auto path = expanded(written);
    if (path.is_relative() && !m_workdir.empty())
        path = (m_workdir / path).lexically_normal();
    const auto without_end_slash = [](std::string text) {
        while (text.size() > 1 && text.ends_with('/'))
            text.pop_back();
        return text;
    };
    const auto target = without_end_slash(path.generic_string());
    return target == "/" || (!m_home.empty() && target == without_end_slash(m_home.lexically_normal().generic_string()));
}

void Classifier::unwrap(Words lowered, Words written, std::size_t at, Position position, Unwrapped& out,
                        int depth) const
{
    if (depth > max_shell_nesting) {
        out.too_deep = true;
        return;
    }
    while (at < lowered.size()) {
        const auto name = program_name(lowered[at]);
        Invocation run{name, lowered.subspan(at + 1), written.subspan(at + 1), position};
        const std::size_t next = at + 1;
        std::size_t command = std::string::npos;  // where the wrapped command starts, if any

        if (is_one_of(name, {"sudo", "doas"})) {
            command = after_options(written, next, "uCDghprtTUR",
                                    {"--user", "--group", "--close-from", "--chdir", "--prompt", "--role", "--type",
                                     "--other-user", "--command-timeout", "--chroot", "--host"});
        } else if (name == "env") {
            std::size_t cursor = next;
            bool split_string = false;
            while (cursor < written.size() && !split_string) {
                const std::string& word = written[cursor];
                if (word.starts_with("-S") || word.starts_with("--split-string")) {
                    // The string is a command line of its own, followed by more arguments.
                    std::string line = word == "-S" || word == "--split-string"
                                           ? (cursor + 1 < written.size() ? written[++cursor] : std::string())
                                           : word.substr(word.find_first_of("S=") + 1);
                    out.scripts.push_back(line + " " + joined(written.subspan(std::min(written.size(), cursor + 1))));
                    split_string = true;
                } else if (word == "--") {
                    command = cursor + 1;
                    break;
                } else if (word.starts_with("-")) {
                    cursor += (word == "-u" || word == "-C" || word == "--unset" || word == "--chdir") ? 2 : 1;
                } else if (contains(word, "=")) {
                    ++cursor;  // NAME=VALUE
                } else {
                    command = cursor;
                    break;
                }
            }
            if (command != std::string::npos)
                while (command < written.size() && contains(written[command], "=") && !written[command].starts_with("-"))
                    ++command;
        } else if (is_one_of(name, {"nohup", "setsid", "chronic", "unbuffer", "builtin", "busybox", "pkexec"})) {
            command = after_options(written, next, "", {"--user"});
        } else if (name == "command") {
            const auto options = split_arguments(written.subspan(next));
            if (!options.has("-v") && !options.has("-V"))
                command = after_options(written, next);
        } else if (name == "exec") {
            command = after_options(written, next, "a");
        } else if (name == "time") {
            command = after_options(written, next, "fo", {"--format", "--output"});
        } else if (name == "nice") {
            command = after_options(written, next, "n", {"--adjustment"});
        } else if (name == "ionice") {
            command = after_options(written, next, "cnp", {"--class", "--classdata", "--pid", "--pgid", "--uid"});
        } else if (name == "stdbuf") {
            command = after_options(written, next, "ioe", {"--input", "--output", "--error"});
        } else if (is_one_of(name, {"chrt", "taskset"})) {
            command = after_options(written, next) + 1;  // the priority or the mask
        } else if (name == "timeout") {
            command = after_options(written, next, "sk", {"--signal", "--kill-after"}) + 1;  // the duration
        } else if (name == "xargs") {
            command = after_options(written, next, "adEILnPs",
                                    {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
                                     "--process-slot-var"});
            position = Position::Handed;
        } else if (name == "watch") {
            const auto start = after_options(written, next, "n", {"--interval"});
            out.scripts.push_back(joined(written.subspan(std::min(written.size(), start))));
        } else if (name == "flock") {
            const auto arguments = split_arguments(written.subspan(next), "wEc", {"--timeout", "--conflict-exit-code", "--command"});
            if (auto script = arguments.value("-c", "--command"))
                out.scripts.emplace_back(*script);
            else
                command = after_options(written, next, "wE", {"--timeout", "--conflict-exit-code"}) + 1;  // the lock file
        } else if (is_one_of(name, {"su", "runuser"})) {
            const auto arguments = split_arguments(written.subspan(next), "csgGwu",
                                                   {"--command", "--shell", "--group", "--supp-group",
                                                    "--whitelist-environment", "--user"});
            if (auto script = arguments.value("-c", "--command"))
                out.scripts.emplace_back(*script);
            else if (name == "runuser" && arguments.value("-u", "--user"))
                command = after_options(written, next, "csgGwu",
                                        {"--command", "--shell", "--group", "--supp-group", "--whitelist-environment",
                                         "--user"});
        } else if (name == "eval") {
            out.scripts.push_back(joined(written.subspan(next)));
        } else if (is_shell(name)) {
            // Options up to the first operand; with -c that operand is the script, without it a file.
            bool runs_string = false;
            std::size_t cursor = next;
            while (cursor < written.size()) {
                const std::string& word = written[cursor];
                if (word == "--" || word == "-") {
                    ++cursor;
                    break;
                }
                if (word.size() < 2 || (word[0] != '-' && word[0] != '+'))
                    break;
                ++cursor;
                if (word.starts_with("--")) {
                    if (word == "--rcfile" || word == "--init-file")
                        ++cursor;
                    continue;
                }
                runs_string = runs_string || contains(word, "c");
                if (contains(word, "o") || contains(word, "O"))
                    ++cursor;
            }
            if (cursor < written.size()) {
                if (runs_string)
                    out.scripts.push_back(written[cursor]);
            } else {
                run.reads_script = !runs_string;
            }
        } else if (name == "find") {
            // Each -exec, -execdir, -ok and -okdir runs the words up to its ";" or "+".
            for (std::size_t cursor = next; cursor < lowered.size(); ++cursor) {
                if (!is_one_of(lowered[cursor], {"-exec", "-execdir", "-ok", "-okdir"}))
                    continue;
                std::size_t end = cursor + 1;
                while (end < lowered.size() && lowered[end] != ";" && lowered[end] != "+")
                    ++end;
                unwrap(lowered.first(end), written.first(end), cursor + 1, Position::Handed, out, depth + 1);
                cursor = end;
            }
        }
        out.runs.push_back(run);
        if (command == std::string::npos || command <= at)
            return;
        at = command;
    }
}

// The rows of program names and of the Linux commands that each table's category names.
std::optional<std::string_view> Classifier::name_rows(const Invocation& run, bool moved) const
{
    const auto name = run.name;
    if (is_one_of(name, {"rd", "del", "erase", "rmdir", "deltree"}))
        return deletion;
    if (is_one_of(name, {"mkfs", "fdisk", "format", "diskpart"}))
        return formatting;
    if (is_one_of(name, {"reboot", "shutdown"}))
        return power;
    if (name == "cipher")
        return encryption;
    if (name == "bcdedit")
        return boot;
    if (name == "takeown")
        return ownership;
    if (name == "wbadmin")
        return backup;
    if (name == "sdelete")
        return secure_wipe;
    if (name == "vssadmin")
        return shadow_copies;

    if (name == "rm") {
        const auto arguments = split_arguments(run.written);
        if (run.position == Position::Handed || arguments.has("-r") || arguments.has("-R") ||
            arguments.has_long("--recursive", 3))
            return deletion;
    }
    if (name == "find" && std::ranges::find(run.args, "-delete") != run.args.end())
        return deletion;
    if (name == "git") {
        const auto sub = after_options(run.written, 0, "Cc",
                                       {"--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env",
                                        "--list-cmds"});
        if (sub < run.args.size()) {
            const auto& command = run.args[sub];
            const auto rest = run.written.subspan(sub + 1);
            if (command == "clean") {
                const auto arguments = split_arguments(rest, "e", {"--exclude"});
                const bool force = arguments.has("-f") || arguments.has("--force");
                const bool wide = arguments.has("-d") || arguments.has("-x") || arguments.has("-X");
                if (force && wide && !arguments.has("-n") && !arguments.has("--dry-run"))
                    return deletion;
            } else if (command == "reset") {
                if (split_arguments(rest).has_long("--hard", 4))
                    return deletion;
            } else if (command == "push") {
                const auto arguments = split_arguments(rest, "o", {"--repo", "--receive-pack", "--exec", "--push-option"});
                if (arguments.has("-f") || arguments.has("--force") ||
                    std::ranges::any_of(arguments.operands, [](std::string_view refspec) { return refspec.starts_with('+'); }))
                    return deletion;
            }
        }
    }
    if (name == "crontab" && split_arguments(run.written, "u").has("-r"))
        return deletion;
    if (name == "rsync") {
        const auto arguments = split_arguments(
            run.written, "efTBM",
            {"--exclude", "--include", "--filter", "--rsh", "--rsync-path", "--temp-dir", "--compare-dest", "--copy-dest",
             "--link-dest", "--files-from", "--exclude-from", "--include-from", "--log-file", "--partial-dir",
             "--backup-dir", "--suffix", "--chmod", "--chown", "--timeout", "--port", "--password-file", "--bwlimit",
             "--max-size", "--min-size", "--max-delete", "--out-format", "--info", "--debug"});
        const bool deletes = std::ranges::any_of(arguments.options, [](const Arguments::Option& option) {
            return option.name.starts_with("--del");
        });
        if (deletes && arguments.operands.size() >= 2 && is_home_or_root(arguments.operands.back()))
            return deletion;
    }
    if (name == "mv")
        if (const auto target = copy_target(run.written); target && fs::path(*target).lexically_normal() == "/dev/null")
            return deletion;
    if (name == "truncate") {
        const auto arguments = split_arguments(run.written, "sr", {"--size", "--reference"});
        if (const auto size = arguments.value("-s", "--size"); size && is_zero_size(*size))
            for (const auto file : arguments.operands)
                if (outside_workdir(file, moved))
                    return deletion;
    }

    if (name.starts_with("mkfs") || is_one_of(name, {"sfdisk", "cfdisk", "gdisk", "sgdisk", "parted", "wipefs"}))
        return formatting;
    if (name == "dd" && std::ranges::any_of(run.written, [](std::string_view arg) {
            return arg.starts_with("of=") && is_block_device(arg.substr(3));
        }))
        return formatting;
    if (name == "cp")
        if (const auto target = copy_target(run.written); target && is_block_device(*target))
            return formatting;
    if (name == "tee" && std::ranges::any_of(split_arguments(run.written).operands, is_block_device))
        return formatting;

    if (is_one_of(name, {"poweroff", "halt"}))
        return power;
    if (name == "systemctl" && std::ranges::any_of(run.args, [](std::string_view arg) {
            return is_one_of(arg, {"poweroff", "reboot", "halt"});
        }))
        return power;

    if (name == "kill") {
        // The first "-X" names the signal; -1 as a process id is every process the user may signal.
        std::optional<std::string_view> signal;
        bool options_ended = false;
        bool every_process = false;
        for (std::size_t at = 0; at < run.args.size(); ++at) {
            const std::string_view arg = run.args[at];
            if (!options_ended && arg == "--") {
                options_ended = true;
            } else if (!options_ended && is_one_of(arg, {"-l", "--list", "-t", "--table"})) {
                return std::nullopt;
            } else if (!options_ended && is_one_of(arg, {"-s", "-n", "--signal"})) {
                signal = at + 1 < run.args.size() ? std::string_view(run.args[++at]) : std::string_view();
            } else if (!options_ended && arg.starts_with("--signal=")) {
                signal = arg.substr(9);
            } else if (!options_ended && !signal && arg.size() > 1 && arg[0] == '-') {
                signal = arg.substr(1);
            } else {
                every_process = every_process || arg == "-1";
            }
        }
        if (every_process && signal != "0")
            return process_kill;
    }
    if (is_one_of(name, {"pkill", "killall"})) {
        const auto kills = [](std::string_view signal) {
            if (signal.starts_with("sig"))
                signal.remove_prefix(3);
            return signal == "9" || signal == "kill";
        };
        for (std::size_t at = 0; at < run.args.size(); ++at) {
            const std::string_view arg = run.args[at];
            if ((arg == "-s" || arg == "--signal") && at + 1 < run.args.size() && kills(run.args[at + 1]))
                return process_kill;
            if ((arg.starts_with("--signal=") && kills(arg.substr(9))) || (arg.starts_with("-") && kills(arg.substr(1))))
                return process_kill;
        }
    }

    if (is_one_of(name, {"shred", "wipe"}))
        return secure_wipe;
    return std::nullopt;
}

std::optional<std::string_view> Classifier::built_in(const Invocation& run, bool moved) const
{
    const auto name = run.name;
    const auto first = run.args.empty() ? std::string_view() : std::string_view(run.args.front());
    // 1. Program names.
    if (auto row = name_rows(run, moved))
        return row;
    // 2. Registry.
    if (name == "reg" && is_one_of(first, {"delete", "add", "update", "import", "save", "restore"}))
        return registry;
    // 3. Accounts and shares.
    if ((name == "net" && is_one_of(first, {"user", "localgroup", "share", "accounts"})) ||
        is_one_of(name, {"useradd", "userdel", "usermod", "passwd", "groupadd"}))
        return accounts;
    // 4. File permissions.
    if (name == "icacls" && std::ranges::any_of(run.args, [](std::string_view arg) {
            return arg.starts_with("/grant") || arg.starts_with("/deny") || arg.starts_with("/remove") ||
                   arg.starts_with("/setowner");
        }))
        return permissions;
    if (is_one_of(name, {"chmod", "chown"})) {
        const auto arguments = split_arguments(run.written);
        if (arguments.has("-R") || arguments.has_long("--recursive", 5))
            return permissions;
    }
    if (name == "setfacl")
        return permissions;
    // 5. Services.
    if (name == "sc" && is_one_of(first, {"create", "delete", "config", "stop", "start"}))
        return services;
    if ((name == "systemctl" && std::ranges::any_of(run.args, [](std::string_view arg) {
             return is_one_of(arg, {"start", "stop", "enable", "disable", "mask"});
         })) ||
        (name == "service" && std::ranges::find(run.args, "stop") != run.args.end()))
        return services;
    // 6. Recursive deletion.
    if (name == "remove-item" ||
        std::ranges::any_of(run.args, [](std::string_view arg) { return arg.starts_with("-recurse"); }))
        return recursive_deletion;
    if (name == "git" && !run.args.empty()) {
        const auto sub = after_options(run.written, 0, "Cc", {"--git-dir", "--work-tree", "--namespace"});
        if (sub < run.args.size() && run.args[sub] == "rm") {
            const auto arguments = split_arguments(run.written.subspan(sub + 1));
            if (arguments.has("-r") || arguments.has("-R"))
                return recursive_deletion;
        }
    }
    // 7. Hidden or inline execution: PowerShell's switches, and a shell running a download or
    // decoded text substituted into its script.
    if (is_one_of(name, {"powershell", "pwsh"})) {
        for (std::size_t at = 0; at < run.args.size(); ++at) {
            const std::string_view arg = run.args[at];
            if (contains(arg, "-enc") || contains(arg, "encodedcommand") || contains(arg, "-command") ||
                contains(arg, "-windowstyle") || contains(arg, "hidden") || contains(arg, "iex") ||
                contains(arg, "invoke-expression") || (arg == "-c" && at + 1 < run.args.size()))
                return inline_execution;
        }
    }
    if ((is_shell(name) || is_one_of(name, {"source", "."})) &&
        std::ranges::any_of(run.args, [](std::string_view arg) { return substitutes_download(arg); }))
        return piped_execution;
    return std::nullopt;
}

std::optional<std::string_view> Classifier::script(std::string_view text, int nesting, bool moved)
{
    const auto parsed = parse_shell_script(text, nesting);
    if (parsed.too_deep)
        return too_deep;
    const auto& shell_commands = parsed.commands;

    std::vector<Command> commands;
    commands.reserve(shell_commands.size());
    for (std::size_t index = 0; index < shell_commands.size(); ++index) {
        const auto& shell_command = shell_commands[index];
        Command command{&shell_command, shell_command.words, {}};
        if (!command.written.empty() && is_expansion(command.written.front())) {
            const auto name = parameter_of(command.written.front());
            if (const auto value = name ? known_value(parsed, text, *name, index) : std::nullopt) {
                auto words = split_value(*value);
                words.insert(words.end(), command.written.begin() + 1, command.written.end());
                command.written = std::move(words);
            } else {
                command.unknown_name = true;
            }
        }
        for (const auto& word : command.written)
            command.lowered.push_back(unicode_lower(word));
        if (!command.lowered.empty() && is_one_of(program_name(command.lowered.front()), {"cd", "pushd", "popd"}))
            moved = true;
        commands.push_back(std::move(command));
    }
    std::vector<bool> piped_onward(commands.size(), false);
    for (const auto& command : commands)
        if (command.shell->reads_from)
            piped_onward[*command.shell->reads_from] = true;

    const auto unwrapped = [&](const Command& command) {
        Unwrapped out;
        unwrap(command.lowered, command.written, 0, Position::Command, out, nesting);
        return out;
    };
    const auto downloads_or_decodes = [&](const Command& command) {
        return std::ranges::any_of(unwrapped(command).runs, [](const Invocation& run) {
            return is_one_of(run.name, {"curl", "wget"}) ||
                   (run.name == "base64" && std::ranges::any_of(run.args, [](std::string_view arg) {
                        return arg == "--decode" || (arg.starts_with("-") && !arg.starts_with("--") && contains(arg, "d"));
                    }));
        });
    };

    for (std::size_t index = 0; index < commands.size(); ++index) {
        const auto& command = commands[index];
        const auto& shell_command = *command.shell;
        if (command.unknown_name)
            return expanded_command;
        auto out = unwrapped(command);
        if (out.too_deep)
            return too_deep;
        for (const auto& run : out.runs) {
            // A wrapped command word (sudo $X …) is no better known.
            if (is_expansion(run.name))
                return expanded_command;
            if (auto category = built_in(run, moved))
                return category;
            if (!run.reads_script)
                continue;
            // A shell reading its script from its input: a download or decoded text piped in is
            // refused as it is; text it is given is read as the script it is.
            for (auto from = shell_command.reads_from; from; from = commands[*from].shell->reads_from)
                if (downloads_or_decodes(commands[*from]))
                    return piped_execution;
            if (const auto from = shell_command.reads_from) {
                const auto& source = commands[*from];
                const auto source_name = source.lowered.empty() ? std::string_view() : program_name(source.lowered.front());
                if (is_one_of(source_name, {"echo", "printf"}))
                    out.scripts.push_back(joined(Words(source.shell->words).subspan(1)));
            }
            for (const auto& redirect : shell_command.redirects) {
                if (redirect.here_document)
                    out.scripts.push_back(parsed.here_documents[*redirect.here_document]);
                else if (redirect.op == "<<<")
                    out.scripts.push_back(redirect.target);
            }
        }
        for (const auto& redirect : shell_command.redirects)
            if (is_one_of(redirect.op, {">", ">>", ">|", "&>", "&>>", "<>", ">&"}) && is_block_device(redirect.target))
                return formatting;
        // A function that runs itself in a pipe or in the background doubles its processes each time.
        if (!shell_command.function.empty() && !command.lowered.empty() &&
            command.lowered.front() == unicode_lower(shell_command.function) &&
            (shell_command.background || shell_command.reads_from || piped_onward[index]))
            return fork_bomb;
        for (const auto& text : out.scripts)
            if (auto category = script(text, nesting + 1, moved))
                return category;
    }
    return std::nullopt;
}

// The pieces of the lower-cased line between ";", "&", "|" and line ends, which the deny list is
// matched against.
std::vector<std::string_view> segments_of(std::string_view line)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= line.size(); ++at) {
        const bool end = at == line.size();
        const char c = end ? '\0' : line[at];
        if (!end && c != '&' && c != '|' && c != ';' && c != '\n' && c != '\r')
            continue;
        if (auto piece = trim(line.substr(start, at - start)); !piece.empty())
            segments.push_back(piece);
        start = at + 1;
    }
    return segments;
}

std::vector<std::string> deny_entries(std::string_view deny_words)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= deny_words.size(); ++at) {
        const bool end = at == deny_words.size();
        const char c = end ? '\0' : deny_words[at];
        if (!end && c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != ',' && c != ';')
            continue;
        if (auto piece = trim(deny_words.substr(start, at - start)); !piece.empty())
            entries.push_back(unicode_lower(piece));
        start = at + 1;
    }
    return entries;
}

}  // namespace

std::optional<std::string> classify_dangerous_command(std::string_view command, std::string_view deny_words,
                                                      const fs::path& workdir)
{
    Classifier classifier(workdir.empty() ? fs::path() : workdir.lexically_normal(), platform::home_dir());
    if (auto category = classifier.script(command, 0, false))
        return std::string(*category);

    const auto entries = deny_entries(deny_words);
    const auto lowered = unicode_lower(command);
    for (const auto segment : segments_of(lowered))
        for (const auto& entry : entries)
            if (contains(segment, entry)) {
                std::string list;
                for (const auto& each : entries)
                    list += (list.empty() ? "" : "/") + each;
                return fmt::format("命中用户禁用命令名单（{}）", list);
            }
    return std::nullopt;
}

}  // namespace orvane::harness
