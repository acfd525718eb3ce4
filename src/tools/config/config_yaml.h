// The YAML configuration file of a managed tool whose provider is one top-level section: the
// section is replaced, every other top-level key keeps its value, its type and its place.
#pragma once
#include "core/result.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::tools {

class SwitchGuard;  // tools/config/switch_record.h

// The members of the top-level mapping "providers" in `text`, in order, each as a text (a
// scalar's own text, another node's one-line source); none when the text is no YAML mapping or
// has no such mapping.
std::optional<std::vector<std::pair<std::string, std::string>>> yaml_providers_section(std::string_view text);

// Sets the top-level key "providers" of the YAML mapping in `target` to the mapping base_url,
// api_key, model (in this order, each a double-quoted string, so a key such as 123 stays text).
// An existing "providers" keeps its place; a new one comes after the other keys. Other scalars keep
// their quoting ('123' stays a string); comments and layout are not kept; the output is block
// style with two-space indentation. A missing or blank file starts as an empty mapping; a file
// that does not parse as YAML or whose top level is not a mapping is backed up (back_up_config_file,
// its note answered) and starts as one too. A file that exists but cannot be read is left alone and its read error
// answered. A file of several documents is refused ("配置文件含有多个 YAML 文档…") and left as it
// is, since only one could be written back. A `guard` (the provider switch) is asked before a
// value of the user's in "providers" is replaced or dropped, and records what the file then holds.
// Takes the target's ConfigFileLock; writes as replace_config_file. Any thread.
Result<ConfigNotes> update_yaml_providers(const std::filesystem::path& target, std::string_view base_url,
                                          std::string_view api_key, std::string_view model,
                                          const SwitchGuard* guard = nullptr);

}  // namespace orvane::tools
