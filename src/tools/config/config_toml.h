// The tools' TOML files, edited as text: a writer sets the keys or replaces the tables it owns
// (Gemini CLI's [general] of the switch, Codex's provider and [mcp_servers.*]), and every other byte
// of the user's file stays where it was.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

class SwitchGuard;  // tools/config/switch_record.h

// The marker line written above the keys when the switch adds them.
inline constexpr std::string_view toml_marker_comment = "# Orvane - 自动配置";

// A key as a header or a key/value line writes it: bare when it can be, else a basic string.
std::string toml_key(std::string_view key);

// "[a.b]" for the table {"a", "b"}.
std::string toml_table_header(std::span<const std::string> table);

// A value's TOML text on one line: strings as basic strings, arrays and objects inline, booleans and
// numbers as they are (a null, or a number TOML cannot hold, as the text of its JSON).
std::string toml_value_text(const json& value);

// One key of a table and the TOML text of its value.
struct TomlSetting {
    std::string key;
    std::string value;
};

// `text` with `settings` set in `table` (empty: the keys above the first header): an existing key's
// statement (its continuation lines included) is replaced in place, missing keys go right below the
// table's header (for the root, after its last key, or at the top), with `marker` on a line above
// them when the table does not hold it yet; a missing table is appended at the end. None when the
// text defines the table or one of the keys in another way (dotted keys or an inline table reaching
// into it, an array of tables, a header defined twice, a key that is a table too), where an edit
// could not keep the file valid.
std::optional<std::string> set_toml_table_keys(std::string_view text, std::span<const std::string> table,
                                               std::span<const TomlSetting> settings, std::string_view marker = {});

// The lines of a table with its subtables ([t] and every [t.*] right after it): from its header to
// past its last key, so comments before the next table stay outside. None without a header for it.
struct TomlBlock {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<TomlBlock> find_toml_table_block(std::string_view text, std::span<const std::string> table);

// Whether the top-level name `name` is defined other than by headers [name.x]: a key of its own at
// the top, a key in [name] itself, or an array of tables [[name…]]. Such a file cannot take tables
// of its own below [name.x] safely.
bool toml_names_inline(std::string_view text, std::string_view name);

// The header of the first table below `name` ([name.x] with its subtables [name.x.*]) that a block
// edit (find_toml_table_block) cannot take whole: a header given twice, a subtable apart from its
// table's lines, before its table or without it. None when each is one run of tables opened by its
// own header.
std::optional<std::string> toml_subtable_split(std::string_view text, std::string_view name);

// The names of the tables right below `name` that have a header ([name.x] gives "x"), in order.
std::vector<std::string> toml_subtable_names(std::string_view text, std::string_view name);

// `text` with the block of `table` replaced by `block` (its own lines, ending in a line break), or
// removed when `block` is empty, or `block` appended after a blank line when there is none. A
// removed block takes a blank line before it along when a blank line (or the end) follows it, so
// adding and removing a block gives the file back as it was.
std::string replace_toml_table_block(std::string_view text, std::span<const std::string> table, std::string_view block);

// The string that `key` of `table` holds (a basic string with its escapes read, or a literal one);
// none when the key is missing, holds another kind of value or the table cannot be found safely.
std::optional<std::string> toml_string_value(std::string_view text, std::span<const std::string> table,
                                             std::string_view key);

// What `key` of `table` holds as a switch compares it: a string's text, else the value's source as
// written (up to its trailing comment); none when the key is missing or the table cannot be found
// safely.
std::optional<std::string> toml_value_as_text(std::string_view text, std::span<const std::string> table,
                                              std::string_view key);

// `text` with api_endpoint and api_key of the table [general] set to the two TOML basic strings:
// an existing key's statement (its continuation lines included) is replaced in place, a missing
// key goes right below the table's header with the marker line above it, and a missing table is
// appended at the end with the marker. None when the text defines "general" in another way (a
// dotted key or inline table at the top level, an array of tables), where an edit could not keep
// the file valid.
std::optional<std::string> set_toml_general_keys(std::string_view text, std::string_view base_url,
                                                 std::string_view api_key);

// Takes the target's lock and writes the file as replace_config_file does: the least edit of the
// old text (set_toml_general_keys), or, for a file that cannot be edited so, the four lines of the
// switch. A missing file gets the four lines. Before a write, the old text is copied aside
// (back_up_config_file) when it is not valid TOML or cannot be edited; the answer holds that copy's
// note. An edit that changes nothing writes and copies nothing. A `guard` (the provider switch) is
// asked before a value of the user's is replaced, and records what the file then holds.
Result<ConfigNotes> update_toml_general(const std::filesystem::path& target, std::string_view base_url,
                                        std::string_view api_key, const SwitchGuard* guard = nullptr);

// The keys one writer sets in one table.
struct TomlTableSettings {
    std::vector<std::string> table;  // empty: the keys above the first header
    std::vector<TomlSetting> settings;
};

// Takes the target's lock and sets each table's keys in turn (set_toml_table_keys; a missing file
// starts empty), writing as replace_config_file does. A file that cannot be edited so is refused
// and left as it is: "配置文件 {path} 的 {table} 写法无法安全修改，未作修改". Before a write, a file that
// is not valid TOML is copied aside (its note answered), since the edit keeps the rest of it. An
// edit that changes nothing writes and copies nothing. A `guard` (the provider switch) is asked
// before a value of the user's is replaced, and records what the file then holds. Any thread.
Result<ConfigNotes> update_toml_tables(const std::filesystem::path& target, std::span<const TomlTableSettings> tables,
                                       const SwitchGuard* guard = nullptr);

}  // namespace orvane::tools
