// Recognises shell command lines that must never run on the agent's say-so (deleting trees or
// history, writing over disks, powering off, ending every process, changing accounts, services or
// permissions, running downloaded or hidden code) and the user's own denied command words.
// Every simple command of the line counts, however it is nested. Keeps no state.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::harness {

// The danger category of `command` ("删除操作（不可逆，请用户手动处理）" …), or "命中用户禁用命令名单（{}）"
// with every entry of `deny_words` joined by "/" when only the user's list hits, or none. The line
// is read by the shell's grammar: each simple command it runs, in groups, compound commands,
// substitutions, `eval` and `sh -c`/`su -c` strings, `xargs` and `find -exec`, is looked at with
// its wrappers (sudo, env, nohup, timeout …) taken off; a line nested too deeply to read whole is
// refused. `workdir` is the folder the line runs in, for the forms that are harmless only inside it
// (`truncate -s 0`); a leading ~ stands for the home folder. The deny list is matched as plain text
// against the lower-cased pieces of the line between ";", "&", "|" and line ends, after every
// built-in test. Any thread.
std::optional<std::string> classify_dangerous_command(std::string_view command, std::string_view deny_words,
                                                      const std::filesystem::path& workdir = {});

}  // namespace orvane::harness
