// Skill packages: ZIP archives unpacked into the folder of their slug. A package is unpacked into a
// staging folder first and moves into the skills folder only once it unpacked whole and passed its
// checks, so a failed or refused install leaves an installed skill as it was.
#pragma once
#include "core/files/zip_archive.h"
#include "core/result.h"
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::skills {

// The one top folder under which every file of the package lies, or "" when the files do not share
// one (a package written by export keeps SKILL.md at its top). Folder entries and empty names do
// not count.
std::string package_prefix(std::span<const ZipEntry> entries);

// Where an entry lands, relative to the skill folder: its name split at "/" and "\" (cut at a NUL),
// the prefix taken off as a whole first component, and only plain components kept (no root, drive,
// "." or ".."). None when nothing is left.
std::optional<std::filesystem::path> entry_target(std::string_view raw_name, std::string_view prefix);

enum class Existing { Refuse, Replace };

struct UnpackOptions {
    Existing existing = Existing::Refuse;
    bool saved_only = false;        // write the ".saved_only" marker
    bool require_skill_md = true;   // refuse a package without SKILL.md at its top
    std::string trace_name;         // the command named in the trace log
};

// Unpacks `entries` as the skill `slug` (which the caller has checked) and answers its folder.
// Symlink entries are left out; files get mode 0755 when the package marks them executable, else
// 0644. Errors: "技能 '{}' 已存在，请先卸载或换一个 slug" (Existing::Refuse), "解压后未找到 SKILL.md，
// 技能包无效", "技能 '{}' 正在安装或删除，请稍后再试", and the file system's failures ("创建文件失败
// ({}): {}", …). On any error the skills folder is as it was. Any thread; blocking.
Result<std::filesystem::path> unpack_skill_package(std::span<const ZipEntry> entries, std::string_view slug,
                                                   const UnpackOptions& options);

// The entries of the ZIP file at `zip_path`: "无法打开文件: {}" when it cannot be opened, "无效的 ZIP
// 文件: {}" when it is no readable ZIP archive, the size limits' texts when it is too large.
Result<std::vector<ZipEntry>> read_skill_package(const std::filesystem::path& zip_path);

// The same for a downloaded package held in memory.
Result<std::vector<ZipEntry>> read_skill_package_bytes(std::string_view bytes);

// A text or path in quoted form for log lines: double quotes around it, backslash and quote
// escaped, control characters as \0 \t \r \n or \u{…}.
std::string debug_quoted(std::string_view text);

}  // namespace orvane::skills
