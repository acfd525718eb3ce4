#include "skills/packages/skill_package.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_lock.h"
#include "skills/packages/install_leftovers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <set>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view separators = "/\\";

bool names_folder(const ZipEntry& entry)
{
    return entry.kind == ZipEntryKind::Directory || entry.name.ends_with('/') || entry.name.ends_with('\\');
}

// The components of a stored name: cut at a NUL, split at either separator, empty and "." pieces
// dropped.
std::vector<std::string_view> components(std::string_view name)
{
    name = name.substr(0, name.find('\0'));
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const auto end = name.find_first_of(separators);
        if (const auto part = name.substr(0, end); !part.empty() && part != ".")
            parts.push_back(part);
        if (end == std::string_view::npos)
            break;
        name.remove_prefix(end + 1);
    }
    return parts;
}

// Replaces the trace file whole, as every write of it does. A lost line never matters.
void trace(const std::string& text)
{
    auto fd = platform::open_private_temp_file("tarnwell_install_debug.log", O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd)
        return;
    [[maybe_unused]] auto written = ::write(*fd, text.data(), text.size());
    ::close(*fd);
}

// Why an entry is left out of the skill folder, when it is.
enum class LeftOut { No, Silently, Counted };

LeftOut left_out(const ZipEntry& entry, const std::optional<fs::path>& relative, const ZipEntry* readme)
{
    if (is_package_clutter(entry.name))
        return LeftOut::Silently;
    if (is_unsafe_entry_name(entry.name))
        return LeftOut::Counted;
    if (!relative) {
        // A file or link beside the skill's folder (a README next to it, assets/) is what the user
        // may have meant to install, and is counted; folder entries and the top folder's own are not.
        return names_folder(entry) || components(entry.name).empty() ? LeftOut::Silently : LeftOut::Counted;
    }
    if (entry.kind == ZipEntryKind::Symlink)
        return LeftOut::Counted;
    // Only the package's SKILL.md lands there; another copy would replace it.
    if (readme && &entry != readme && entry.kind == ZipEntryKind::File && *relative == fs::path("SKILL.md"))
        return LeftOut::Silently;
    return LeftOut::No;
}

// The package as every reading of it takes it: its entries, the prefix of the skill folder and
// the index of its SKILL.md among the entries.
struct PackagePlan {
    std::vector<ZipEntry> entries;
    std::string prefix;
    std::optional<std::size_t> readme;
};

// A path that one kept entry makes a file and another a folder (a file "a" and a file "a/b", or a
// SKILL.md and a folder entry "SKILL.md/"): no unpacking can write both.
std::optional<fs::path> layout_conflict(const PackagePlan& plan)
{
    const ZipEntry* readme = plan.readme ? &plan.entries[*plan.readme] : nullptr;
    std::set<fs::path> files;
    std::set<fs::path> folders;
    for (const auto& entry : plan.entries) {
        const auto relative = entry_target(entry.name, plan.prefix);
        if (left_out(entry, relative, readme) != LeftOut::No)
            continue;
        const bool folder = names_folder(entry);
        (folder ? folders : files).insert(*relative);
        for (auto parent = relative->parent_path(); !parent.empty(); parent = parent.parent_path())
            folders.insert(parent);
    }
    for (const auto& file : files)
        if (folders.contains(file))
            return file;
    return std::nullopt;
}

// Reads the entry list and lays the package out. Fails with the archive's texts, with
// missing_skill_md_text when `require_skill_md` and no SKILL.md lands at the skill folder's top,
// and with package_conflict_text for a path that would be a file and a folder.
Result<PackagePlan> plan_package(const PackageArchive& archive, bool require_skill_md)
{
    PackagePlan plan;
    plan.entries = TRY(archive.entries());
    plan.prefix = package_prefix(plan.entries);
    if (const auto* readme = package_readme(plan.entries))
        plan.readme = static_cast<std::size_t>(readme - plan.entries.data());
    if (require_skill_md && !plan.readme)
        return fail(std::string(missing_skill_md_text));
    if (const auto conflict = layout_conflict(plan))
        return fail(package_conflict_text(conflict->string()));
    return plan;
}

// What a reading of the package does with an entry it keeps: a folder, a file whose content
// `reader` is at, or the package's SKILL.md, whose content is already read (and checked to be
// UTF-8 when the reading requires SKILL.md).
struct EntryVisit {
    const ZipEntry& entry;
    const fs::path& relative;
    ZipReader& reader;
    enum { Folder, File, Readme } kind;
    const std::string* readme_bytes = nullptr;
};
using EntrySink = std::function<Result<>(const EntryVisit& visit)>;

