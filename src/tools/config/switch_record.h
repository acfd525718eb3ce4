// What the provider switch wrote into each tool file, so that a later switch tells a value the user
// set from one it wrote itself, and keeps a copy of the file before it replaces one of the user's.
// A file of the program's own: app_data_dir()/tool_switch_record.json,
// {"files": {"<file path>": {"<value name>": "<SHA-256 of the value, hex>"}}} — digests only, since
// the values are keys.
#pragma once
#include "core/result.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// One value a switch's write sets or removes in a file.
struct ReplacedValue {
    std::string name;                   // its place in the file: "env.ANTHROPIC_API_KEY", "model"
    std::optional<std::string> before;  // what the file holds there (a string's text, else its source), none when nothing
    std::optional<std::string> after;   // what the write leaves there, none when it removes it
};

// The check every file write of a switch passes. `known` are values the program holds elsewhere
// (the providers' keys and addresses): a file that holds one of them loses nothing when the switch
// replaces it, so no copy is kept for it.
class SwitchGuard {
public:
    // `secrets`: the key (or token) the switch writes; a file it puts one into is the owner's alone.
    explicit SwitchGuard(std::vector<std::string> known = {}, std::vector<std::string> secrets = {});
    // Whether the write of `values` leaves one of the secrets in the file.
    HoldsSecret holds_secret(std::span<const ReplacedValue> values) const;

    // Called under the target's lock, before the write replaces `old_text`. When a value it changes
    // is neither what the switch recorded for that place nor one of `known`, the old text is copied
    // to config_backups_dir() (write_dated_backup) and the answer is the note that names the values
    // (never their content) and the copy. A read-only target is refused before any copy. Fails with
    // the copy's error, and then nothing may be written.
    Result<ConfigNotes> before_write(const std::filesystem::path& target, std::string_view old_text,
                                     std::span<const ReplacedValue> values) const;

    // Records the values the file now holds as the switch's. Called once the write succeeded, or
    // when the file already held them. A failure to record is logged: the next switch then keeps
    // one copy too many, never one too few.
    void after_write(const std::filesystem::path& target, std::span<const ReplacedValue> values) const;

private:
    static void record_written_values(const std::filesystem::path& target, std::span<const ReplacedValue> values);
    bool is_known(std::string_view value) const;
    std::vector<std::string> m_known;
    std::vector<std::string> m_secrets;
};

}  // namespace orvane::tools
