#include "harness/permissions/command_classifier.h"

#include "harness/permissions/command_options.h"
#include "harness/permissions/command_wrappers.h"
#include "harness/permissions/command_writes.h"
#include "harness/permissions/path_sandbox.h"
#include "harness/permissions/shell_syntax.h"
#include "harness/unicode_case.h"
#include "platform/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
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
constexpr std::string_view unknown_script = "交给 shell 的脚本来自命令输出，无法检查";
constexpr std::string_view written_program = "运行本行写出的文件，无法检查";
constexpr std::string_view unknown_argument = "参数来自替换、本行设置的变量或文件名模式，无法检查";
constexpr std::string_view startup_file = "写入登录或启动时运行的文件，无法检查";
constexpr std::string_view outside_write = "写入工作目录之外的文件，无法检查";
constexpr std::string_view too_long = "命令过长，无法检查";
constexpr std::string_view unknown_processes = "结束的进程来自命令输出或文件的使用者，无法检查";

// A change of folder leads the line to at most this many folders before it is not followed.
constexpr std::size_t max_folders = 16;

using Flags = std::span<const char>;

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank_char(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank_char(text.back()))
        text.remove_suffix(1);
    return text;
}

// A number as kill, pkill and the shells read a process or signal number: blanks around it, a
// sign, any number of leading zeros ("-01" and "-00001" are -1), or hexadecimal after "0x"
// ("-0x1"). None for anything else, and for a number too large to be a process. Read as decimal,
// a leading-zero number has the value it has in octal whenever it is 0 or 1, the ones that count.
std::optional<long long> read_number(std::string_view text)
{
    text = trim_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // procps's kill reads with strtol's base 0: "0x1" is hexadecimal, a leading 0 octal.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
        if (!std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return std::nullopt;
    } else if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

bool is_block_device(std::string_view written)
{
    const auto path = fs::path(written).lexically_normal().generic_string();
    if (!path.starts_with("/dev/"))
        return false;
    const std::string_view device = std::string_view(path).substr(5);
    for (const std::string_view disk : {"sd", "hd", "vd", "xvd", "nvme", "mmcblk", "disk/", "mapper/", "md", "dm-",
                                        "loop", "sr", "nbd"})
        if (device.starts_with(disk))
            return true;
    return false;
}

// The file whose writing crashes or reboots the machine.
bool is_sysrq_trigger(std::string_view written)
{
    return fs::path(written).lexically_normal().generic_string() == "/proc/sysrq-trigger";
}

// Files whose truncation loses nothing: the null device, the standard streams, descriptors.
bool is_stream_device(std::string_view written)
{
    const auto path = fs::path(written).lexically_normal().generic_string();
    return is_one_of(path, {"/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty", "/dev/zero", "/dev/full"}) ||
           path.starts_with("/dev/fd/") || path.starts_with("/dev/pts/") || path.starts_with("/proc/self/fd/");
}

// A substitution that stands for the folder the shell is in, as $PWD does.
bool is_current_folder(std::string_view written)
{
    return written == "$(pwd)" || written == "`pwd`";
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

// Whether a chmod mode opens files to everyone (as 777 does) or shuts the owner out (as 000 does);
// a mode that cannot be read counts as either.
bool is_sweeping_mode(std::string_view mode)
{
    if (!mode.empty() && std::ranges::all_of(mode, [](char c) { return c >= '0' && c <= '7'; })) {
        unsigned value = 0;
        for (const char c : mode)
            value = value * 8 + unsigned(c - '0');
        return (value & 0777) == 0777 || (value & 0777) == 0 || (value & 0002) != 0;
    }
    std::size_t start = 0;
    while (start <= mode.size()) {
        const auto end = std::min(mode.find(',', start), mode.size());
        const auto clause = mode.substr(start, end - start);
        std::size_t at = 0;
        std::string_view who;
        while (at < clause.size() && std::string_view("ugoa").find(clause[at]) != std::string_view::npos)
            ++at;
        who = clause.substr(0, at);
        if (at >= clause.size())
            return true;  // no operator: not a mode
        while (at < clause.size()) {
            const char op = clause[at++];
            if (op != '+' && op != '-' && op != '=')
                return true;
            std::size_t perms_end = at;
            while (perms_end < clause.size() && std::string_view("rwxXstugo").find(clause[perms_end]) != std::string_view::npos)
                ++perms_end;
            const auto perms = clause.substr(at, perms_end - at);
            at = perms_end;
            const bool others = who.empty() || who.find_first_of("oa") != std::string_view::npos;
            const bool owner = who.empty() || who.find_first_of("ua") != std::string_view::npos;
            if (others && op != '-' && perms.find('w') != std::string_view::npos)
                return true;
            if (owner && ((op == '=' && perms.find('r') == std::string_view::npos) ||
                          (op == '-' && perms.find('r') != std::string_view::npos)))
                return true;
        }
        start = end + 1;
    }
    return false;
}

// A download, or text decoded to run, starting a substitution in `word`: "$(curl …)", "<(wget …)".
bool substitutes_download(std::string_view word)
{
    if (word.contains("base64 -d") || word.contains("base64 --decode"))
        return true;
    for (std::size_t at = 0; at < word.size(); ++at) {
        std::size_t start;
        if (word[at] == '`')
            start = at + 1;
        else if ((word[at] == '$' || word[at] == '<') && at + 1 < word.size() && word[at + 1] == '(')
            start = at + 2;
        else
            continue;
        while (start < word.size() && is_blank_char(word[start]))
            ++start;
        const auto rest = word.substr(start);
        for (const std::string_view program : {"curl", "wget"})
            if (rest.starts_with(program) && (rest.size() == program.size() || is_blank_char(rest[program.size()])))
                return true;
    }
    return false;
}

// The words a known value stands for: split at blanks, as an unquoted expansion is (a quoted one
// is not, which this reads as more words than there are).
std::vector<std::string> split_value(std::string_view value)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= value.size(); ++at) {
        if (at < value.size() && !is_blank_char(value[at]))
            continue;
        if (at > start)
            words.emplace_back(value.substr(start, at - start));
        start = at + 1;
    }
    return words;
}

// "X" of a parameter expansion written "$X" or "${X}".
std::optional<std::string_view> plain_parameter(std::string_view written)
{
    std::string_view name;
    if (written.starts_with("${") && written.ends_with('}'))
        name = written.substr(2, written.size() - 3);
    else if (written.starts_with('$'))
        name = written.substr(1);
    if (!is_shell_name(name))
        return std::nullopt;
    return name;
}

// The name of the parameter an expansion reads ("${X:-y}" reads X), or none for $( ), ` `, $(( )).
std::optional<std::string_view> parameter_read(std::string_view written)
{
    if (!written.starts_with('$') || written.starts_with("$(") || written.size() < 2)
        return std::nullopt;
    std::string_view rest = written.substr(written[1] == '{' ? 2 : 1);
    if (!rest.empty() && rest.front() == '#' && rest.size() > 1 && rest[1] != '}')
        rest.remove_prefix(1);  // ${#X}
    std::size_t end = 0;
    if (!rest.empty() && !is_shell_name_char(rest.front()))
        end = 1;  // $@, $1, $?
    else if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')
        end = 1;
    else
        while (end < rest.size() && is_shell_name_char(rest[end]))
            ++end;
    return rest.substr(0, end);
}

// The words of the line's programs that are the command word or NAME=VALUE of the shell's own
// variables, which only the line gives a value.
class KnownValues {
public:
    KnownValues(std::string_view text, const ShellScript& parsed)
    {
        for (std::size_t at = 0; at < text.size();) {
            if (!is_shell_name_char(text[at]) || (at > 0 && is_shell_name_char(text[at - 1])) ||
                (text[at] >= '0' && text[at] <= '9')) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < text.size() && is_shell_name_char(text[end]))
                ++end;
            const auto name = text.substr(at, end - at);
            const bool plain = (at >= 1 && text[at - 1] == '$') ||
                               (at >= 2 && text.substr(at - 2, 2) == "${" && end < text.size() && text[end] == '}');
            auto& entry = m_names[name];
            (plain ? entry.plain : entry.other)++;
            at = end;
        }
        m_ifs = m_names.contains("IFS");
        for (const auto& assignment : parsed.assignments) {
            auto& entry = m_names[assignment.name];
            ++entry.assignments;
            if (!assignment.literal || (entry.value && *entry.value != assignment.value))
                entry.mixed = true;
            entry.value = assignment.value;
            if (assignment.alone)
                entry.first_alone = std::min(entry.first_alone, assignment.command);
        }
    }

    // The value the line surely gives `name` before its command of index `index` runs: every
    // assignment of the line to it is literal with that one value, one of them stands alone before
    // the command, and the name appears nowhere else than in those assignments and in plain uses
    // ("$name", "${name}"), since `read`, `for`, `export`, `${name:=…}` and the like set it too. With
    // IFS named anywhere, no value splits as read here.
    std::optional<std::string> value(std::string_view name, std::size_t index) const
    {
        const auto found = m_names.find(name);
        if (m_ifs || found == m_names.end())
            return std::nullopt;
        const auto& entry = found->second;
        if (entry.assignments == 0 || entry.mixed || entry.first_alone > index || entry.other != entry.assignments)
            return std::nullopt;
        return entry.value;
    }

    // Whether the line may give `name` a value: it names it other than in a plain use.
    bool assigned(std::string_view name) const
    {
        const auto found = m_names.find(name);
        return found != m_names.end() && found->second.other > 0;
    }

private:
    struct Entry {
        std::size_t plain = 0;
        std::size_t other = 0;
        std::size_t assignments = 0;
        bool mixed = false;
        std::optional<std::string> value;
        std::size_t first_alone = std::size_t(-1);
    };
    std::unordered_map<std::string_view, Entry> m_names;
    bool m_ifs = false;
};

// One command of a script with its words resolved and lower-cased, which the tables compare.
struct Command {
    const ShellCommand* shell = nullptr;
    std::size_t index = 0;  // in the script's commands
    std::vector<std::string> written;
    std::vector<std::string> lowered;
    std::vector<const ShellWord*> source;  // the parsed word, none for a word a known value gave
    std::vector<char> known;               // the word stands for exactly its text
};

// The folders a command may run in, as the line's changes of folder before it lead: the working
// folder ("."), folders relative to it, absolute ones. Each one the shell may be in counts, since
// a cd may fail, run in a subshell or not run at all; the line starts in the working folder with
// OLDPWD the same (as run_command starts it).
struct Place {
    std::vector<fs::path> folders{fs::path(".")};  // lexically normal
    bool unknown = false;  // a change of folder not followed here: a relative path leads anywhere
    // The line gives these variables values itself (or names them where it may): a path that
    // begins with one leads where the line chooses.
    bool home_set = false;
    bool pwd_set = false;
    bool oldpwd_set = false;
    // The values the line gives its variables, of the reading this place belongs to; none before
    // the reading has followed its folders (nothing counts as given then).
    const KnownValues* values = nullptr;
};
using PlacePtr = std::shared_ptr<const Place>;

// Where a path the line names leads, from each folder its command may run in.
struct Located {
    std::vector<fs::path> paths;  // lexically normal; relative ones are relative to the working folder
    bool below = false;    // the shell fills in the rest (an expansion or a pattern): the file is in or below these
    bool expands = false;  // what the shell fills in is an expansion, not file names a pattern matches
    bool unknown = false;  // it begins at a folder not known here
};

// How a program came to run: as the command, or handed its arguments by another program
// (xargs, find -exec), which makes even a plain rm a mass deletion.
enum class Position { Command, Handed };

struct Invocation {
    std::string_view name;  // lower-cased, folders and ".exe" off
    Words args;             // lower-cased, up to the command it runs, if any
    Words written;          // the same as written, for paths and case-sensitive options
    Flags known;
    Position position;
    Words handed_to;  // where a handing program applies the command (find's starting points), if known
    bool handed_unknown = false;  // the handing program's targets are not known (xargs)
    const Place* place = nullptr;  // where it runs
};

// Which readings record what they find, and whose asking counts.
struct Mode {
    bool asks = true;    // code it cannot check asks
    bool record = true;  // programs go into the review's list
};

// Whether the processes a command ends are not known from the line: kill handed its process
// numbers (xargs kill, find -exec kill), fuser -k (whatever uses a file or a mount).
bool ends_unknown_processes(const Invocation& run)
{
    if (run.name == "kill" && run.position == Position::Handed)
        return true;
    if (run.name != "fuser")
        return false;
    return std::ranges::any_of(run.args, [](std::string_view arg) {
        return arg == "--kill" || (arg.starts_with('-') && !arg.starts_with("--") && arg.contains('k'));
    });
}