// Reads the rest of the current file's content and drops it: its size and checksum are checked
// as an unpacking checks them.
Result<> pass_over(ZipReader& reader)
{
    char buffer[64 * 1024];
    for (;;) {
        auto got = reader.read(buffer);
        if (!got)
            return std::unexpected(package_failure(std::move(got).error()));
        if (*got == 0)
            return {};
    }
}

// Reads the package through in stored order as an install does, entry by entry: what the install
// leaves out is passed over unread, every other entry goes to `sink` (a file's content read there
// or passed over, which then reads it through all the same: its size and checksum are checked
// either way). Answers how many entries were left out and counted. `trace_name` names the trace
// lines of an install; none are written without it.
Result<std::size_t> read_through(const PackageArchive& archive, const PackagePlan& plan, bool require_skill_md,
                                 std::string_view trace_name, const fs::path& root, const EntrySink& sink)
{
    const ZipEntry* readme = plan.readme ? &plan.entries[*plan.readme] : nullptr;
    auto reader = TRY(archive.reader());
    std::size_t skipped = 0;
    for (std::size_t index = 0; index < plan.entries.size(); ++index) {
        const auto header = reader.next();
        if (!header)
            return std::unexpected(package_failure(header.error()));
        if (!*header)
            return fail("无效的 ZIP 文件: 文件已损坏", "fewer entries than listed");
        const auto& entry = plan.entries[index];
        const auto relative = entry_target(entry.name, plan.prefix);
        if (!trace_name.empty())
            trace(fmt::format("[{}] entry[{}] raw_name={} outpath={}\n", trace_name, index, debug_quoted(entry.name),
                              debug_quoted((relative ? root / *relative : root).string())));
        switch (left_out(entry, relative, readme)) {
        case LeftOut::Silently:
            continue;
        case LeftOut::Counted:
            spdlog::info("[skills] package entry {} is {} and is left out", debug_quoted(entry.name),
                         entry.kind == ZipEntryKind::Symlink ? "a link"
                         : is_unsafe_entry_name(entry.name)  ? "named to leave the skill folder"
                                                             : "outside the skill's folder");
            ++skipped;
            continue;
        case LeftOut::No:
            break;
        }
        if (names_folder(entry)) {
            TRY(sink({entry, *relative, reader, EntryVisit::Folder}));
        } else if (&entry == readme) {
            std::string bytes;
            if (auto read = reader.read_rest(bytes); !read)
                return std::unexpected(package_failure(std::move(read).error()));
            if (require_skill_md && !is_utf8(bytes))
                return fail(std::string(skill_md_not_utf8_text));
            TRY(sink({entry, *relative, reader, EntryVisit::Readme, &bytes}));
        } else {
            TRY(sink({entry, *relative, reader, EntryVisit::File}));
        }
    }
    return skipped;
}

// Unpacks every entry below `root`, which is a fresh folder of its own, streaming each file from
// the archive; answers how many entries were left out and counted.
Result<std::size_t> unpack_into(const fs::path& root, const PackageArchive& archive, const PackagePlan& plan,
                                bool require_skill_md, std::string_view trace_name)
{
    return read_through(archive, plan, require_skill_md, trace_name, root, [&](const EntryVisit& visit) -> Result<> {
        const auto target = root / visit.relative;
        std::error_code error;
        if (visit.kind == EntryVisit::Folder) {
            fs::create_directories(target, error);
            if (error)
                return fail(fmt::format("创建目录失败 ({}): {}", debug_quoted(target.string()), system_error_text(error)));
            return {};
        }
        fs::create_directories(target.parent_path(), error);
        if (error)
            return fail(fmt::format("创建父目录失败 ({}): {}", debug_quoted(target.parent_path().string()),
                                    system_error_text(error)));
        const auto create_text = fmt::format("创建文件失败 ({})", debug_quoted(target.string()));
        const UnpackTexts texts{.create = create_text, .write = "写入失败"};
        auto written = visit.kind == EntryVisit::Readme
                           ? write_zip_entry_file(target, {visit.entry.name, visit.entry.kind, visit.entry.mode, *visit.readme_bytes}, texts)
                           : write_zip_entry_stream(target, visit.entry, visit.reader, texts);
        if (!written)
            return std::unexpected(package_failure(std::move(written).error()));
        return {};
    });
}

