#include "harness/permissions/command_classifier.h"

#include "harness/unicode_case.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace orvane::harness {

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

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts)
{
    return std::ranges::any_of(parts, [&](std::string_view part) { return contains(text, part); });
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names)
{
    return std::ranges::find(names, word) != names.end();
}

struct Segment {
    std::string_view text;
    bool piped = false;  // the segment reads the output of the one before it (a lone "|")
};

std::vector<Segment> segments_of(std::string_view line)
{
    std::vector<Segment> segments;
    std::size_t start = 0;
    bool piped = false;
    for (std::size_t at = 0; at <= line.size(); ++at) {
        const bool end = at == line.size();
        const char c = end ? '\0' : line[at];
        if (!end && c != '&' && c != '|' && c != ';' && c != '\n' && c != '\r')
            continue;
        if (auto piece = trim(line.substr(start, at - start)); !piece.empty())
            segments.push_back({piece, piped});
        // "a | b" pipes; "a || b" and everything else only sequence.
        piped = c == '|' && (at + 1 >= line.size() || line[at + 1] != '|') && (at == 0 || line[at - 1] != '|');
        start = at + 1;
    }
    return segments;
}

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at]))
            ++at;
        const auto start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// A word as a program name: quotes (and the brackets of a substitution) off both ends, the folders
// before the last "/" or "\" off, and every trailing ".exe" off.
std::string_view program_name(std::string_view word)
{
    while (!word.empty() && (word.front() == '"' || word.front() == '\'' || word.front() == '(' ||
                             word.front() == '`' || word.front() == '$' || word.front() == '{'))
        word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\'' || word.back() == ')' || word.back() == '`' ||
                             word.back() == '}'))
        word.remove_suffix(1);
    if (const auto slash = word.find_last_of("\\/"); slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    while (word.ends_with(".exe"))
        word.remove_suffix(4);
    return word;
}

// The first word of a segment with only double quotes taken off its ends, as the built-in table of
// program names compares it.
std::string_view first_word_name(std::string_view segment)
{
    auto words = words_of(segment);
    if (words.empty())
        return {};
    auto word = words.front();
    while (!word.empty() && word.front() == '"')
        word.remove_prefix(1);
    while (!word.empty() && word.back() == '"')
        word.remove_suffix(1);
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

// How a program came to run: as the segment's command, or handed its arguments by another program
// (find -exec, xargs), which makes even a plain rm a mass deletion.
enum class Position { Command, Handed };

struct Invocation {
    std::string_view name;
    std::span<const std::string_view> args;  // the words after the name, to the segment's end
    Position position;
};

// Every program a segment runs: its command word, and the words that wrappers run in turn (sudo,
// env, nohup, timeout, xargs, the command of find -exec, the script of sh -c).
std::vector<Invocation> invocations_of(std::span<const std::string_view> words)
{
    std::vector<Invocation> found;
    auto command_at = [&](std::size_t at, Position position) {
        // Variable assignments in front of a command (A=1 cmd).
        while (at < words.size() && contains(words[at], "=") && !words[at].starts_with("-") &&
               words[at].find('=') > 0 && position == Position::Command)
            ++at;
        while (at < words.size()) {
            const auto name = program_name(words[at]);
            found.push_back({name, words.subspan(at + 1), position});
            std::size_t next = at + 1;
            if (is_one_of(name, {"sudo", "doas"})) {
                while (next < words.size() && words[next].starts_with("-")) {
                    const bool takes_value = is_one_of(words[next], {"-u", "-g", "-c", "-d", "-h", "-p", "-r", "-t"});
                    next += takes_value ? 2 : 1;
                }
            } else if (is_one_of(name, {"env"})) {
                while (next < words.size() && (words[next].starts_with("-") || contains(words[next], "=")))
                    ++next;
            } else if (is_one_of(name, {"nohup", "exec", "command", "builtin", "eval", "time", "nice", "ionice",
                                        "stdbuf", "setsid", "chronic", "unbuffer"})) {
                while (next < words.size() && words[next].starts_with("-"))
                    ++next;
            } else if (name == "timeout") {
                while (next < words.size() && words[next].starts_with("-"))
                    ++next;
                ++next;  // the duration
            } else if (name == "xargs") {
                while (next < words.size() && words[next].starts_with("-"))
                    ++next;
                position = Position::Handed;
            } else if (is_shell(name)) {
                while (next < words.size() && words[next].starts_with("-") && !contains(words[next], "c"))
                    ++next;
                if (next < words.size() && words[next].starts_with("-") && contains(words[next], "c"))
                    ++next;  // the script follows
                else
                    return;
            } else {
                return;
            }
            at = next;
        }
    };
    command_at(0, Position::Command);
    for (std::size_t at = 0; at + 1 < words.size(); ++at)
        if (is_one_of(words[at], {"-exec", "-execdir", "-ok", "-okdir"}))
            command_at(at + 1, Position::Handed);
    return found;
}

bool has_flag(std::span<const std::string_view> args, char short_flag, std::string_view long_flag)
{
    for (auto arg : args) {
        if (arg == long_flag)
            return true;
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && contains(arg.substr(1), std::string_view(&short_flag, 1)))
            return true;
    }
    return false;
}

