// Recognises shell command lines that must never run on the agent's say-so (deleting trees,
// formatting disks, powering off, changing accounts, services or permissions, hidden inline
// execution) and the user's own denied command words. A pure function: no settings, no state.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane::harness {

// The danger category of `command` ("删除操作（不可逆，请用户手动处理）" …), or "命中用户禁用命令名单（{}）"
// with every entry of `deny_words` joined by "/" when only the user's list hits, or none. The line
// is lower-cased and cut into segments at "&", "|", ";" and line ends; the built-in tests run over
// every segment before the deny list is looked at. Any thread.
std::optional<std::string> classify_dangerous_command(std::string_view command, std::string_view deny_words);

}  // namespace orvane::harness
