// Recognises shell command lines that must never run on the agent's say-so (deleting trees or
// history, writing over disks, powering off, ending every process, changing accounts, services or
// permissions, running downloaded or hidden code), lines it cannot read for sure (a command word
// only the shell knows, a script from another command's output, a command find or xargs makes
// of what it finds), those that hold code it cannot check (python3 -c …) or arguments it cannot
// know (rm $(…)), and the user's own denied command words. The line is read as the shell
// that runs it reads it; what it cannot read the same way, it refuses. Keeps no state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

enum class CommandVerdict : std::uint8_t {
    Run,     // nothing found: the line goes on to the permission gate
    // It runs code that cannot be checked, makes up an argument its row depends on, writes a
    // file a login runs, or deletes or writes over a file outside the working folder or where it
    // cannot tell: the user is asked in every mode.
    Ask,
    Refuse,  // dangerous, or not readable for sure: it never runs
};

// A program the line starts, as the classifier read it.
struct ReadProgram {
    // The command word as written, then the arguments; none where only the shell knows the word
    // (an expansion or a pattern, which may also stand for several words or none).
    std::vector<std::optional<std::string>> words;
    bool handed = false;  // it is handed more arguments than these (xargs, find -exec)
    bool wraps = false;   // the words of the command it runs follow these (sudo, env, timeout …)
};

struct CommandReview {
    CommandVerdict verdict = CommandVerdict::Run;
    std::string reason;  // the category (Refuse) or what cannot be checked (Ask)
    // Every program the line was read to start, wrappers and the commands they run included;
    // complete unless the line is refused.
    std::vector<ReadProgram> programs;
};

// The shell that runs the line: dash, whose grammar is read exactly, or a /bin/sh that may be
// dash or bash, for which a construct the two read differently cannot be checked.
enum class LineShell : std::uint8_t { Dash, Posix };

// Lines longer than this are refused at once: "命令过长，无法检查".
inline constexpr std::size_t max_reviewed_command_bytes = 640 * 1024;

// The verdict on `command`. A category ("删除操作（不可逆，请用户手动处理）" …) refuses; so does
// "命中用户禁用命令名单（{}）", with every entry of `deny_words` joined by "/", when only the user's
// list hits. Every simple command the line runs counts, however it is nested: groups, compound
// commands, substitutions, functions, `eval`, `trap` and `sh -c`/`su -c` strings, scripts fed to a
// shell, and the commands of wrappers (sudo, env, timeout, chroot, unshare, xargs, find -exec …).
// `workdir` is the folder the line starts in, with PWD and OLDPWD naming it (as run_command starts
// it): a deletion, truncation or overwrite of a file outside it asks ("写入工作目录之外的文件，无法检查"),
// of the accounts', login keys' or system programs' files refuses. Paths are read as the shell
// reads them: ~, $HOME, $PWD, $OLDPWD and the folders each cd may lead to; where a path begins at
// a folder the reading does not follow, the user is asked. The deny list is matched
// as plain text against the lower-cased pieces of the line between ";", "&", "|" and line ends,
// after every built-in test. Linear in the length of the line. Any thread.
CommandReview review_command(std::string_view command, std::string_view deny_words,
                             const std::filesystem::path& workdir = {}, LineShell shell = LineShell::Dash);

// The reason `review_command` refuses `command`, or none when it does not.
std::optional<std::string> classify_dangerous_command(std::string_view command, std::string_view deny_words,
                                                      const std::filesystem::path& workdir = {});

}  // namespace orvane::harness
