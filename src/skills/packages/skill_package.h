// Skill packages: ZIP archives unpacked into the folder of their slug. A package is unpacked into a
// staging folder first and moves into the skills folder only once it unpacked whole and passed its
// checks, so a failed or refused install leaves an installed skill as it was.
#pragma once
#include "core/files/regular_file.h"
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

// The one entry that is the skill's `SKILL.md`: the file entry that lands directly in the skill
// folder as `SKILL.md` by package_prefix and entry_target, the last one when several do (as an
// unpacking that writes them in order leaves it); none when no file entry does (a link, a name
// such as MY_SKILL.md, one too deep, Finder's `._SKILL.md`). The preview reads it, every install
// that requires `SKILL.md` refuses without it, and an install writes it and no other there.
const ZipEntry* package_readme(std::span<const ZipEntry> entries);

// The refusal of a package without its SKILL.md, by the preview and every install that needs one.
inline constexpr std::string_view missing_skill_md_text = "解压后未找到 SKILL.md，技能包无效";
// The refusal of a package whose SKILL.md is not UTF-8 (the chat and the skill list could not read
// it), by the preview and every install that needs SKILL.md.
inline constexpr std::string_view skill_md_not_utf8_text = "读取 SKILL.md 失败: 文件不是 UTF-8 编码的文本";
// The refusal of a package that makes one path both a file and a folder, which no unpacking can
// write: "技能包内的 {path} 既是文件又是目录，技能包无效" (the path within the skill folder).
std::string package_conflict_text(std::string_view path);

// Whether an entry is Finder's bookkeeping: anything under `__MACOSX/`, or a `.DS_Store` file.
bool is_package_clutter(std::string_view raw_name);

// Whether an entry's name could climb out of the skill folder: an absolute name ("/x", "\\x", a
// drive such as "C:") or a ".." component. Such an entry is skipped, never cleaned into place.
bool is_unsafe_entry_name(std::string_view raw_name);

// Where an entry lands, relative to the skill folder: its name split at "/" and "\" (cut at a NUL),
// the prefix taken off as a whole first component, "." components dropped. None for an unsafe
// name, clutter, a name outside a non-empty prefix, or when nothing is left.
std::optional<std::filesystem::path> entry_target(std::string_view raw_name, std::string_view prefix);

// The note a success text carries for entries left out that a user may have meant to install
// (unsafe names, links, files outside the skill's folder): "" for none, else
// "（已跳过 {} 个条目：路径不安全、链接或在技能目录之外）".
std::string skipped_entries_note(std::size_t skipped_entries);

// A skill package's archive, read as often as a reading of it needs: a ZIP file on disk (through
// the descriptor opened once, so the file read is the file checked) or bytes held in memory (a
// download), which must outlive it. Every reading is bounded by the ZIP reader's limits.
class PackageArchive {
public:
    // "无法打开文件: {}" when `zip_path` cannot be opened or is no regular file (a pipe is refused
    // without waiting).
    static Result<PackageArchive> open(const std::filesystem::path& zip_path);
    static PackageArchive over_bytes(std::string_view bytes);

    // A reader from the archive's start. Failures, here and while it reads, are worded by
    // package_failure.
    Result<ZipReader> reader() const;
    // Every entry as listed, no content read (a link's target is there): "无效的 ZIP 文件: {reason}"
    // when it is no readable ZIP archive (not a ZIP, cut short, …), "压缩包内文件过多" past the limit.
    Result<std::vector<ZipEntry>> entries() const;

private:
    PackageArchive(std::optional<RegularFile> file, std::string_view bytes)
        : m_file(std::move(file)), m_bytes(bytes)
    {
    }
    std::optional<RegularFile> m_file;
    std::string_view m_bytes;
};

// A failure of the ZIP reader in the words of a skill package: "无法读取压缩包: {reason}" becomes
// "无效的 ZIP 文件: {reason}"; other failures come back as they are.
Error package_failure(Error error);

enum class Existing { Refuse, Replace };

struct UnpackOptions {
    Existing existing = Existing::Refuse;
    bool saved_only = false;        // write the ".saved_only" marker
    bool require_skill_md = true;   // refuse a package without SKILL.md at its top
    std::string trace_name;         // the command named in the trace log
};

struct UnpackedSkill {
    std::filesystem::path folder;
    std::size_t skipped_entries = 0;  // unsafe names, links and files outside the skill's folder
};

// The content of the package's SKILL.md (package_readme), the package read through as an install
// that requires SKILL.md reads it but nothing written: every entry the install would unpack is
// unpacked and dropped, so a damaged or oversized one refuses here too. Fails exactly as such an
// install fails for the package's own reasons, with its texts: the archive's, missing_skill_md_text,
// package_conflict_text, skill_md_not_utf8_text. Blocking.
Result<std::string> read_package_skill_md(const PackageArchive& archive);

// Unpacks the package as the skill `slug` (which the caller has checked) by package_prefix and
// entry_target, each file streamed from the archive into its place, and answers its folder. Links,
// files outside the skill's folder and unsafe names are left out and counted; Finder's clutter is
// left out uncounted; files get mode 0755 when the package marks them executable, else 0644.
// Errors: "技能 '{}' 已存在，请先卸载或换一个 slug" (Existing::Refuse), missing_skill_md_text and
// package_conflict_text (before anything is written), skill_md_not_utf8_text (when SKILL.md is
// required), "技能 '{}' 正在安装或删除，请稍后再试", the archive's ("无效的 ZIP 文件: {}", "压缩包过大",
// "压缩包内文件过多") and the file system's failures ("创建文件失败 ({}): {}", …). On any error the
// skills folder is as it was. Any thread; blocking.
Result<UnpackedSkill> unpack_skill_package(const PackageArchive& archive, std::string_view slug,
                                           const UnpackOptions& options);

// A text or path in quoted form for log lines: double quotes around it, backslash and quote
// escaped, control characters as \0 \t \r \n or \u{…}.
std::string debug_quoted(std::string_view text);

}  // namespace orvane::skills
