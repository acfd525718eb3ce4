// Skill packages: ZIP archives unpacked into the folder of their slug. A package is unpacked into a
// staging folder first and moves into the skills folder only once it unpacked whole and passed its
// checks, so a failed or refused install leaves an installed skill as it was.
#pragma once
#include "core/files/zip_archive.h"
#include "core/result.h"
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::skills {

// The top folder whose content is the skill, taken off every entry name it leads; "" when the skill
// is the package's top. Finder's `__MACOSX/` tree and `.DS_Store` files, and names entry_target
// refuses, never count. In this order:
//   - a `SKILL.md` file at the top: "";
//   - else the single top folder holding a `SKILL.md` file directly (other top-level files, such as
//     a README beside it, do not count);
//   - else (no such folder, or several) the one top folder under which every file lies, or "".
// Both separators, "/" and "\", split names. Install and preview read a package by this one rule.
std::string package_prefix(std::span<const ZipEntry> entries);

// The entry that lands as `SKILL.md` directly in the skill folder by package_prefix and
// entry_target, or none. The preview reads it; an install needs it.
const ZipEntry* package_readme(std::span<const ZipEntry> entries);

// Whether an entry is Finder's bookkeeping: anything under `__MACOSX/`, or a `.DS_Store` file.
bool is_package_clutter(std::string_view raw_name);

// Whether an entry's name could climb out of the skill folder: an absolute name ("/x", "\\x", a
// drive such as "C:") or a ".." component. Such an entry is skipped, never cleaned into place.
bool is_unsafe_entry_name(std::string_view raw_name);

// Where an entry lands, relative to the skill folder: its name split at "/" and "\" (cut at a NUL),
// the prefix taken off as a whole first component, "." components dropped. None for an unsafe
// name, clutter, a name outside a non-empty prefix, or when nothing is left.
std::optional<std::filesystem::path> entry_target(std::string_view raw_name, std::string_view prefix);

// The note a success text carries for unsafe entries left out: "" for none, else
// "（已跳过 {} 个路径不安全的条目）".
std::string skipped_entries_note(std::size_t unsafe_entries);

enum class Existing { Refuse, Replace };

struct UnpackOptions {
    Existing existing = Existing::Refuse;
    bool saved_only = false;        // write the ".saved_only" marker
    bool require_skill_md = true;   // refuse a package without SKILL.md at its top
    std::string trace_name;         // the command named in the trace log
};

struct UnpackedSkill {
    std::filesystem::path folder;
    std::size_t unsafe_entries = 0;  // left out by is_unsafe_entry_name
};

// Unpacks `entries` as the skill `slug` (which the caller has checked) by package_prefix and
// entry_target, and answers its folder. Symlink entries and clutter are left out, and so are unsafe
// names, which are counted; files get mode 0755 when the package marks them executable, else 0644.
// Errors: "技能 '{}' 已存在，请先卸载或换一个 slug" (Existing::Refuse), "解压后未找到 SKILL.md，技能包无效",
// "技能 '{}' 正在安装或删除，请稍后再试", and the file system's failures ("创建文件失败 ({}): {}", …).
// On any error the skills folder is as it was. Any thread; blocking.
Result<UnpackedSkill> unpack_skill_package(std::span<const ZipEntry> entries, std::string_view slug,
                                           const UnpackOptions& options);

// The entries of the ZIP file at `zip_path`: "无法打开文件: {}" when it cannot be opened or is no
// regular file (a pipe is refused without waiting), "无效的 ZIP 文件: {reason}" when it is no
// readable ZIP archive (the reason in Chinese: not a ZIP, cut short, a bad checksum, …), "压缩包过大"
// or "压缩包内文件过多" past the limits.
Result<std::vector<ZipEntry>> read_skill_package(const std::filesystem::path& zip_path);

// The same for a downloaded package held in memory, with the same texts.
Result<std::vector<ZipEntry>> read_skill_package_bytes(std::string_view bytes);

// A text or path in quoted form for log lines: double quotes around it, backslash and quote
// escaped, control characters as \0 \t \r \n or \u{…}.
std::string debug_quoted(std::string_view text);

}  // namespace orvane::skills