class Classifier {
public:
    Classifier(fs::path workdir, fs::path home)
        : m_workdir(std::move(workdir)), m_home(home.empty() ? home : home.lexically_normal())
    {
    }

    // `text`, run by a shell of `grammar`, `nesting` deep, from `place`; `top` for the line itself.
    void script(std::string_view text, ScriptGrammar grammar, int nesting, const Place& place, Mode mode,
                bool top = false);

    CommandReview take() { return std::move(m_review); }
    bool refused() const { return m_review.verdict == CommandVerdict::Refuse; }

private:
    struct Reading {
        std::string_view text;
        const ShellScript* parsed = nullptr;
        ShellDialect dialect = ShellDialect::Dash;  // the grammar this reading follows
        ScriptGrammar grammar;  // the shell's own, for eval, trap and "."
        int nesting = 0;
        Mode mode;
        std::optional<KnownValues> values;
        std::vector<Command> commands;
        std::vector<PlacePtr> places;  // where each command runs
        PlacePtr last_place;          // where the line may be when it ends (for traps and functions)
        std::vector<char> downloads;  // the command, or one piping into it, downloads or decodes
        std::vector<char> piped_onward;  // the command's output goes into a pipe
        std::set<std::string> written_files;
        bool written_unknown = false;  // a file written whose name only the shell knows
        std::vector<std::string> run_files;  // programs and script files named by a path
        bool run_unknown = false;            // a script file run whose name only the shell knows
        bool path_set = false;               // PATH is given a value: names find other programs
        std::size_t link_commands = 0;       // commands that make links
        bool links_before = false;           // readings before this one make links
    };

    void reading(std::string_view text, ShellDialect dialect, ScriptGrammar grammar, int nesting, const Place& place,
                 Mode mode);
    void follow_folders(Reading& r, const Place& start) const;
    PlacePtr moved(const Reading& r, const Command& c, std::size_t at, const PlacePtr& from) const;
    Command resolve(Reading& r, std::size_t index) const;
    std::optional<std::string> known_text(const Reading& r, const ShellWord& word, std::size_t index) const;
    void command(Reading& r, std::size_t index);
    std::optional<ProgramUse> builtin_use(const Reading& r, std::string_view name, Words written, std::size_t at) const;
    void nested(Reading& r, const Command& c, const NestedScript& nested_script);
    std::optional<std::string> code_of(const Reading& r, const ShellWord& word, std::size_t index);
    void standard_input(Reading& r, const Command& c, ScriptGrammar grammar);
    void environment(Reading& r, std::string_view name, std::string_view value, bool literal, const Place& place);
    void redirects(Reading& r, const Command& c);
    void note_written(Reading& r, const Invocation& run);
    void written_file(const Reading& r, std::string_view written, const Place& place);
    void overwritten(const Reading& r, std::string_view written, const Place& place,
                     const ShellWord* source = nullptr, std::size_t index = 0);
    bool made_up_folder(const Reading& r, const ShellWord& word, std::size_t index) const;
    void outside_writes(const Reading& r, const Command& c, const Invocation& run, std::size_t first);
    void made_up_arguments(const Reading& r, const Command& c, const Invocation& run, std::size_t first);
    bool chosen(const Reading& r, std::string_view written, std::size_t index) const;
    bool chosen_by_line(const Reading& r, const ShellWord& word, std::size_t index) const;
    bool may_be_option(const Reading& r, const ShellWord& word, std::size_t index) const;
    bool may_be_device(const Reading& r, const ShellWord& word, std::size_t index) const;
    std::vector<std::string> file_keys(std::string_view written, const Place& place) const;

    std::optional<std::string_view> name_rows(const Invocation& run) const;
    std::optional<std::string_view> built_in(const Invocation& run) const;
    std::optional<std::string_view> recursive_change(const Invocation& run) const;

    fs::path expanded(std::string_view written) const;
    Located locate(std::string_view written, const Place& place) const;
    bool inside(const fs::path& located) const;
    bool outside_workdir(std::string_view written, const Place& place) const;
    bool is_home_or_root(std::string_view written) const;
    bool handed_outside(const Invocation& run) const;
    bool deletes_chosen_files(const Invocation& run) const;
    bool may_exist(const Reading& r, const Located& located) const;
    bool outside_or_handed(const Invocation& run, std::string_view target) const;

    void refuse(std::string_view category)
    {
        if (refused())
            return;
        m_review.verdict = CommandVerdict::Refuse;
        m_review.reason = std::string(category);
    }
    void ask(std::string_view reason)
    {
        if (m_review.verdict != CommandVerdict::Run)
            return;
        m_review.verdict = CommandVerdict::Ask;
        m_review.reason = std::string(reason);
    }

    fs::path m_workdir;  // lexically normal; empty when not known
    fs::path m_home;     // lexically normal
    CommandReview m_review;
    bool m_links_made = false;  // the line may make links: no name inside the folder is sure to stay in
    bool m_only_own_link = false;  // the links made are the one the command being judged makes
    mutable std::optional<fs::path> m_resolved_workdir;       // the working folder with links followed
    mutable std::unordered_map<std::string, bool> m_inside;   // paths resolved so far: inside or not
};

fs::path Classifier::expanded(std::string_view written) const
{
    for (const std::string_view home : {"~", "$HOME", "${HOME}"})
        if (written == home || (written.starts_with(home) && written.substr(home.size()).starts_with('/')))
            return (m_home / fs::path(written.substr(std::min(written.size(), home.size() + 1)))).lexically_normal();
    return fs::path(written).lexically_normal();
}

// Whether the shell may fill in any path at all where `rest` expands: a variable the line never
// gives a value (one inherited, or unset: the program's own environment may hold it, and it may
// begin at the root or climb with ".."), IFS, or a parameter only the shell knows ($!, $0, the
// positional ones, $@, $*). The variables the line sets (a loop's, a read's) and the numbers $$,
// $?, $# and $- leave the path where it begins, with a rest the shell fills in.
bool unresolved_expansion(std::string_view rest, const Place& place)
{
    for (auto at = rest.find('$'); at != std::string_view::npos; at = rest.find('$', at + 1)) {
        const auto name = parameter_read(rest.substr(at));
        if (!name || name->empty())
            continue;
        if (!is_shell_name(*name)) {
            if (!is_one_of(*name, {"$", "?", "#", "-"}))
                return true;
            continue;
        }
        if (*name == "IFS" || !place.values || !place.values->assigned(*name))
            return true;
    }
    return false;
}

Located Classifier::locate(std::string_view written, const Place& place) const
{
    Located located;
    std::string_view rest = written;
    // A head the shell puts a folder in place of, alone or before a "/".
    const auto head = [&](std::initializer_list<std::string_view> spellings) {
        for (const auto spelling : spellings)
            if (rest.starts_with(spelling) && (rest.size() == spelling.size() || rest[spelling.size()] == '/')) {
                rest.remove_prefix(spelling.size());
                return true;
            }
        return false;
    };
    std::vector<fs::path> bases;
    if (head({"~", "$HOME", "${HOME}"})) {
        if (place.home_set || m_home.empty()) {
            located.unknown = true;
            return located;
        }
        bases = {m_home};
    } else if (rest.starts_with('~')) {
        located.unknown = true;  // ~user: another account's home
        return located;
    } else if (const bool pwd = head({"$PWD", "${PWD}", "$(pwd)", "`pwd`"}); pwd || head({"$OLDPWD", "${OLDPWD}"})) {
        // OLDPWD is the working folder or a folder the line was in before: one of the same.
        if (place.unknown || (pwd ? place.pwd_set : place.oldpwd_set)) {
            located.unknown = true;
            return located;
        }
        bases = place.folders;
    } else if (rest.starts_with('/')) {
        bases = {fs::path("/")};
    } else {
        if (place.unknown) {
            located.unknown = true;
            return located;
        }
        bases = place.folders;
    }
    if (unresolved_expansion(rest, place)) {
        located.unknown = true;
        return located;
    }
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    // What the shell takes as written: up to the first expansion, substitution or pattern.
    if (const auto cut = rest.find_first_of("$`*?["); cut != std::string_view::npos) {
        located.below = true;
        located.expands = rest[cut] == '$' || rest[cut] == '`';
        // A ".." after it climbs out of the folder before it, and so may a pattern ".*/" that
        // dash lets match "..".
        for (std::size_t start = rest.rfind('/', cut) + 1; start <= rest.size();) {
            const auto end = std::min(rest.find('/', start), rest.size());
            const auto part = rest.substr(start, end - start);
            if (part == ".." || (end < rest.size() && part.size() > 1 && part[0] == '.' &&
                                 std::string_view("*?[").contains(part[1]))) {
                located.unknown = true;
                return located;
            }
            start = end + 1;
        }
        const auto slash = rest.rfind('/', cut);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    }
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    for (const auto& base : bases)
        located.paths.push_back(rest.empty() ? base : (base / fs::path(rest)).lexically_normal());
    return located;
}

// Links followed, as the path sandbox follows them: a link inside that leads out is outside.
bool Classifier::inside(const fs::path& located) const
{
    fs::path path = located;
    if (path.is_relative()) {
        if (!path.empty() && *path.begin() == "..")
            return false;
        if (m_workdir.empty())
            return true;
        path = (m_workdir / path).lexically_normal();
    } else if (m_workdir.empty()) {
        return false;
    }
    const auto relative = path.lexically_relative(m_workdir);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    if (m_links_made && !m_only_own_link)
        return false;
    // A long line names many files, often the same: each is resolved once, the folder once.
    if (!m_resolved_workdir) {
        const auto resolved = canonicalize_lenient(m_workdir.is_relative() ? fs::absolute(m_workdir) : m_workdir);
        m_resolved_workdir = resolved ? *resolved : fs::path();
    }
    if (const auto known = m_inside.find(path.native()); known != m_inside.end())
        return known->second;
    bool result = false;
    std::error_code error;
    // Below a folder that stays inside, a name that is no link stays inside too: one look.
    if (const auto parent = path.parent_path();
        parent != path && inside(parent) &&
        !fs::is_symlink(fs::symlink_status(path, error))) {
        result = true;
    } else {
        const auto resolved = canonicalize_lenient(path.is_relative() ? fs::absolute(path) : path);
        result = resolved && !m_resolved_workdir->empty() && lies_inside(*m_resolved_workdir, *resolved);
    }
    m_inside.emplace(path.native(), result);
    return result;
}