// A fresh folder beside the skills folder (same file system, so the swap is a rename) that no
// listing of skills shows.
Result<fs::path> make_staging_folder()
{
    const auto parent = skill_staging_dir();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        return fail(fmt::format("创建目录失败: {}", system_error_text(error)), parent.string());
    std::string pattern = (parent / fmt::format("{}XXXXXX", staging_folder_prefix)).string();
    if (!::mkdtemp(pattern.data()))
        return fail(fmt::format("创建目录失败: {}", system_error_text(errno)), parent.string());
    return fs::path(pattern);
}

// Removes a staging folder on every way out.
struct StagingCleanup {
    fs::path folder;
    ~StagingCleanup()
    {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

// Moves the unpacked folder into place; an existing skill is moved aside first and restored when
// the move fails, so the skill folder is never left missing on failure.
Result<> swap_into_place(const fs::path& unpacked, const fs::path& target, const fs::path& staging)
{
    std::error_code error;
    const auto old_copy = staging / set_aside_folder_name;
    const bool had_old = fs::exists(fs::symlink_status(target, error));
    if (had_old) {
        // Named first, so that a start after a kill between the renames can put the old one back.
        TRY(write_file_atomically(staging / set_aside_name_file, target.filename().string()));
        fs::rename(target, old_copy, error);
        if (error)
            return fail(fmt::format("清理旧技能失败: {}", system_error_text(error)), target.string());
    }
    fs::rename(unpacked, target, error);
    if (error) {
        std::error_code ignored;
        if (had_old)
            fs::rename(old_copy, target, ignored);
        return fail(fmt::format("创建技能目录失败 ({}): {}", debug_quoted(target.string()), system_error_text(error)));
    }
    return {};
}

// The components of an entry that count for the package's layout: none for a folder entry, a
// symlink, clutter or an unsafe name.
std::vector<std::string_view> file_components(const ZipEntry& entry)
{
    if (entry.kind != ZipEntryKind::File || names_folder(entry) || is_package_clutter(entry.name) ||
        is_unsafe_entry_name(entry.name))
        return {};
    return components(entry.name);
}

// The one top folder under which every file lies, or "".
std::string wrapper_folder(std::span<const ZipEntry> entries)
{
    std::optional<std::string_view> wrapper;
    for (const auto& entry : entries) {
        const auto parts = file_components(entry);
        if (parts.empty())
            continue;
        if (parts.size() < 2 || (wrapper && *wrapper != parts.front()))
            return {};
        wrapper = parts.front();
    }
    return wrapper ? std::string(*wrapper) : std::string();
}

}  // namespace

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

bool is_package_clutter(std::string_view raw_name)
{
    const auto parts = components(raw_name);
    return !parts.empty() && (parts.front() == "__MACOSX" || parts.back() == ".DS_Store");
}

bool is_unsafe_entry_name(std::string_view raw_name)
{
    raw_name = raw_name.substr(0, raw_name.find('\0'));
    if (raw_name.starts_with('/') || raw_name.starts_with('\\'))
        return true;
    const auto parts = components(raw_name);
    if (parts.empty())
        return false;
    const auto first = parts.front();
    if (first.size() >= 2 && first[1] == ':' &&
        ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')))
        return true;  // a drive such as "C:"
    return std::ranges::find(parts, std::string_view("..")) != parts.end();
}

std::string package_prefix(std::span<const ZipEntry> entries)
{
    std::vector<std::string_view> holders;
    for (const auto& entry : entries) {
        const auto parts = file_components(entry);
        if (parts.size() == 1 && parts.front() == "SKILL.md")
            return {};
        const bool holds_skill_md = parts.size() == 2 && parts.back() == "SKILL.md";
        if (holds_skill_md && std::ranges::find(holders, parts.front()) == holders.end())
            holders.push_back(parts.front());
    }
    if (holders.size() == 1)
        return std::string(holders.front());
    return wrapper_folder(entries);
}

const ZipEntry* package_readme(std::span<const ZipEntry> entries)
{
    const auto prefix = package_prefix(entries);
    const ZipEntry* readme = nullptr;
    for (const auto& entry : entries)
        if (!file_components(entry).empty() && entry_target(entry.name, prefix) == fs::path("SKILL.md"))
            readme = &entry;
    return readme;
}

std::optional<fs::path> entry_target(std::string_view raw_name, std::string_view prefix)
{
    if (is_unsafe_entry_name(raw_name) || is_package_clutter(raw_name))
        return std::nullopt;
    auto parts = components(raw_name);
    if (!prefix.empty()) {
        if (parts.empty() || parts.front() != prefix)
            return std::nullopt;
        parts.erase(parts.begin());
    }
    fs::path relative;
    for (const auto part : parts)
        relative /= std::string(part);
    if (relative.empty())
        return std::nullopt;
    return relative;
}

std::string skipped_entries_note(std::size_t skipped_entries)
{
    if (skipped_entries == 0)
        return {};
    return fmt::format("（已跳过 {} 个条目：路径不安全、链接或在技能目录之外）", skipped_entries);
}

Error package_failure(Error error)
{
    constexpr std::string_view reader_prefix = "无法读取压缩包: ";
    if (error.text.starts_with(reader_prefix))
        error.text = fmt::format("无效的 ZIP 文件: {}", error.text.substr(reader_prefix.size()));
    return error;
}

// A package the user names by its path: as large as one the market may send.
constexpr std::uintmax_t max_package_file_bytes = 64u << 20;

Result<PackageArchive> PackageArchive::open(const fs::path& zip_path)
{
    auto file = open_regular_file(zip_path, max_package_file_bytes);
    if (!file)
        return fail(fmt::format("无法打开文件: {}", file_error_text(file.error())), zip_path.string());
    return PackageArchive(std::move(*file), {});
}

PackageArchive PackageArchive::over_bytes(std::string_view bytes)
{
    return PackageArchive(std::nullopt, bytes);
}

Result<ZipReader> PackageArchive::reader() const
{
    auto reader = m_file ? ZipReader::open_descriptor(m_file->descriptor.get()) : ZipReader::open_bytes(m_bytes);
    if (!reader)
        return std::unexpected(package_failure(std::move(reader).error()));
    return reader;
}

Result<std::vector<ZipEntry>> PackageArchive::entries() const
{
    auto reader = TRY(this->reader());
    std::vector<ZipEntry> entries;
    for (;;) {
        auto entry = reader.next();
        if (!entry)
            return std::unexpected(package_failure(std::move(entry).error()));
        if (!*entry)
            return entries;
        entries.push_back(std::move(**entry));
    }
}

std::string package_conflict_text(std::string_view path)
{
    return fmt::format("技能包内的 {} 既是文件又是目录，技能包无效", path);
}

Result<std::string> read_package_skill_md(const PackageArchive& archive)
{
    const auto plan = TRY(plan_package(archive, true));
    std::string readme;
    TRY(read_through(archive, plan, true, {}, {}, [&](const EntryVisit& visit) -> Result<> {
        if (visit.kind == EntryVisit::Readme)
            readme = *visit.readme_bytes;
        else if (visit.kind == EntryVisit::File)
            TRY(pass_over(visit.reader));
        return {};
    }));
    return readme;
}

Result<UnpackedSkill> unpack_skill_package(const PackageArchive& archive, std::string_view slug,
                                           const UnpackOptions& options)
{
    auto lock = TRY(SkillLock::take(std::string(slug)));
    const auto folder = skills_dir();
    const auto target = folder / slug;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(fmt::format("创建 skills 目录失败 ({}): {}", debug_quoted(folder.string()), system_error_text(error)));
    if (options.existing == Existing::Refuse && fs::exists(fs::symlink_status(target, error)))
        return fail(fmt::format("技能 '{}' 已存在，请先卸载或换一个 slug", slug));

    const auto plan = TRY(plan_package(archive, options.require_skill_md));
    trace(fmt::format("[{}] slug={} prefix={} skill_dir={}\n", options.trace_name, slug, debug_quoted(plan.prefix),
                      debug_quoted(target.string())));
    const StagingCleanup staging{TRY(make_staging_folder())};
    const auto unpacked = staging.folder / "skill";
    fs::create_directory(unpacked, error);
    if (error)
        return fail(fmt::format("创建技能目录失败 ({}): {}", debug_quoted(target.string()), system_error_text(error)));
    auto skipped = unpack_into(unpacked, archive, plan, options.require_skill_md, options.trace_name);
    if (!skipped) {
        trace(fmt::format("[{}] FAIL: {}\n", options.trace_name, skipped.error().text));
        return fail(skipped.error());
    }
    if (options.require_skill_md && !fs::is_regular_file(fs::symlink_status(unpacked / "SKILL.md", error)))
        return fail(std::string(missing_skill_md_text));
    if (options.saved_only)
        TRY(write_file_atomically(unpacked / ".saved_only", "1"));
    TRY(swap_into_place(unpacked, target, staging.folder));
    return UnpackedSkill{target, *skipped};
}

}  // namespace orvane::skills
