#include "skills/packages/skill_export.h"

#include "core/files/regular_file.h"
#include "core/files/zip_archive.h"
#include "core/text/utf8.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_text.h"
#include "skills/packages/uploaded_package.h"

#include <fmt/format.h>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folder_id(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

Result<std::string> read_bytes(const fs::path& file, const std::string& name, std::uintmax_t limit)
{
    auto bytes = read_regular_file(file, limit);
    if (!bytes)
        return fail(fmt::format("读取 {} 失败: {}", name, file_error_text(bytes.error())), file.string());
    return std::move(*bytes);
}

// Whether the link `item` leads to a place inside `root` (the skill folder, resolved). A link that
// leads out of it (a secret file, another folder, "..") or whose target cannot be resolved is not.
bool leads_inside(const fs::path& item, const fs::path& root)
{
    std::error_code error;
    const auto target = fs::weakly_canonical(item, error);
    if (error)
        return false;
    const auto relative = target.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

struct Collected {
    std::vector<ZipEntry> entries;
    int left_out_links = 0;     // links out of the skill folder, never followed, and links to nothing
    std::uint64_t file_bytes = 0;  // the files' sizes together
};

// Reading the files, or only summing their sizes (no entry gets content then).
enum class Contents { Read, Measured };

// Depth first in listing order; `open` holds the folders on the current path, so a link back to
// one of them is packed as an empty folder instead of being entered again. A link out of `root`
// is left out and counted. `budget` is the bytes still to be read; a file past it fails before it
// is read.
Result<> collect(const fs::path& root, const fs::path& folder, const std::string& prefix, std::set<FolderId>& open,
                 Collected& collected, std::uint64_t& budget, Contents contents)
{
    auto& entries = collected.entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return {};
    for (const auto& item : listing) {
        // A name that is not UTF-8 (a skill installed from a Chinese Windows archive by an older
        // version) is read as an archive name without the UTF-8 flag is.
        const auto name = prefix + legacy_name_text(item.path().filename().string());
        std::error_code ignored;
        // A link to nothing (its target removed or never there) has nothing to pack.
        if (item.is_symlink(ignored) && (!leads_inside(item.path(), root) || !fs::exists(item.path(), ignored))) {
            ++collected.left_out_links;
            continue;
        }
        if (item.is_directory(ignored)) {
            entries.push_back({name + "/", ZipEntryKind::Directory, 0755, {}});
            const auto id = folder_id(item.path());
            if (!id || !open.insert(*id).second)
                continue;
            TRY(collect(root, item.path(), name + "/", open, collected, budget, contents));
            open.erase(*id);
            continue;
        }
        struct stat info {};
        const bool known = ::stat(item.path().c_str(), &info) == 0;
        const auto size = known && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        if (size > budget)
            return fail(fmt::format("技能文件过大（超过 {} MB），无法打包", ZipLimits{}.max_total_bytes >> 20));
        const unsigned mode = known && (info.st_mode & 0111) ? 0755 : 0644;
        if (contents == Contents::Measured) {
            budget -= size;
            collected.file_bytes += size;
            entries.push_back({name, ZipEntryKind::File, mode, {}});
            continue;
        }
        // Bounded by what is left, so a file that grows after the stat cannot pass it either.
        auto bytes = TRY(read_bytes(item.path(), name, budget));
        budget -= bytes.size();
        collected.file_bytes += bytes.size();
        entries.push_back({name, ZipEntryKind::File, mode, std::move(bytes)});
    }
    return {};
}

// The skill's folder as archive entries, its files together at most `budget` bytes.
Result<Collected> skill_entries(std::string_view slug, std::uint64_t budget, Contents contents = Contents::Read)
{
    const auto missing = fmt::format("技能 '{}' 未安装", slug);
    if (!usable_slug(slug))
        return fail(missing);
    const auto folder = skills_dir() / slug;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return fail(missing);
    const auto root = fs::canonical(folder, error);
    if (error)
        return fail(missing, error.message());
    Collected collected;
    std::set<FolderId> open;
    if (const auto id = folder_id(folder))
        open.insert(*id);
    TRY(collect(root, folder, "", open, collected, budget, contents));
    return collected;
}

}  // namespace

Result<std::string> export_skill_zip(std::string_view slug, const fs::path& save_path)
{
    // The archive is built in memory: its files are bounded by what an install unpacks again, so a
    // huge file placed in the skill's folder is refused before it is read.
    const auto collected = TRY(skill_entries(slug, ZipLimits{}.max_total_bytes));
    std::error_code error;
    if (!fs::is_directory(save_path.parent_path().empty() ? fs::path(".") : save_path.parent_path(), error))
        return fail(fmt::format("创建文件失败 ({}): {}", save_path.string(), "目录不存在"));
    if (auto written = write_zip_file(save_path, collected.entries); !written)
        return fail(fmt::format("创建文件失败 ({}): {}", save_path.string(), written.error().text),
                    written.error().detail);
    auto answer = fmt::format("技能 '{}' 已导出到 {}", slug, save_path.string());
    if (collected.left_out_links > 0)
        answer += fmt::format("（已略过 {} 个指向技能目录之外或已失效的链接）", collected.left_out_links);
    return answer;
}

Result<SkillZip> skill_zip_bytes(std::string_view slug)
{
    // Held in memory whole, and then sent as Base64: the sizes are summed before a byte is read, so
    // files past what an upload takes back are refused unread instead of packed first.
    const auto too_big = [] {
        return fail(fmt::format("技能包过大（超过 {} MB），无法下载，请在桌面窗口中导出", max_uploaded_package_bytes >> 20));
    };
    const auto measured = TRY(skill_entries(slug, ZipLimits{}.max_total_bytes, Contents::Measured));
    if (measured.file_bytes > max_uploaded_package_bytes)
        return too_big();
    const auto collected = TRY(skill_entries(slug, ZipLimits{}.max_total_bytes));
    if (collected.file_bytes > max_uploaded_package_bytes)
        return too_big();  // grown since they were measured
    auto bytes = TRY(write_zip_bytes(collected.entries));
    if (bytes.size() > max_uploaded_package_bytes)
        return too_big();
    return SkillZip{std::move(bytes), collected.left_out_links};
}

}  // namespace orvane::skills