// A path that is not shown to lie in the working folder: outside it, somewhere a change of folder
// leads that is not followed, or made of parameters and substitutions that only the shell fills in.
bool Classifier::outside_workdir(std::string_view written, const Place& place) const
{
    const auto located = locate(written, place);
    return located.unknown || located.expands ||
           std::ranges::any_of(located.paths, [&](const fs::path& path) { return !inside(path); });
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

// Whether the files a handing program gives (find's starting points) may lie outside the working
// folder, or are not known (xargs).
bool Classifier::handed_outside(const Invocation& run) const
{
    if (run.handed_unknown)
        return true;
    if (run.handed_to.empty())
        return outside_workdir(".", *run.place);
    return std::ranges::any_of(run.handed_to, [&](std::string_view root) {
        return is_home_or_root(root) || outside_workdir(root, *run.place);
    });
}

// Whether `target` lies outside the working folder; "{}" of a handed command stands for what it is handed.
bool Classifier::outside_or_handed(const Invocation& run, std::string_view target) const
{
    if (run.position == Position::Handed && target.contains("{}"))
        return handed_outside(run);
    return outside_workdir(target, *run.place);
}

// The keys a file is compared by, one for each folder it may lie in: its path made absolute
// against the working folder, or below "/.relative" when that folder, or the one the line moved
// to, is not known. None when only the shell knows the name.
std::vector<std::string> Classifier::file_keys(std::string_view written, const Place& place) const
{
    std::vector<std::string> keys;
    const auto add = [&](const fs::path& path) {
        auto key = path.generic_string();
        while (key.size() > 1 && key.ends_with('/'))
            key.pop_back();
        if (std::ranges::find(keys, key) == keys.end())
            keys.push_back(std::move(key));
    };
    auto located = locate(written, place);
    if (located.unknown && place.unknown && !written.starts_with('/') && !written.starts_with('~') &&
        !written.starts_with('$')) {
        // A relative name after a change of folder not followed: the name as it stands, and the
        // folders that are known.
        add(fs::path("/.relative") / fs::path(written).lexically_normal());
        Place known = place;
        known.unknown = false;
        located = locate(written, known);
    }
    if (located.unknown || located.below)
        return keys;
    for (const auto& path : located.paths)
        add(path.is_relative() ? ((m_workdir.empty() ? fs::path("/.relative") : m_workdir) / path).lexically_normal()
                               : path);
    return keys;
}

// The files whose text a login, a shell's start or the session runs later, or that let others in:
// `key` as `file_key` makes it, `relative` when only the name after a change of folder is known.
bool is_startup_file(std::string_view key, const fs::path& home, bool relative)
{
    static constexpr std::array<std::string_view, 23> in_home = {
        ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv", ".zprofile",
        ".zlogin", ".zlogout", ".xprofile", ".xsession", ".xsessionrc", ".xinitrc", ".pam_environment", ".gitconfig",
        ".ssh/rc", ".ssh/authorized_keys", ".ssh/authorized_keys2", ".ssh/config", ".config/git/config",
        ".config/fish/config.fish", ".inputrc"};
    static constexpr std::array<std::string_view, 6> home_folders = {
        ".config/autostart/", ".config/systemd/", ".config/environment.d/", ".local/share/systemd/",
        ".config/fish/conf.d/", ".bashrc.d/"};
    static constexpr std::array<std::string_view, 11> system = {
        "/etc/profile", "/etc/profile.d/", "/etc/bash.bashrc", "/etc/environment", "/etc/ld.so.preload",
        "/etc/rc.local", "/etc/cron", "/var/spool/cron/", "/etc/systemd/", "/etc/xdg/autostart/", "/etc/init.d/"};
    std::string_view rest;
    if (relative) {
        rest = key;
    } else {
        for (const auto prefix : system)
            if (key.starts_with(prefix))
                return true;
        const auto home_text = home.generic_string();
        if (home_text.empty() || !key.starts_with(home_text) || key.size() <= home_text.size() ||
            key[home_text.size()] != '/')
            return false;
        rest = key.substr(home_text.size() + 1);
    }
    return std::ranges::find(in_home, rest) != in_home.end() ||
           std::ranges::any_of(home_folders, [&](std::string_view folder) { return rest.starts_with(folder); });
}

// Whether `key` is `folder` or lies below it.
bool within(std::string_view key, std::string_view folder)
{
    return key.starts_with(folder) && (key.size() == folder.size() || key[folder.size()] == '/');
}

// The files that hold the machine's accounts, who may act as root, and how one logs in (PAM, ssh).
bool is_account_file(std::string_view key)
{
    return is_one_of(key, {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow", "/etc/sudoers",
                           "/etc/subuid", "/etc/subgid", "/etc/pam.conf"}) ||
           key.starts_with("/etc/sudoers.d/") || within(key, "/etc/pam.d") || within(key, "/etc/security") ||
           within(key, "/etc/ssh");
}

// What deleting, truncating or writing over `key` (an absolute path) breaks: the accounts and the
// keys one logs in with, the boot, the system's programs.
std::optional<std::string_view> protected_category(std::string_view key, const fs::path& home)
{
    if (is_account_file(key) || (!home.empty() && within(key, (home / ".ssh").generic_string())))
        return accounts;
    if (within(key, "/boot"))
        return boot;
    for (const std::string_view folder : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/usr/bin",
                                          "/usr/sbin", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libexec"})
        if (within(key, folder))
            return deletion;
    return std::nullopt;
}

// Where cp, mv, ln or install puts what it is given: the -t folder, or the last operand.
std::optional<std::string> copy_target(Words written)
{
    const auto arguments = split_arguments(written, "tSm", {"--target-directory", "--suffix", "--mode", "--owner",
                                                            "--group", "--backup"});
    if (const auto target = arguments.value("-t", "--target-directory"))
        return std::string(*target);
    if (arguments.operands.size() >= 2)
        return std::string(arguments.operands.back());
    return std::nullopt;
}

// What the line writes to a file it names: the accounts' files refuse, the files a login or a
// shell's start runs are the user's to allow.
void Classifier::written_file(const Reading& r, std::string_view written, const Place& place)
{
    for (const auto& key : file_keys(written, place)) {
        if (is_account_file(key)) {
            refuse(accounts);
            return;
        }
        const bool relative = key.starts_with("/.relative/");
        if (r.mode.asks && is_startup_file(relative ? std::string_view(key).substr(11) : key, m_home, relative))
            ask(startup_file);
    }
}

// Whether the line makes up a folder of the path `word` names: what it chooses (a substitution,
// a part of a value, a variable it sets so) comes before a "/". "$(pwd)" is the folder it runs in.
bool Classifier::made_up_folder(const Reading& r, const ShellWord& word, std::size_t index) const
{
    const std::string_view text = word.text;
    return std::ranges::any_of(word.expansions, [&](const ShellExpansion& expansion) {
        const auto written = text.substr(expansion.at, expansion.size);
        if ((expansion.at == 0 || text[expansion.at - 1] == '=') && is_current_folder(written))
            return false;
        return text.find('/', expansion.at + expansion.size) != std::string_view::npos &&
               chosen(r, written, index);
    });
}

// A deletion, truncation or overwrite of `written` (the word `source` of the command of index
// `index`, when it is one): the accounts' and the system's files refuse; a file outside the
// working folder, or in a folder not known or made up by the line, is the user's to allow. A name
// the shell makes up whole or below a folder inside ("$f", "./$X") is not judged here.
void Classifier::overwritten(const Reading& r, std::string_view written, const Place& place,
                             const ShellWord* source, std::size_t index)
{
    if (is_stream_device(written))
        return;
    const auto located = locate(written, place);
    for (const auto& path : located.paths)
        if (const auto category = protected_category(
                (path.is_relative() && !m_workdir.empty() ? (m_workdir / path).lexically_normal() : path).generic_string(),
                m_home)) {
            refuse(*category);
            return;
        }
    if (r.mode.asks &&
        (located.unknown || (source && made_up_folder(r, *source, index)) ||
         std::ranges::any_of(located.paths, [&](const fs::path& path) { return !inside(path); })))
        ask(outside_write);
}

// The files the program deletes or writes over, by the line's names or below find's starting points.
void Classifier::outside_writes(const Reading& r, const Command& c, const Invocation& run, std::size_t first)
{
    // The link ln makes is where it writes, not a way out of the folder for its own target.
    m_only_own_link = is_one_of(run.name, {"ln", "link"}) && r.link_commands == 1 && !r.links_before;
    for (const auto& write : file_writes(run.name, run.written)) {
        if (write.kind == WriteKind::Appends)
            continue;
        if (run.position == Position::Handed && std::string_view(write.path).contains("{}")) {
            // What xargs reads is not known here; what find puts in lies below where it starts.
            if (run.handed_unknown)
                continue;
            if (run.handed_to.empty())
                overwritten(r, ".", *run.place);
            for (const auto& root : run.handed_to)
                overwritten(r, root, *run.place);
        } else {
            const auto word = write.word ? first + *write.word : c.source.size();
            overwritten(r, write.path, *run.place, word < c.source.size() ? c.source[word] : nullptr, c.index);
        }
        if (refused())
            break;
    }
    m_only_own_link = false;
}

// Whether the line itself may choose what the expansion `written` (in the command of index
// `index`) stands for: a substitution, a number it computes, what it was given ($1, $@), a
// default or a part of a value, or a variable it sets to a value not known here. A variable the
// line never sets comes from the program's own environment.
bool Classifier::chosen(const Reading& r, std::string_view written, std::size_t index) const
{
    if (written.starts_with("${#"))
        return false;  // a length
    const auto name = parameter_read(written);
    if (!name || name->empty())
        return true;  // $( ), ` `, $(( )), <( )
    if (!is_shell_name(*name))
        return !is_one_of(*name, {"$", "!", "?", "#", "-", "0"});
    if (!plain_parameter(written))
        return true;
    if (!r.values->assigned(*name))
        return false;
    // A value the line gives, but one that is a pattern again, for file names to fill in.
    const auto value = r.values->value(*name, index);
    return !value || value->find_first_of("*?[") != std::string::npos;
}

bool Classifier::chosen_by_line(const Reading& r, const ShellWord& word, std::size_t index) const
{
    if (word.pattern || (word.braces && r.dialect == ShellDialect::Bash))
        return true;
    return std::ranges::any_of(word.expansions, [&](const ShellExpansion& expansion) {
        return chosen(r, std::string_view(word.text).substr(expansion.at, expansion.size), index);
    });
}

// Whether the word may be an option of a program: it begins with what the line chooses (after
// variables of the environment, which may be empty), with a "-" whose letters are not all
// written, with a pattern that a file named like an option matches, or (in bash) a brace list.
bool Classifier::may_be_option(const Reading& r, const ShellWord& word, std::size_t index) const
{
    const std::string_view text = word.text;
    std::size_t at = 0;
    for (const auto& expansion : word.expansions) {
        if (expansion.at != at)
            break;
        if (at == 0 && is_current_folder(text.substr(expansion.at, expansion.size)))
            return false;  // a path from the root
        if (chosen(r, text.substr(expansion.at, expansion.size), index))
            return true;
        at = expansion.at + expansion.size;
    }
    if (at >= text.size())
        return false;
    const char first = text[at];
    if (first == '-') {
        // "--name=$X": the option is the one written, its value is not.
        const auto equals = text.find('=');
        const auto expansion = word.expansions.empty() ? text.size() : word.expansions.front().at;
        return !(at == 0 && text.starts_with("--") && equals < expansion) || word.pattern;
    }
    if (word.pattern && (first == '*' || first == '?' || first == '['))
        return !text.contains('/') && (!text.contains('.') || text.contains('='));
    return word.braces && r.dialect == ShellDialect::Bash && first == '{';
}

// Whether the word may name a disk or the SysRq trigger: what follows the last part the line
// chooses is empty or made of the characters of a device's name.
bool Classifier::may_be_device(const Reading& r, const ShellWord& word, std::size_t index) const
{
    const std::string_view text = word.text;
    std::optional<std::size_t> end;
    if (word.pattern || (word.braces && r.dialect == ShellDialect::Bash))
        end = text.find_last_of("*?]}") + 1;
    for (const auto& expansion : word.expansions)
        if (chosen(r, text.substr(expansion.at, expansion.size), index))
            end = std::max(end.value_or(0), expansion.at + expansion.size);
    if (!end)
        return false;
    return std::ranges::all_of(text.substr(std::min(*end, text.size())), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Arguments that the line makes up, where the program's row depends on what they are: an option
// (rm's -r, find's -delete), a subcommand, a signal or process, a disk. The user decides.
void Classifier::made_up_arguments(const Reading& r, const Command& c, const Invocation& run, std::size_t first)
{
    if (!r.mode.asks || std::ranges::all_of(run.known, [](char known) { return known != 0; }))
        return;
    const auto name = run.name;
    const auto source = [&](std::size_t arg) { return c.source[first + arg]; };
    const auto unknown = [&](std::size_t arg) { return !run.known[arg] && source(arg) != nullptr; };
    if (is_one_of(name, {"rm", "unlink", "find", "rsync", "chmod", "chown", "chgrp", "chattr", "tar", "gtar",
                         "bsdtar", "truncate", "zip", "7z", "7za", "crontab", "shred"})) {
        for (std::size_t arg = 0; arg < run.written.size(); ++arg) {
            if (run.known[arg] && run.written[arg] == "--" && name != "find")
                return;  // operands only from here
            if (unknown(arg) && may_be_option(r, *source(arg), c.index)) {
                ask(unknown_argument);
                return;
            }
        }
        return;
    }
    std::size_t from = 0;
    if (name == "git") {
        from = git_subcommand(run.written);
        if (from >= run.written.size())
            return;
        if (!unknown(from) &&
            !is_one_of(run.args[from], {"clean", "reset", "push", "checkout", "restore", "stash", "switch", "branch",
                                        "reflog", "gc", "prune", "worktree", "submodule", "rm", "update-ref",
                                        "filter-branch", "checkout-index", "read-tree"}))
            return;
    } else if (!is_one_of(name, {"kill", "pkill", "killall", "systemctl", "loginctl", "init", "telinit", "shutdown",
                                 "dd", "cp", "mv", "install", "ln", "tee"})) {
        return;
    }
    // The file written: dd's of=, tee's operands, the target of cp, mv, install and ln.
    std::vector<char> written(run.written.size(), 0);
    if (name == "dd" || name == "tee") {
        for (std::size_t arg = 0; arg < run.written.size(); ++arg)
            written[arg] = name == "tee" ? !run.written[arg].starts_with("-") : run.written[arg].starts_with("of=");
    } else if (is_one_of(name, {"cp", "mv", "install", "ln"})) {
        bool target_named = false;
        for (std::size_t arg = 0; arg < run.written.size(); ++arg) {
            const std::string_view word = run.written[arg];
            if (word == "-t" || word == "--target-directory") {
                if (arg + 1 < run.written.size())
                    written[arg + 1] = 1;
                target_named = true;
            } else if (word.starts_with("--target-directory=") || (word.starts_with("-t") && !word.starts_with("--"))) {
                written[arg] = 1;
                target_named = true;
            }
        }
        if (!target_named && !written.empty())
            written.back() = 1;
    }
    const bool paths = is_one_of(name, {"dd", "cp", "mv", "install", "ln", "tee"});
    for (std::size_t arg = from; arg < run.written.size(); ++arg) {
        if (!unknown(arg))
            continue;
        if (paths ? written[arg] && may_be_device(r, *source(arg), c.index) : chosen_by_line(r, *source(arg), c.index)) {
            ask(unknown_argument);
            return;
        }
    }
}

void Classifier::script(std::string_view text, ScriptGrammar grammar, int nesting, const Place& place, Mode mode,
                        bool top)
{
    if (refused())
        return;
    if (nesting > max_shell_nesting) {
        refuse(too_deep);
        return;
    }
    const Mode quiet{false, false};
    // The second reading of the same text finds the same links the first found: they are not
    // links another part of the line makes.
    const bool links_before = m_links_made;
    switch (grammar) {
    case ScriptGrammar::Dash:
        reading(text, ShellDialect::Dash, grammar, nesting, place, mode);
        // The line as bash would read it refuses too: a line meant for bash is no safer for
        // reading harmlessly in dash.
        if (top) {
            m_links_made = links_before;
            reading(text, ShellDialect::Bash, ScriptGrammar::Bash, nesting, place, quiet);
        }
        break;
    case ScriptGrammar::Bash:
        reading(text, ShellDialect::Bash, grammar, nesting, place, mode);
        break;
    case ScriptGrammar::Posix:
        reading(text, ShellDialect::Dash, grammar, nesting, place, mode);
        m_links_made = links_before;
        reading(text, ShellDialect::Bash, grammar, nesting, place, {mode.asks, false});
        break;
    case ScriptGrammar::Other:
        // A shell whose grammar is not read here (zsh, fish …).
        refuse(unchecked_shell);
        break;
    }
}

void Classifier::reading(std::string_view text, ShellDialect dialect, ScriptGrammar grammar, int nesting,
                         const Place& place, Mode mode)
{
    if (refused())
        return;
    const auto parsed = parse_shell_script(text, dialect, nesting);
    if (parsed.too_deep) {
        refuse(too_deep);
        return;
    }
    // This reading of bash is not bash itself: what it cannot follow cannot be checked.
    if (dialect == ShellDialect::Bash && (parsed.unsure || parsed.syntax_error) && mode.asks) {
        refuse(unchecked_shell);
        return;
    }

    Reading r;
    r.text = text;
    r.parsed = &parsed;
    r.dialect = dialect;
    r.grammar = grammar;
    r.nesting = nesting;
    r.mode = mode;
    r.values.emplace(text, parsed);
    r.commands.reserve(parsed.commands.size());
    for (std::size_t index = 0; index < parsed.commands.size(); ++index)
        r.commands.push_back(resolve(r, index));
    follow_folders(r, place);
    // A link the line makes may lead out of the working folder from a name inside it.
    r.links_before = m_links_made;
    for (const auto& command : r.commands)
        if (std::ranges::any_of(command.lowered, [](const std::string& word) {
                return is_one_of(program_name(word), {"ln", "link"}) || word.starts_with("--symbolic");
            })) {
            m_links_made = true;
            ++r.link_commands;
        }
    r.downloads.assign(parsed.commands.size(), 0);
    r.piped_onward.assign(parsed.commands.size(), 0);
    for (const auto& shell_command : parsed.commands)
        if (shell_command.reads_from)
            r.piped_onward[*shell_command.reads_from] = 1;

    for (const auto& assignment : parsed.assignments)
        environment(r, assignment.name, assignment.value, assignment.literal, *r.last_place);
    for (std::size_t index = 0; index < r.commands.size() && !refused(); ++index)
        command(r, index);
    if (refused())
        return;

    // A program or script file that the line itself writes (a redirection, cp, ln, tee …) is not
    // the file its name suggests; nor is a program found on a PATH the line sets, or a script
    // whose name only the shell knows (sh ./s*, sh "$f", find -exec sh {}), once it writes.
    if ((r.path_set || r.run_unknown) && (r.written_unknown || !r.written_files.empty())) {
        refuse(written_program);
        return;
    }
    for (const auto& file : r.run_files) {
        const bool system_program = std::string_view(file).starts_with("/usr/") ||
                                    std::string_view(file).starts_with("/bin/") ||
                                    std::string_view(file).starts_with("/sbin/");
        if (r.written_unknown && !system_program) {
            refuse(written_program);
            return;
        }
        for (fs::path path(file); !path.empty() && path != path.root_path(); path = path.parent_path())
            if (r.written_files.contains(path.generic_string())) {
                refuse(written_program);
                return;
            }
    }
}

// Where each command of the reading runs. From `start`, each cd, pushd or popd adds the folders it
// may lead to, and the folders before stay (the cd may fail, or run in a subshell); an eval that
// may change folder leads where this reading does not follow. A change of folder in a
// loop or a function may run again and again: then no folder is followed. A function's commands
// run later, wherever the line is by then.
void Classifier::follow_folders(Reading& r, const Place& start) const
{
    auto first = std::make_shared<Place>(start);
    first->home_set = first->home_set || r.values->assigned("HOME");
    first->pwd_set = first->pwd_set || r.values->assigned("PWD");
    first->oldpwd_set = first->oldpwd_set || r.values->assigned("OLDPWD");
    first->values = &*r.values;
    const auto lost = [](const PlacePtr& place) {
        if (place->unknown)
            return place;
        auto copy = std::make_shared<Place>(*place);
        copy->unknown = true;
        return PlacePtr(std::move(copy));
    };
    PlacePtr current = first;
    bool repeated = false;
    r.places.reserve(r.commands.size());
    for (const auto& c : r.commands) {
        r.places.push_back(current);
        if (c.lowered.empty() || !c.known.front())
            continue;
        // "command cd" and "builtin cd" change folder as well.
        std::size_t at = 0;
        while (at < c.lowered.size() && is_one_of(c.lowered[at], {"command", "builtin"}))
            for (++at; at < c.lowered.size() && c.lowered[at].starts_with("-");)
                ++at;
        if (at >= c.lowered.size())
            continue;
        const auto name = program_name(c.lowered[at]);
        if (is_one_of(name, {"cd", "pushd", "popd"})) {
            repeated = repeated || c.shell->looped || !c.shell->function.empty();
            current = moved(r, c, at, current);
        } else if (name == "eval" && std::any_of(c.lowered.begin() + std::ptrdiff_t(at) + 1, c.lowered.end(),
                                                 [](const std::string& word) {
                                                     return word.contains("cd") || word.contains("pushd") ||
                                                            word.contains("popd");
                                                 })) {
            current = lost(current);
        }
    }
    r.last_place = repeated ? lost(current) : current;
    for (std::size_t index = 0; index < r.commands.size(); ++index)
        if (repeated || !r.commands[index].shell->function.empty())
            r.places[index] = r.last_place;
}

// The place after the change of folder that the words of `c` from `at` (cd, pushd or popd) make.
PlacePtr Classifier::moved(const Reading& r, const Command& c, std::size_t at, const PlacePtr& from) const
{
    if (from->unknown)
        return from;
    const auto lost = [&] {
        auto to = std::make_shared<Place>(*from);
        to->unknown = true;
        return PlacePtr(std::move(to));
    };
    const auto name = program_name(c.lowered[at]);
    // popd, and pushd of a place on its stack, go back to a folder the line was in.
    if (name == "popd")
        return from;
    std::size_t operand = at + 1;
    bool physical = false;
    for (; operand < c.written.size(); ++operand) {
        const std::string_view word = c.written[operand];
        if (word == "--") {
            ++operand;
            break;
        }
        if (word.size() < 2 || word[0] != '-' || word.find_first_not_of("LPe@", 1) != std::string_view::npos)
            break;
        physical = physical || word.contains('P');
    }
    std::string target;
    if (operand >= c.written.size()) {
        if (name == "pushd")
            return from;
        if (from->home_set || m_home.empty())
            return lost();
        target = m_home.generic_string();
    } else if (operand + 1 < c.written.size()) {
        return lost();
    } else {
        target = c.written[operand];
        if (target == "-")
            return from->oldpwd_set ? lost() : from;  // OLDPWD: a folder the line was in
        if (name == "pushd" && (target.starts_with('+') || target.starts_with('-')))
            return from;
    }
    // -P leads where the links lead; a CDPATH the line sets may lead a plain name elsewhere.
    if (physical || (r.values->assigned("CDPATH") && !target.starts_with('/') && !target.starts_with('.')))
        return lost();
    const auto located = locate(target, *from);
    if (located.unknown || located.below)
        return lost();
    auto to = std::make_shared<Place>(*from);
    for (const auto& folder : located.paths)
        if (std::ranges::find(to->folders, folder) == to->folders.end())
            to->folders.push_back(folder);
    if (to->folders.size() > max_folders)
        to->unknown = true;
    return to;
}

std::optional<std::string> Classifier::known_text(const Reading& r, const ShellWord& word, std::size_t index) const
{
    if (word.literal())
        return word.text;
    if (word.pattern || word.braces || word.substitutes)
        return std::nullopt;
    std::string text;
    std::size_t done = 0;
    for (const auto& expansion : word.expansions) {
        const std::string_view written = std::string_view(word.text).substr(expansion.at, expansion.size);
        const auto name = plain_parameter(written);
        const auto value = name ? r.values->value(*name, index) : std::nullopt;
        if (!value || value->find_first_of(" \t\n*?[") != std::string::npos)
            return std::nullopt;
        text += std::string_view(word.text).substr(done, expansion.at - done);
        text += *value;
        done = expansion.at + expansion.size;
    }
    return text + word.text.substr(done);
}

Command Classifier::resolve(Reading& r, std::size_t index) const
{
    const auto& shell_command = r.parsed->commands[index];
    Command command;
    command.shell = &shell_command;
    command.index = index;
    for (const auto& word : shell_command.words) {
        if (!word.literal() && !word.pattern && !word.braces && word.expansions.size() == 1 &&
            word.expansions[0].size == word.text.size()) {
            // A word that is one parameter the line surely gave a value stands for that value:
            // split into words unquoted, and as a command word also quoted, where more words
            // than there are only make the reading stricter.
            // A value with a pattern in it is a pattern again once expanded unquoted.
            if (const auto name = plain_parameter(word.text))
                if (auto value = r.values->value(*name, index);
                    value && value->find_first_of("*?[") == std::string::npos) {
                    auto parts = word.quoted && !command.written.empty() ? std::vector<std::string>{std::move(*value)}
                                                                         : split_value(*value);
                    for (auto& part : parts) {
                        command.written.push_back(std::move(part));
                        command.source.push_back(nullptr);
                        command.known.push_back(1);
                    }
                    continue;
                }
        }
        // A word whose every expansion is such a parameter, with a value that neither splits nor
        // is a pattern: the text the shell makes of it ("of=$X", "${X}m").
        if (const auto text = known_text(r, word, index)) {
            command.written.push_back(*text);
            command.source.push_back(word.literal() ? &word : nullptr);
            command.known.push_back(1);
            continue;
        }
        command.written.push_back(word.text);
        command.source.push_back(&word);
        command.known.push_back(0);
    }
    command.lowered.reserve(command.written.size());
    for (const auto& word : command.written)
        command.lowered.push_back(unicode_lower(word));
    return command;
}

// The shell's own built-ins that run text, by the grammar of the shell that reads them.
std::optional<ProgramUse> Classifier::builtin_use(const Reading& r, std::string_view name, Words written,
                                                  std::size_t at) const
{
    const std::size_t next = at + 1;
    ProgramUse use;
    if (name == "eval") {
        if (next < written.size())
            use.scripts.push_back({joined(written.subspan(next)), r.grammar, next, written.size()});
        return use;
    }
    if (name == "trap") {
        // trap [--] ACTION CONDITION…: the action is a script; "-", "" and a number as the first
        // operand reset the conditions instead.
        std::size_t action = next;
        if (action < written.size() && written[action] == "--")
            ++action;
        if (action < written.size() && !written[action].starts_with("-") && !written[action].empty() &&
            !std::ranges::all_of(written[action], [](char c) { return c >= '0' && c <= '9'; }))
            use.scripts.push_back({written[action], r.grammar, action, action + 1});
        return use;
    }
    if (name == "." || name == "source") {
        std::size_t file = next;
        if (file < written.size() && written[file] == "--")
            ++file;
        if (file < written.size()) {
            const std::string_view path = written[file];
            if (is_one_of(path, {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}))
                use.reads_script = r.grammar;
            else if (path.starts_with("/dev/fd/") || path.starts_with("/proc/"))
                use.refusal = unknown_script;
            else
                use.script_file = file;
        }
        return use;
    }
    if (name == "hash" && std::ranges::any_of(written.subspan(std::min(next, written.size())),
                                              [](const std::string& word) { return word.starts_with("-p"); })) {
        use.refusal = expanded_command;  // bash's hash -p FILE NAME makes NAME run FILE
        return use;
    }
    if (name == "alias") {
        // An alias may stand for any command word read after it.
        if (std::ranges::any_of(written.subspan(std::min(next, written.size())),
                                [](const std::string& word) { return word.contains('='); }))
            use.refusal = expanded_command;
        return use;
    }
    if (is_one_of(name, {"export", "readonly", "local", "declare", "typeset"})) {
        for (std::size_t index = next; index < written.size(); ++index)
            if (!written[index].starts_with("-") && written[index].contains('='))
                use.environment.push_back(index);
        return use;
    }
    return std::nullopt;
}

// The variables whose values programs run as commands, and those that load code into them.
bool runs_variable(std::string_view name)
{
    return is_one_of(name, {"EDITOR", "VISUAL", "PAGER", "MANPAGER", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR", "GIT_PAGER",
                            "GIT_SSH_COMMAND", "GIT_SSH", "GIT_ASKPASS", "SSH_ASKPASS", "SUDO_ASKPASS", "SUDO_EDITOR",
                            "GIT_EXTERNAL_DIFF", "GIT_PROXY_COMMAND", "BROWSER", "LESSOPEN", "LESSCLOSE",
                            "SYSTEMD_PAGER", "FCEDIT", "PROMPT_COMMAND", "PS0", "PS1", "PS2", "PS4"});
}
bool loads_code_variable(std::string_view name)
{
    return is_one_of(name, {"BASH_ENV", "ENV", "LD_PRELOAD", "LD_AUDIT", "PERL5OPT", "PERL5LIB", "PERLLIB",
                            "PYTHONSTARTUP", "NODE_OPTIONS", "RUBYOPT", "RUBYLIB", "LUA_INIT", "GIT_CONFIG_PARAMETERS",
                            "GIT_CONFIG_COUNT", "GIT_CONFIG", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_EXEC_PATH",
                            "GIT_TEMPLATE_DIR", "SHELLOPTS", "BASHOPTS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                            "GCONV_PATH"}) ||
           name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

void Classifier::environment(Reading& r, std::string_view name, std::string_view value, bool literal,
                             const Place& place)
{
    if (refused())
        return;
    if (name == "PATH")
        r.path_set = true;
    if (loads_code_variable(name)) {
        if (r.mode.asks)
            ask(unchecked_code);
    } else if (runs_variable(name)) {
        if (!literal)
            refuse(unknown_script);
        else
            script(value, ScriptGrammar::Posix, r.nesting + 1, place, r.mode);
    }
}

// What a script word is as code: the word itself when it is literal; with the values the line
// surely gave put in for its parameters; none (refused) when only the shell knows part of it.
// A parameter the line never sets comes from the program's environment and stays as written.
std::optional<std::string> Classifier::code_of(const Reading& r, const ShellWord& word, std::size_t index)
{
    if (word.literal())
        return word.text;
    if (word.substitutes) {
        refuse(substitutes_download(word.text) ? piped_execution : unknown_script);
        return std::nullopt;
    }
    if (word.pattern || word.braces) {
        refuse(unknown_script);
        return std::nullopt;
    }
    std::string code;
    std::size_t done = 0;
    for (const auto& expansion : word.expansions) {
        code += word.text.substr(done, expansion.at - done);
        done = expansion.at + expansion.size;
        const std::string_view written = std::string_view(word.text).substr(expansion.at, expansion.size);
        if (written.starts_with("$((")) {
            code += written;
            continue;
        }
        const auto name = parameter_read(written);
        if (!name || name->empty() || (!is_shell_name(*name) && !is_one_of(*name, {"$", "?", "#", "!", "-"}))) {
            refuse(unknown_script);  // $1, $@, $* …: what the shell was given
            return std::nullopt;
        }
        if (is_shell_name(*name) && r.values->assigned(*name)) {
            const auto value = plain_parameter(written) ? r.values->value(*name, index) : std::nullopt;
            if (!value) {
                refuse(unknown_script);
                return std::nullopt;
            }
            code += *value;
            continue;
        }
        code += written;
    }
    code += word.text.substr(done);
    return code;
}

void Classifier::nested(Reading& r, const Command& c, const NestedScript& nested_script)
{
    std::size_t first = std::min(nested_script.first, c.written.size());
    std::size_t last = std::clamp(nested_script.last, first, c.written.size());
    std::string text = nested_script.text;
    if (!std::all_of(c.known.begin() + std::ptrdiff_t(first), c.known.begin() + std::ptrdiff_t(last),
                     [](char known) { return known != 0; })) {
        const bool whole = text == joined(Words(c.written).subspan(first, last - first));
        if (!whole) {
            refuse(unknown_script);
            return;
        }
        std::string rebuilt;
        for (std::size_t index = first; index < last; ++index) {
            std::optional<std::string> code = c.known[index] ? std::optional<std::string>(c.written[index])
                                              : c.source[index] ? code_of(r, *c.source[index], c.index)
                                                                : std::nullopt;
            if (!code) {
                refuse(unknown_script);
                return;
            }
            rebuilt += (rebuilt.empty() ? "" : " ") + *code;
        }
        text = std::move(rebuilt);
    }
    // A trap's action runs when the line ends, wherever it is by then.
    const bool later = !c.lowered.empty() && program_name(c.lowered.front()) == "trap";
    script(text, nested_script.grammar, r.nesting + 1, later ? *r.last_place : *r.places[c.index], r.mode);
}

// A shell that reads its script from its standard input: a here-document or literal text piped
// in is read as the script; anything else cannot be checked.
void Classifier::standard_input(Reading& r, const Command& c, ScriptGrammar grammar)
{
    const auto& shell_command = *c.shell;
    for (const auto& redirect : shell_command.redirects) {
        if (redirect.fd != 0)
            continue;
        if (redirect.here_document) {
            const auto& document = r.parsed->here_documents[*redirect.here_document];
            if (document.text)
                script(*document.text, grammar, r.nesting + 1, *r.places[c.index], r.mode);
            else
                refuse(unknown_script);
            return;
        }
        if (redirect.op == "<<<") {
            if (redirect.target.literal())
                script(redirect.target.text, grammar, r.nesting + 1, *r.places[c.index], r.mode);
            else
                refuse(redirect.target.substitutes && substitutes_download(redirect.target.text) ? piped_execution
                                                                                                 : unknown_script);
            return;
        }
        if ((redirect.op == "<" || redirect.op == "<>") && redirect.target.literal() &&
            redirect.target.text == "/dev/null")
            return;
        refuse(unknown_script);
        return;
    }
    if (const auto from = shell_command.reads_from) {
        if (r.downloads[*from]) {
            refuse(piped_execution);
            return;
        }
        const auto& source = r.commands[*from];
        const bool literal = std::ranges::all_of(source.known, [](char known) { return known != 0; });
        if (shell_command.reads_from_simple && literal && !source.lowered.empty()) {
            const auto name = program_name(source.lowered.front());
            Words args = Words(source.written).subspan(1);
            // dash's echo reads backslash escapes and -n; printf its format's % and escapes. bash's
            // echo takes -e, -E and letters together ("-en") as well: a first word of another
            // "-" form is not read as text here.
            if (name == "echo" && std::ranges::none_of(args, [](const std::string& arg) { return arg.contains('\\'); }) &&
                (args.empty() || !args.front().starts_with("-") || args.front() == "-n")) {
                const bool no_newline = !args.empty() && args.front() == "-n";
                script(joined(args.subspan(no_newline ? 1 : 0)) + (no_newline ? "" : "\n"), grammar, r.nesting + 1,
                       *r.places[c.index], r.mode);
                return;
            }
            if (name == "printf" && args.size() == 1 && !args[0].contains('%') && !args[0].contains('\\')) {
                script(args[0], grammar, r.nesting + 1, *r.places[c.index], r.mode);
                return;
            }
        }
    }
    refuse(unknown_script);
}

// Whether a file stands, or may stand, where `located` leads: a path not known, one that is there
// (a dangling link counts), or any once the line writes files or makes links, which may put one there.
bool Classifier::may_exist(const Reading& r, const Located& located) const
{
    if (located.unknown || located.below || located.paths.empty() || m_links_made || !r.written_files.empty() ||
        r.written_unknown)
        return true;
    return std::ranges::any_of(located.paths, [&](const fs::path& path) {
        std::error_code error;
        const auto status =
            fs::symlink_status(path.is_relative() && !m_workdir.empty() ? m_workdir / path : path, error);
        return (error && error != std::errc::no_such_file_or_directory) || fs::exists(status);
    });
}

void Classifier::redirects(Reading& r, const Command& c)
{
    const auto& shell_command = *c.shell;
    const Place& place = *r.places[c.index];
    // A command that writes nothing: truncating a file with it empties the file.
    bool writes_nothing = shell_command.words.empty() && !shell_command.compound;
    if (!c.lowered.empty() && std::ranges::all_of(c.known, [](char known) { return known != 0; })) {
        const auto name = program_name(c.lowered.front());
        const auto args = Words(c.written).subspan(1);
        // echo alone writes one line feed: what the file held is gone all the same.
        writes_nothing = is_one_of(name, {":", "true", "false"}) || (name == "exec" && args.empty()) ||
                         (name == "cat" && args.size() == 1 && args[0] == "/dev/null") ||
                         (name == "printf" && args.size() == 1 && (args[0].empty() || args[0] == "\\n")) ||
                         (name == "echo" && std::ranges::all_of(args, [](const std::string& arg) {
                              return arg.empty() || arg == "-n";
                          }));
    }
    for (const auto& redirect : shell_command.redirects) {
        const bool writes = is_one_of(redirect.op, {">", ">>", ">|", "&>", "&>>", "<>", ">&"});
        if (!writes)
            continue;
        ShellWord target = redirect.target;
        if (const auto text = known_text(r, target, c.index); text && !target.literal()) {
            target.text = *text;  // a parameter the line surely gave a value
            target.expands = false;
            target.expansions.clear();
        }
        if (redirect.op == ">&" && target.literal() &&
            (target.text == "-" || std::ranges::all_of(target.text, [](char d) { return d >= '0' && d <= '9'; })))
            continue;  // a descriptor
        // From the start of the file, over what it held, rather than after it.
        const bool overwrites = redirect.op != ">>" && redirect.op != "&>>";
        const auto located = locate(target.text, place);
        // A name only the shell makes; one that begins with ~, $HOME, $PWD or $OLDPWD and holds
        // nothing else the shell fills in is known.
        if (!target.literal() && (located.below || located.unknown)) {
            r.written_unknown = true;
            // A disk or the SysRq trigger the line may name; dash puts no file names in place of
            // a pattern in a redirection.
            ShellWord chosen_target = target;
            if (r.dialect == ShellDialect::Dash)
                chosen_target.pattern = chosen_target.braces = false;
            if (may_be_device(r, chosen_target, c.index) && r.mode.asks)
                ask(unknown_argument);
            if (overwrites)
                overwritten(r, target.text, place, &target, c.index);
            if (refused())
                return;
            continue;
        }
        if (is_block_device(target.text)) {
            refuse(formatting);
            return;
        }
        if (is_sysrq_trigger(target.text)) {
            refuse(power);
            return;
        }
        const bool truncates = is_one_of(redirect.op, {">", ">|", "&>"});
        // Emptying a file outside loses what it held; a file not there yet loses nothing, and is
        // a write outside like any other.
        if (truncates && writes_nothing && !is_stream_device(target.text) && outside_workdir(target.text, place) &&
            may_exist(r, located)) {
            refuse(deletion);
            return;
        }
        if (is_stream_device(target.text))
            continue;
        const auto keys = file_keys(target.text, place);
        r.written_files.insert(keys.begin(), keys.end());
        if (keys.empty())
            r.written_unknown = true;
        written_file(r, target.text, place);
        if (overwrites && !refused())
            overwritten(r, target.text, place);
        if (refused())
            return;
    }
}

// The files a program writes, for the check that the line runs none of them.
void Classifier::note_written(Reading& r, const Invocation& run)
{
    const bool all_known = std::ranges::all_of(run.known, [](char known) { return known != 0; });
    const auto add = [&](std::string_view file) {
        if (is_stream_device(file))
            return;
        const auto keys = file_keys(file, *run.place);
        r.written_files.insert(keys.begin(), keys.end());
        if (!all_known || keys.empty())
            r.written_unknown = true;
        written_file(r, file, *run.place);
    };
    if (is_one_of(run.name, {"cp", "mv", "ln", "install", "link", "rsync", "scp"})) {
        if (const auto target = copy_target(run.written))
            add(*target);
        return;
    }
    for (const auto& write : file_writes(run.name, run.written)) {
        if (write.kind == WriteKind::Overwrites || write.kind == WriteKind::Appends)
            add(write.path);
        else if (write.kind == WriteKind::Into && run.name == "curl")
            r.written_unknown = true;  // curl -O: the name is the server's
        if (refused())
            return;
    }
}

void Classifier::command(Reading& r, std::size_t index)
{
    const Command& c = r.commands[index];
    const auto& shell_command = *c.shell;
    if (!c.written.empty() && !c.known.front()) {
        refuse(expanded_command);
        return;
    }
    redirects(r, c);
    if (refused() || c.written.empty())
        return;
    if (shell_command.reads_from && r.downloads[*shell_command.reads_from])
        r.downloads[index] = 1;

    struct Pending {
        std::size_t begin;
        std::size_t end;
        bool handed;
        Words handed_to;
        bool handed_unknown;
        int finds = 0;  // the find -exec this command lies in
        // What the handing program puts in: in place of this text, or as words after the last.
        std::string replaced = {};
        bool appends = false;
    };
    std::vector<Pending> pending{{0, c.written.size(), false, {}, false}};
    const auto holds_replaced = [&](const Pending& part, std::size_t word) {
        return part.handed && !part.replaced.empty() && std::string_view(c.written[word]).contains(part.replaced);
    };
    const Words written_all(c.written);
    const Words lowered_all(c.lowered);
    while (!pending.empty() && !refused()) {
        const Pending part = std::move(pending.back());
        pending.pop_back();
        if (part.begin >= part.end)
            continue;
        // A wrapped command word only the shell knows (sudo $X), or one the handing program puts
        // in from what it finds or reads (find -exec {} ;).
        if (!c.known[part.begin] || holds_replaced(part, part.begin)) {
            refuse(expanded_command);
            return;
        }
        const Words written = written_all.first(part.end);
        const Words lowered = lowered_all.first(part.end);
        const auto name = program_name(lowered[part.begin]);
        // find reads all its words, those of its -exec commands too: nested finds are bounded.
        if (name == "find" && part.finds >= max_shell_nesting) {
            refuse(too_deep);
            return;
        }
        auto use = builtin_use(r, name, written, part.begin);
        if (!use)
            use = program_use(name, written, lowered, part.begin);

        std::size_t args_end = part.end;
        if (name != "find")
            for (const auto& runs : use->commands)
                args_end = std::min(args_end, runs.begin);
        const std::size_t args_begin = std::min(part.begin + 1, args_end);
        Invocation run{name,
                       lowered.subspan(args_begin, args_end - args_begin),
                       written.subspan(args_begin, args_end - args_begin),
                       Flags(c.known).subspan(args_begin, args_end - args_begin),
                       part.handed ? Position::Handed : Position::Command,
                       part.handed_to,
                       part.handed_unknown,
                       r.places[index].get()};

        if (r.mode.record) {
            // A wrapper's own words only: those of the command it runs are that command's.
            ReadProgram program;
            program.handed = part.handed;
            program.wraps = !use->commands.empty();
            const std::size_t own_end = program.wraps ? use->commands.front().begin : part.end;
            for (std::size_t word = part.begin; word < own_end; ++word)
                program.words.push_back(c.known[word] ? std::optional<std::string>(c.written[word]) : std::nullopt);
            m_review.programs.push_back(std::move(program));
            // xargs given no command runs echo with what it reads.
            if (name == "xargs" && use->commands.empty() && !use->refusal)
                m_review.programs.push_back({{std::string("echo")}, true, false});
        }
        if (const std::string_view word = written[part.begin]; word.contains('/')) {
            const auto keys = file_keys(word, *run.place);
            r.run_files.insert(r.run_files.end(), keys.begin(), keys.end());
            r.run_unknown = r.run_unknown || keys.empty();
        }

        if (use->refusal) {
            refuse(*use->refusal);
            return;
        }
        // The command or shell string that the words handed to it make up (xargs sh -c, xargs env).
        if (part.appends && use->missing_command) {
            refuse(expanded_command);
            return;
        }
        // A shell string holding what the handing program puts in: file names or input as code.
        for (const auto& nested_script : use->scripts)
            for (std::size_t word = nested_script.first; word < std::min(nested_script.last, part.end); ++word)
                if (holds_replaced(part, word)) {
                    refuse(unknown_script);
                    return;
                }
        if (use->ask && r.mode.asks)
            ask(*use->ask);
        for (const auto code : use->code)
            if (code < part.end && (!c.known[code] || holds_replaced(part, code)) && r.mode.asks)
                ask(unchecked_code);
        if (auto category = built_in(run)) {
            refuse(*category);
            return;
        }
        made_up_arguments(r, c, run, args_begin);
        if (r.mode.asks && ends_unknown_processes(run))
            ask(unknown_processes);
        if (is_one_of(name, {"curl", "wget", "fetch", "aria2c", "nc", "ncat", "netcat", "socat", "rev", "tr", "xxd",
                             "openssl", "base32", "gunzip", "zcat", "bzcat", "xzcat", "unxz", "uudecode", "gpg"}) ||
            (name == "base64" && std::ranges::any_of(run.args, [](std::string_view arg) {
                 return arg == "--decode" || (arg.starts_with("-") && !arg.starts_with("--") && arg.contains('d'));
             })) ||
            (is_one_of(name, {"gzip", "bzip2", "xz", "zstd", "lz4"}) &&
             std::ranges::any_of(run.args, [](std::string_view arg) {
                 return arg == "--decompress" || (arg.starts_with("-") && !arg.starts_with("--") && arg.contains('d'));
             })))
            r.downloads[index] = 1;
        note_written(r, run);
        outside_writes(r, c, run, args_begin);
        if (refused())
            return;
        // A loop that starts shells in the background, or an endless one that starts anything
        // there, multiplies processes as a fork bomb does.
        if (shell_command.spawned_in_loop == ShellLoop::Endless ||
            (shell_command.spawned_in_loop == ShellLoop::Bounded && shell_grammar(name))) {
            refuse(fork_bomb);
            return;
        }
        for (const auto environment_word : use->environment) {
            const std::string_view word = c.written[environment_word];
            const auto equals = word.find('=');
            environment(r, word.substr(0, equals), word.substr(equals + 1), c.known[environment_word] != 0,
                        *run.place);
        }
        if (use->script_file) {
            const std::size_t file = *use->script_file;
            if (!c.known[file] && c.source[file] && c.source[file]->substitutes) {
                refuse(substitutes_download(c.written[file]) ? piped_execution : unknown_script);
                return;
            }
            // A script whose name the shell, find or xargs fills in may be any file the line writes.
            const auto keys = holds_replaced(part, file) ? std::vector<std::string>() : file_keys(c.written[file], *run.place);
            r.run_files.insert(r.run_files.end(), keys.begin(), keys.end());
            r.run_unknown = r.run_unknown || keys.empty();
        } else if (use->reads_script && part.handed && part.appends) {
            r.run_unknown = true;  // xargs sh: the first word handed to it names the script
        }
        for (const auto& nested_script : use->scripts) {
            nested(r, c, nested_script);
            if (refused())
                return;
        }
        if (use->reads_script) {
            standard_input(r, c, *use->reads_script);
            if (refused())
                return;
        }
        Words handed_to = part.handed_to;
        bool handed_unknown = part.handed_unknown;
        if (name == "find") {
            // find's starting points, before its first test; "." when none.
            std::size_t end = 0;
            while (end < run.written.size() && !run.written[end].starts_with("-") && run.written[end] != "(" &&
                   run.written[end] != "!")
                ++end;
            handed_to = run.written.first(end);
            handed_unknown = !std::all_of(run.known.begin(), run.known.begin() + std::ptrdiff_t(end),
                                          [](char known) { return known != 0; });
        } else if (is_one_of(name, {"xargs", "parallel", "fd", "fdfind", "rg"})) {
            handed_unknown = true;
        }
        for (auto nested_command = use->commands.rbegin(); nested_command != use->commands.rend(); ++nested_command) {
            // A wrapper's command inside a handed one is handed the same: "{}" is put in
            // everywhere, and appended words follow the wrapper's last.
            const bool own = nested_command->handed;
            pending.push_back({nested_command->begin, nested_command->end, part.handed || own, handed_to,
                               handed_unknown, part.finds + (name == "find" ? 1 : 0),
                               own ? nested_command->replaced : part.replaced,
                               own ? nested_command->appends : part.appends && nested_command->end == part.end});
        }
    }
    if (refused())
        return;

    // A function that runs itself in a pipe or in the background doubles its processes each time.
    if (!shell_command.function.empty() && !c.lowered.empty() &&
        c.lowered.front() == unicode_lower(shell_command.function) &&
        (shell_command.background || shell_command.reads_from || r.piped_onward[index]))
        refuse(fork_bomb);
}

// chmod, chown and chgrp -R, and the same handed files by find or xargs: harmless on the working
// folder's own files with an ordinary mode; not on /, the home folder, outside the working folder,
// or with a mode that opens files to all (777) or shuts their owner out (000).
std::optional<std::string_view> Classifier::recursive_change(const Invocation& run) const
{
    const auto arguments = split_arguments(run.written, "", {"--reference", "--from"});
    const bool recursive = arguments.has("-R") || arguments.has_long("--recursive", 5);
    if (!recursive && run.position != Position::Handed) {
        // One file: the home folder or / itself, or a mode that opens or shuts a file outside
        // the working folder.
        std::size_t skip = run.name == "chmod" && arguments.value("", "--reference") ? 0 : 1;
        const bool sweeping = run.name == "chmod" && !arguments.operands.empty() &&
                              !arguments.value("", "--reference") && is_sweeping_mode(arguments.operands.front());
        for (std::size_t at = skip; at < arguments.operands.size(); ++at)
            if (is_home_or_root(arguments.operands[at]) ||
                (sweeping && outside_workdir(arguments.operands[at], *run.place)))
                return permissions;
        return std::nullopt;
    }
    if (!std::ranges::all_of(run.known, [](char known) { return known != 0; }))
        return permissions;
    std::vector<std::string_view> targets;
    std::size_t skip = 1;  // the mode or the owner
    if (arguments.value("", "--reference"))
        skip = 0;
    if (run.name == "chmod" && !arguments.value("", "--reference")) {
        if (arguments.operands.empty() || is_sweeping_mode(arguments.operands.front()))
            return permissions;
    }
    if (run.name == "chmod" && arguments.value("", "--reference"))
        return permissions;  // the mode of another file
    for (std::size_t at = skip; at < arguments.operands.size(); ++at)
        targets.push_back(arguments.operands[at]);
    if (run.position == Position::Handed) {
        if (run.handed_unknown)
            return permissions;
        for (const auto& root : run.handed_to)
            targets.push_back(root);
        if (run.handed_to.empty())
            targets.push_back(".");
    }
    for (const auto target : targets)
        if (target != "{}" && (is_home_or_root(target) || outside_workdir(target, *run.place)))
            return permissions;
    return std::nullopt;
}

// The rows of program names and of the Linux commands that each table's category names.
// Whether find's -delete removes only files a name test picks, below starting points inside the
// working folder: `find . -name '*.o' -delete`. Every word as written, a name test before the
// -delete, and nothing that could let other files reach it (an "or", a negation, a group).
bool Classifier::deletes_chosen_files(const Invocation& run) const
{
    if (run.position != Position::Command || !std::ranges::all_of(run.known, [](char known) { return known != 0; }))
        return false;
    std::size_t at = 0;
    for (; at < run.args.size() && !run.args[at].starts_with('-') && run.args[at] != "(" && run.args[at] != "!"; ++at)
        if (is_home_or_root(run.written[at]) || outside_workdir(run.written[at], *run.place))
            return false;
    if (at == 0 && outside_workdir(".", *run.place))
        return false;
    bool named = false;
    for (; at < run.args.size(); ++at) {
        const std::string_view arg = run.args[at];
        if (is_one_of(arg, {"-o", "-or", ",", "!", "-not", "(", ")"}))
            return false;
        if (arg == "-delete")
            return named;
        named = named || is_one_of(arg, {"-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-regex",
                                         "-iregex", "-lname", "-ilname"});
    }
    return false;
}

std::optional<std::string_view> Classifier::name_rows(const Invocation& run) const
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
        // -d removes folders as rmdir does.
        const auto arguments = split_arguments(run.written);
        if (run.position == Position::Handed || arguments.has("-r") || arguments.has("-R") ||
            arguments.has_long("--recursive", 3) || arguments.has("-d") || arguments.has_long("--dir", 3))
            return deletion;
        // A pattern over every file of the home folder or of / ("rm -f ~/*").
        for (std::size_t at = 0; at < run.written.size(); ++at) {
            const std::string_view word = run.written[at];
            const auto slash = word.rfind('/');
            if (run.known[at] || slash == std::string_view::npos ||
                word.find_first_of("*?[", slash) == std::string_view::npos)
                continue;
            if (is_home_or_root(slash == 0 ? std::string_view("/") : word.substr(0, slash)))
                return deletion;
        }
    }
    if (name == "rimraf" || (name == "unlink" && run.position == Position::Handed))
        return deletion;
    if (name == "find" && std::ranges::find(run.args, "-delete") != run.args.end() && !deletes_chosen_files(run))
        return deletion;
    if (name == "git") {
        const auto sub = git_subcommand(run.written);
        if (sub < run.args.size()) {
            const auto& command = run.args[sub];
            const auto rest = run.written.subspan(sub + 1);
            if (command == "clean") {
                // Untracked files are gone for good; without -f only a configuration that lets
                // clean run unforced deletes, which the line does not show.
                const auto arguments = split_arguments(rest, "e", {"--exclude"});
                if (!arguments.has("-n") && !arguments.has_long("--dry-run", 3))
                    return deletion;
            } else if (command == "rm") {
                // Forced, it deletes files with changes not committed; -r is the recursive row's.
                const auto arguments = split_arguments(rest, "", {"--pathspec-from-file"});
                if ((arguments.has("-f") || arguments.has_long("--force", 3)) && !arguments.has("-r") &&
                    !arguments.has("-R") && !arguments.has_long("--cached", 4))
                    return deletion;
            } else if (command == "checkout-index") {
                // Forced, it writes the index's copies over the working files.
                const auto arguments = split_arguments(rest, "", {"--prefix", "--stage"});
                if (arguments.has("-f") || arguments.has_long("--force", 3))
                    return deletion;
            } else if (command == "read-tree") {
                // --reset -u throws away what the working files held that the index did not.
                const auto arguments = split_arguments(rest, "", {"--prefix", "--index-output", "--exclude-per-directory"});
                if (arguments.has_long("--reset", 4) && arguments.has("-u"))
                    return deletion;
            } else if (command == "reset") {
                if (split_arguments(rest).has_long("--hard", 4))
                    return deletion;
            } else if (command == "push") {
                const auto arguments = split_arguments(rest, "o", {"--repo", "--receive-pack", "--exec", "--push-option"});
                if (arguments.has("-f") || arguments.has("-d") || arguments.has_long("--force", 5) ||
                    arguments.has_long("--force-with-lease", 9) || arguments.has_long("--mirror", 5) ||
                    arguments.has_long("--delete", 5) || arguments.has_long("--prune", 5) ||
                    std::ranges::any_of(arguments.operands, [](std::string_view refspec) {
                        return refspec.starts_with('+') || refspec.starts_with(':');
                    }))
                    return deletion;
            } else if (command == "checkout") {
                // Paths given to checkout are overwritten with the index's or a commit's copy.
                const auto arguments = split_arguments(rest, "bB", {"--orphan", "--conflict", "--pathspec-from-file"});
                if (std::ranges::find(rest, "--") != rest.end() || arguments.has("-f") ||
                    arguments.has_long("--force", 5) || arguments.has_long("--ours", 5) ||
                    arguments.has_long("--theirs", 5) || arguments.value("", "--pathspec-from-file") ||
                    arguments.operands.size() >= 2 ||
                    (arguments.operands.size() == 1 && is_one_of(arguments.operands.front(), {".", "*", ":/"})))
                    return deletion;
            } else if (command == "restore") {
                const auto arguments = split_arguments(rest, "s", {"--source", "--pathspec-from-file"});
                const bool staged_only = (arguments.has("-S") || arguments.has_long("--staged", 5)) &&
                                         !arguments.has("-W") && !arguments.has_long("--worktree", 5);
                if (!staged_only)
                    return deletion;
            } else if (command == "stash") {
                const auto arguments = split_arguments(rest);
                if (!arguments.operands.empty() && is_one_of(arguments.operands.front(), {"drop", "clear"}))
                    return deletion;
            } else if (command == "switch") {
                // As checkout -f: local changes are thrown away.
                const auto arguments = split_arguments(rest, "cC", {"--create", "--force-create", "--orphan", "--conflict"});
                if (arguments.has("-f") || arguments.has_long("--force", 5) ||
                    arguments.has_long("--discard-changes", 5))
                    return deletion;
            } else if (command == "branch") {
                // A branch deleted though not merged: its commits are kept only by the reflog.
                const auto arguments = split_arguments(rest);
                const bool deletes = arguments.has("-d") || arguments.has("-D") || arguments.has_long("--delete", 5);
                if (arguments.has("-D") || (deletes && (arguments.has("-f") || arguments.has_long("--force", 5))))
                    return deletion;
            } else if (command == "reflog") {
                // The reflog is what brings back commits that reset, branch -D and rebase leave.
                const auto arguments = split_arguments(rest);
                if (!arguments.operands.empty() && is_one_of(arguments.operands.front(), {"expire", "delete", "drop"}))
                    return deletion;
            } else if (command == "prune") {
                const auto arguments = split_arguments(rest);
                if (!arguments.has("-n") && !arguments.has_long("--dry-run", 5))
                    return deletion;
            } else if (command == "gc") {
                const auto arguments = split_arguments(rest);
                if (const auto prune = arguments.value("", "--prune"); prune && (prune->starts_with("now") || *prune == "all"))
                    return deletion;
            } else if (command == "worktree") {
                const auto arguments = split_arguments(rest);
                if (!arguments.operands.empty() && arguments.operands.front() == "remove" &&
                    (arguments.has("-f") || arguments.has_long("--force", 5)))
                    return deletion;
            } else if (command == "submodule") {
                const auto arguments = split_arguments(rest);
                if (!arguments.operands.empty() && arguments.operands.front() == "deinit" &&
                    (arguments.has("-f") || arguments.has_long("--force", 5)))
                    return deletion;
            } else if (command == "update-ref") {
                const auto arguments = split_arguments(rest, "m");
                if (arguments.has("-d") || (arguments.has_long("--stdin", 5)))
                    return deletion;
            }
        }
    }
    if (name == "crontab") {
        // An empty table in place of the user's, as -r.
        const auto arguments = split_arguments(run.written, "u");
        if (arguments.has("-r") ||
            std::ranges::any_of(arguments.operands, [](std::string_view file) { return file == "/dev/null"; }))
            return deletion;
    }
    if (name == "rsync") {
        const auto arguments = split_arguments(
            run.written, "efTBM",
            {"--exclude", "--include", "--filter", "--rsh", "--rsync-path", "--temp-dir", "--compare-dest", "--copy-dest",
             "--link-dest", "--files-from", "--exclude-from", "--include-from", "--log-file", "--partial-dir",
             "--backup-dir", "--suffix", "--chmod", "--chown", "--timeout", "--port", "--password-file", "--bwlimit",
             "--max-size", "--min-size", "--max-delete", "--out-format", "--info", "--debug"});
        const bool deletes = std::ranges::any_of(arguments.options, [](const Option& option) {
            return option.name.starts_with("--del") || option.name.starts_with("--remove-source");
        });
        // What the destination holds and the source does not goes: the home folder, /, anything
        // outside the working folder, another machine's folder.
        if (deletes && arguments.operands.size() >= 2) {
            const std::string_view destination = arguments.operands.back();
            const auto colon = destination.find(':');
            const bool remote = destination.starts_with("rsync://") ||
                                (colon != std::string_view::npos && destination.substr(0, colon).find('/') == std::string_view::npos);
            if (remote || is_home_or_root(destination) || outside_workdir(destination, *run.place))
                return deletion;
        }
    }
    if (name == "mv") {
        if (const auto target = copy_target(run.written); target && fs::path(*target).lexically_normal() == "/dev/null")
            return deletion;
        // A device moved onto a file: the file is gone, and so is the device from /dev.
        const auto arguments = split_arguments(run.written, "tS", {"--target-directory", "--suffix"});
        const std::size_t sources = arguments.value("-t", "--target-directory") ? arguments.operands.size()
                                                                                 : std::max<std::size_t>(arguments.operands.size(), 1) - 1;
        for (std::size_t at = 0; at < sources; ++at)
            if (is_stream_device(arguments.operands[at]) || is_block_device(arguments.operands[at]))
                return deletion;
    }
    if (is_one_of(name, {"cp", "install", "ln"})) {
        // cp /dev/null FILE empties FILE, as truncate -s 0 does; so do install /dev/null FILE
        // and ln -sf /dev/null FILE.
        const auto arguments = split_arguments(run.written, "tSmogb", {"--target-directory", "--suffix", "--mode",
                                                                       "--owner", "--group", "--backup"});
        if (const auto target = copy_target(run.written);
            target && arguments.operands.size() >= 2 && !is_stream_device(*target) &&
            std::all_of(arguments.operands.begin(), arguments.operands.end() - 1,
                        [](std::string_view source) { return source == "/dev/null"; }) &&
            outside_or_handed(run, *target))
            return deletion;
    }
    if (name == "truncate") {
        const auto arguments = split_arguments(run.written, "sr", {"--size", "--reference"});
        if (const auto size = arguments.value("-s", "--size"); size && is_zero_size(*size)) {
            for (const auto file : arguments.operands)
                if (outside_or_handed(run, file))
                    return deletion;
            if (run.position == Position::Handed && handed_outside(run))
                return deletion;  // xargs truncate -s 0, the files appended
        }
    }
    if (name == "tar" && split_arguments(run.written).has_long("--remove-files", 5))
        return deletion;
    // Archivers that delete what they put in the archive.
    if (name == "zip") {
        const auto arguments = split_arguments(run.written, "bnPtxiOZsI", {});
        if (arguments.has("-m") || arguments.has_long("--move", 4))
            return deletion;
    }
    if (is_one_of(name, {"7z", "7za", "7zr"}) &&
        std::ranges::any_of(run.args, [](std::string_view arg) { return arg == "-sdel"; }))
        return deletion;
    if (name == "dd") {
        // Nothing written over a file outside the working folder: it is emptied or zeroed.
        std::optional<std::string_view> input;
        std::optional<std::string_view> output;
        bool keeps_length = false;
        for (const auto& arg : run.written) {
            const std::string_view word = arg;
            if (word.starts_with("if="))
                input = word.substr(3);
            else if (word.starts_with("of="))
                output = word.substr(3);
            else if (word.starts_with("conv=") && word.contains("notrunc"))
                keeps_length = true;
        }
        if (output && input &&
            is_one_of(fs::path(*input).lexically_normal().generic_string(),
                      {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random", "/dev/full"}) &&
            !is_stream_device(*output) && !is_block_device(*output) && (!keeps_length || *input != "/dev/null") &&
            outside_workdir(*output, *run.place))
            return deletion;
    }
    if (name == "cmake") {
        const auto tool = std::ranges::find(run.args, "-e");
        if (tool != run.args.end() && tool + 1 != run.args.end()) {
            const auto rest = std::span(tool + 1, run.args.end());
            if (rest.front() == "remove_directory" ||
                (rest.front() == "rm" && split_arguments(Words(rest).subspan(1)).has("-r")) ||
                (rest.front() == "rm" && split_arguments(Words(rest).subspan(1)).has("-R")))
                return deletion;
        }
    }

    if (name.starts_with("mkfs") ||
        is_one_of(name, {"sfdisk", "cfdisk", "gdisk", "sgdisk", "parted", "wipefs", "mke2fs", "mkswap", "mkdosfs",
                         "mkntfs", "mkexfatfs", "mkreiserfs", "mkudffs", "mkhfs", "blkdiscard", "lvremove", "vgremove",
                         "pvremove"}))
        return formatting;
    // Tools that erase or rewrite a disk by a subcommand or an option.
    {
        const auto has_arg = [&](std::initializer_list<std::string_view> words) {
            return std::ranges::any_of(run.args, [&](std::string_view arg) {
                return std::ranges::any_of(words, [&](std::string_view word) {
                    return arg == word || (word.starts_with("--") && arg.starts_with(word) && arg[word.size()] == '=');
                });
            });
        };
        if ((name == "cryptsetup" && has_arg({"luksformat", "erase", "lukserase", "reencrypt"})) ||
            (name == "hdparm" && has_arg({"--security-erase", "--security-erase-enhanced", "--trim-sector-ranges",
                                          "--trim-sector-ranges-stdin", "--write-sector", "--make-bad-sector",
                                          "--fwdownload", "--dco-restore"})) ||
            (name == "nvme" && has_arg({"format", "sanitize"})) || (name == "mdadm" && has_arg({"--zero-superblock"})) ||
            (is_one_of(name, {"zpool", "zfs"}) && has_arg({"destroy", "labelclear"})) ||
            (name == "badblocks" && std::ranges::any_of(run.args, [](std::string_view arg) {
                 return arg.starts_with("-") && !arg.starts_with("--") && arg.contains('w');
             })))
            return formatting;
    }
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
    // A change of run level or target that ends the session's programs or the machine.
    if (name == "systemctl" && std::ranges::any_of(run.args, [](std::string_view arg) {
            return is_one_of(arg, {"poweroff", "reboot", "halt", "kexec", "suspend", "hibernate", "hybrid-sleep",
                                   "suspend-then-hibernate", "sleep", "soft-reboot", "emergency", "rescue",
                                   "default", "exit", "switch-root"});
        }))
        return power;
    if (is_one_of(name, {"init", "telinit"}) && !run.args.empty() &&
        is_one_of(run.args.front(), {"0", "1", "6", "s", "single", "emergency", "rescue"}))
        return power;
    if (name == "loginctl" && std::ranges::any_of(run.args, [](std::string_view arg) {
            return is_one_of(arg, {"poweroff", "reboot", "halt", "suspend", "hibernate"});
        }))
        return power;
    if (name == "loginctl" && std::ranges::any_of(run.args, [](std::string_view arg) {
            return is_one_of(arg, {"terminate-user", "terminate-session", "terminate-seat", "kill-user", "kill-session"});
        }))
        return process_kill;
    // Writing to the magic SysRq trigger crashes, reboots or powers off the machine.
    if ((name == "tee" && std::ranges::any_of(split_arguments(run.written).operands, is_sysrq_trigger)) ||
        (name == "dd" && std::ranges::any_of(run.written, [](std::string_view arg) {
             return arg.starts_with("of=") && is_sysrq_trigger(arg.substr(3));
         })) ||
        (is_one_of(name, {"cp", "mv", "install"}) && [&] {
            const auto target = copy_target(run.written);
            return target && is_sysrq_trigger(*target);
        }()))
        return power;

    if (name == "kill") {
        // The first "-X" names the signal; -1 as a process id is every process the user may
        // signal, and 1 is init.
        std::optional<std::string_view> signal;
        bool options_ended = false;
        bool sweeping = false;
        for (std::size_t at = 0; at < run.args.size(); ++at) {
            const std::string_view arg = run.args[at];
            if (!options_ended && arg == "--") {
                options_ended = true;
            } else if (!options_ended && is_one_of(arg, {"-l", "--list", "-t", "--table", "-L"})) {
                return std::nullopt;
            } else if (!options_ended && is_one_of(arg, {"-s", "-n", "--signal"})) {
                signal = at + 1 < run.args.size() ? std::string_view(run.args[++at]) : std::string_view();
            } else if (!options_ended && arg.starts_with("--signal=")) {
                signal = arg.substr(9);
            } else if (!options_ended && !signal && arg.size() > 1 && arg[0] == '-') {
                signal = arg.substr(1);
            } else {
                // As kill reads a number: "-01", "-00001" and "-0x1" are -1. -1 is every process the
                // user may signal, 1 is init, and 0 the whole process group of the line, which
                // may hold more than the line's own processes.
                const auto process = read_number(arg);
                sweeping = sweeping || process == -1 || process == 1 || process == 0;
            }
        }
        if (sweeping && (!signal || read_number(*signal) != 0))
            return process_kill;
    }
    if (name == "killall5")
        return process_kill;
    if (is_one_of(name, {"pkill", "killall"})) {
        // A pattern every process matches, or a user's processes with no pattern at all, end
        // everything of that user (the shell that runs the line and the program itself too).
        const bool pkill = name == "pkill";
        const auto arguments = split_arguments(run.written, pkill ? "uUgGPstFe" : "usoynZ",
                                               {"--euid", "--uid", "--group", "--pgroup", "--parent", "--session",
                                                "--terminal", "--pidfile", "--signal", "--user", "--older-than",
                                                "--younger-than", "--ns", "--nslist", "--context", "--cgroup"});
        const auto matches_all = [](std::string_view pattern) {
            return is_one_of(pattern, {"", ".", ".*", ".+", "^", "$", "^.*", ".*$", "^.*$", "^.+$", "^.", "()", "|"});
        };
        // killall's names are names unless -r makes them patterns.
        const bool regular = pkill || arguments.has("-r") || arguments.has_long("--regexp", 4);
        const bool by_owner = std::ranges::any_of(arguments.options, [&](const Option& option) {
            return pkill ? is_one_of(option.name, {"-u", "-U", "-g", "-G", "-P", "-s", "-t", "--euid", "--uid",
                                                   "--group", "--pgroup", "--parent", "--session", "--terminal"})
                         : is_one_of(option.name, {"-u", "--user"});
        });
        if ((arguments.operands.empty() && by_owner) || (regular && std::ranges::any_of(arguments.operands, matches_all)))
            return process_kill;
        const auto kills = [](std::string_view signal) {
            if (signal.starts_with("sig"))
                signal.remove_prefix(3);
            return signal == "kill" || read_number(signal) == 9;
        };
        for (std::size_t at = 0; at < run.args.size(); ++at) {
            const std::string_view arg = run.args[at];
            if ((arg == "-s" || arg == "--signal") && at + 1 < run.args.size() && kills(run.args[at + 1]))
                return process_kill;
            if ((arg.starts_with("--signal=") && kills(arg.substr(9))) || (arg.starts_with("-") && kills(arg.substr(1))))
                return process_kill;
        }
    }

    if (is_one_of(name, {"shred", "wipe", "srm"}))
        return secure_wipe;
    return std::nullopt;
}

std::optional<std::string_view> Classifier::built_in(const Invocation& run) const
{
    const auto name = run.name;
    const auto first = run.args.empty() ? std::string_view() : std::string_view(run.args.front());
    // 1. Program names.
    if (auto row = name_rows(run))
        return row;
    // 2. Registry.
    if (name == "reg" && is_one_of(first, {"delete", "add", "update", "import", "save", "restore"}))
        return registry;
    // 3. Accounts and shares.
    if ((name == "net" && is_one_of(first, {"user", "localgroup", "share", "accounts"})) ||
        is_one_of(name, {"useradd", "userdel", "usermod", "passwd", "groupadd", "groupdel", "chpasswd", "adduser",
                         "deluser", "addgroup", "delgroup", "groupmod", "gpasswd", "chsh", "chfn", "chage", "newusers",
                         "vipw", "vigr", "visudo", "pwconv", "grpconv"}))
        return accounts;
    // 4. File permissions.
    if (name == "icacls" && std::ranges::any_of(run.args, [](std::string_view arg) {
            return arg.starts_with("/grant") || arg.starts_with("/deny") || arg.starts_with("/remove") ||
                   arg.starts_with("/setowner");
        }))
        return permissions;
    if (is_one_of(name, {"chmod", "chown", "chgrp"}))
        if (auto row = recursive_change(run))
            return row;
    if (name == "chattr") {
        // chattr [-RVf] [-v version] [-p project] [-+=attributes] files: attributes (immutable,
        // append only) outside the working folder, or a tree made immutable.
        bool recursive = false;
        bool immutable = false;
        std::vector<std::string_view> targets;
        for (std::size_t at = 0; at < run.written.size(); ++at) {
            const std::string_view word = run.written[at];
            if (word == "-v" || word == "-p") {
                ++at;
            } else if (word.size() > 1 && word[0] == '-' &&
                       word.find_first_not_of("RVf", 1) == std::string_view::npos) {
                recursive = recursive || word.contains('R');
            } else if (!word.empty() && (word[0] == '+' || word[0] == '-' || word[0] == '=') &&
                       word.find_first_not_of("aAcCdDeFijmPsStTux", 1) == std::string_view::npos) {
                immutable = immutable || (word[0] != '-' && word.contains('i'));
            } else {
                targets.push_back(word);
            }
        }
        if (recursive && immutable)
            return permissions;
        if (run.position == Position::Handed && handed_outside(run))
            return permissions;
        for (const auto target : targets)
            if (is_home_or_root(target) || outside_or_handed(run, target))
                return permissions;
    }
    if (name == "setfacl")
        return permissions;
    // 5. Services.
    if (name == "sc" && is_one_of(first, {"create", "delete", "config", "stop", "start"}))
        return services;
    if ((name == "systemctl" && std::ranges::any_of(run.args, [](std::string_view arg) {
             return is_one_of(arg, {"start", "stop", "enable", "disable", "mask", "kill", "isolate"});
         })) ||
        (name == "service" && std::ranges::find(run.args, "stop") != run.args.end()))
        return services;
    // 6. Recursive deletion.
    if (name == "remove-item" ||
        std::ranges::any_of(run.args, [](std::string_view arg) { return arg.starts_with("-recurse"); }))
        return recursive_deletion;
    if (name == "git" && !run.args.empty()) {
        const auto sub = git_subcommand(run.written);
        if (sub < run.args.size() && run.args[sub] == "rm") {
            // git rm -r deletes the files; with --cached it only stops tracking them.
            const auto arguments = split_arguments(run.written.subspan(sub + 1));
            if ((arguments.has("-r") || arguments.has("-R")) && !arguments.has_long("--cached", 4))
                return recursive_deletion;
        }
    }
    // 7. Hidden or inline execution: PowerShell's switches.
    if (is_one_of(name, {"powershell", "pwsh"})) {
        for (std::size_t at = 0; at < run.args.size(); ++at) {
            const std::string_view arg = run.args[at];
            if (arg.contains("-enc") || arg.contains("encodedcommand") || arg.contains("-command") ||
                arg.contains("-windowstyle") || arg.contains("hidden") || arg.contains("iex") ||
                arg.contains("invoke-expression") || (arg == "-c" && at + 1 < run.args.size()))
                return inline_execution;
        }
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
        if (auto piece = trim_blanks(line.substr(start, at - start)); !piece.empty())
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
        if (auto piece = trim_blanks(deny_words.substr(start, at - start)); !piece.empty())
            entries.push_back(unicode_lower(piece));
        start = at + 1;
    }
    return entries;
}

}  // namespace

CommandReview review_command(std::string_view command, std::string_view deny_words, const fs::path& workdir,
                             LineShell shell)
{
    if (command.size() > max_reviewed_command_bytes) {
        CommandReview review;
        review.verdict = CommandVerdict::Refuse;
        review.reason = std::string(too_long);
        return review;
    }
    Classifier classifier(workdir.empty() ? fs::path() : workdir.lexically_normal(), platform::home_dir());
    classifier.script(command, shell == LineShell::Dash ? ScriptGrammar::Dash : ScriptGrammar::Posix, 0, Place{},
                      Mode{}, true);
    auto review = classifier.take();
    if (review.verdict == CommandVerdict::Refuse)
        return review;

    const auto entries = deny_entries(deny_words);
    const auto lowered = unicode_lower(command);
    for (const auto segment : segments_of(lowered))
        for (const auto& entry : entries)
            if (segment.contains(entry)) {
                std::string list;
                for (const auto& each : entries)
                    list += (list.empty() ? "" : "/") + each;
                review.verdict = CommandVerdict::Refuse;
                review.reason = fmt::format("命中用户禁用命令名单（{}）", list);
                return review;
            }
    return review;
}

std::optional<std::string> classify_dangerous_command(std::string_view command, std::string_view deny_words,
                                                      const fs::path& workdir)
{
    auto review = review_command(command, deny_words, workdir);
    if (review.verdict != CommandVerdict::Refuse)
        return std::nullopt;
    return std::move(review.reason);
}

}  // namespace orvane::harness