bool has_word(std::span<const std::string_view> args, std::initializer_list<std::string_view> words)
{
    return std::ranges::any_of(args, [&](std::string_view arg) { return is_one_of(program_name(arg), words); });
}

// The Linux programs of the name-only rows.
std::optional<std::string_view> linux_name_row(const Invocation& run)
{
    const auto name = run.name;
    if (name == "rm" && (run.position == Position::Handed || has_flag(run.args, 'r', "--recursive")))
        return deletion;
    if (name == "find" && has_word(run.args, {"-delete"}))
        return deletion;
    if (name.starts_with("mkfs") || is_one_of(name, {"sfdisk", "parted", "wipefs"}))
        return formatting;
    if (name == "dd" && std::ranges::any_of(run.args, [](std::string_view arg) { return arg.starts_with("of=/dev/"); }))
        return formatting;
    if (is_one_of(name, {"poweroff", "halt"}))
        return power;
    if (name == "systemctl" && has_word(run.args, {"poweroff", "reboot", "halt"}))
        return power;
    if (is_one_of(name, {"shred", "wipe"}))
        return secure_wipe;
    return std::nullopt;
}

std::optional<std::string_view> windows_name_row(std::string_view name)
{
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
    return std::nullopt;
}

bool runs_any(const std::vector<Invocation>& runs, std::initializer_list<std::string_view> names)
{
    return std::ranges::any_of(runs, [&](const Invocation& run) { return is_one_of(run.name, names); });
}

bool is_download_or_decode(const std::vector<Invocation>& runs)
{
    return std::ranges::any_of(runs, [](const Invocation& run) {
        return is_one_of(run.name, {"curl", "wget"}) ||
               (run.name == "base64" && (has_flag(run.args, 'd', "--decode")));
    });
}

std::optional<std::string_view> built_in_category(std::span<const Segment> segments, std::size_t index)
{
    const auto segment = segments[index].text;
    const auto words = words_of(segment);
    const auto runs = invocations_of(words);

    // 1. Program names.
    if (auto row = windows_name_row(first_word_name(segment)))
        return row;
    for (const auto& run : runs) {
        if (auto row = windows_name_row(run.name))
            return row;
        if (auto row = linux_name_row(run))
            return row;
    }
    // 2. Registry.
    if (contains_any(segment, {"reg delete", "reg add", "reg update", "reg import", "reg save", "reg restore"}))
        return registry;
    // 3. Accounts and shares.
    if (contains_any(segment, {"net user", "net localgroup", "net share", "net accounts"}) ||
        runs_any(runs, {"useradd", "userdel", "usermod", "passwd", "groupadd"}))
        return accounts;
    // 4. File permissions.
    if (contains(segment, "icacls") && contains_any(segment, {"/grant", "/deny", "/remove", "/setowner"}))
        return permissions;
    for (const auto& run : runs)
        if ((is_one_of(run.name, {"chmod", "chown"}) && has_flag(run.args, 'r', "--recursive")) || run.name == "setfacl")
            return permissions;
    // 5. Services.
    if (contains_any(segment, {"sc create", "sc delete", "sc config", "sc stop", "sc start"}))
        return services;
    for (const auto& run : runs)
        if ((run.name == "systemctl" && has_word(run.args, {"start", "stop", "enable", "disable", "mask"})) ||
            (run.name == "service" && has_word(run.args, {"stop"})))
            return services;
    // 6. Recursive deletion.
    if (contains_any(segment, {"rm -rf", "rm -r ", "rm -f ", " -recurse", "remove-item"}))
        return recursive_deletion;
    // 7. Hidden or inline execution: PowerShell's switches, and a download or a decoded text run by
    // a shell (piped into it, or substituted into its script).
    if ((segment.starts_with("powershell") || segment.starts_with("pwsh")) &&
        contains_any(segment, {"-enc", "encodedcommand", "-command", " -c ", "-windowstyle", "hidden", "iex",
                               "invoke-expression"}))
        return inline_execution;
    for (const auto& run : runs) {
        if (!is_shell(run.name))
            continue;
        if (contains_any(segment, {"$(curl", "$(wget", "<(curl", "<(wget", "`curl", "`wget", "base64 -d",
                                   "base64 --decode"}))
            return inline_execution;
        for (std::size_t before = index; before > 0 && segments[before].piped; --before)
            if (is_download_or_decode(invocations_of(words_of(segments[before - 1].text))))
                return inline_execution;
    }
    return std::nullopt;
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

std::optional<std::string> classify_dangerous_command(std::string_view command, std::string_view deny_words)
{
    const auto lowered = unicode_lower(command);
    const auto segments = segments_of(lowered);
    for (std::size_t index = 0; index < segments.size(); ++index)
        if (auto category = built_in_category(segments, index))
            return std::string(*category);

    const auto entries = deny_entries(deny_words);
    for (const auto& segment : segments)
        for (const auto& entry : entries)
            if (contains(segment.text, entry)) {
                std::string joined;
                for (const auto& each : entries)
                    joined += (joined.empty() ? "" : "/") + each;
                return fmt::format("命中用户禁用命令名单（{}）", joined);
            }
    return std::nullopt;
}

}  // namespace orvane::harness
