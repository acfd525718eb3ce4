/*
 * Finds the workspace folder and lists, reads and writes files for the editor, with every failure
 * coming back as a Result holding a text. Nothing is kept here between calls; the chosen folder
 * lives in the settings database. Both writers end in one shared routine but differ in reach:
 * saving an editor buffer stays inside the default folder, whatever folder was chosen, and refuses
 * links, while the plain write takes the path as given and follows them.
 */
#include "workspace/workspace_files.h"

#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "db/store/settings.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace orvane::workspace {

namespace {

// Lowers by the root locale, so the sort order does not depend on the user's language: "I" becomes
// "i" even under a Turkish locale.
std::string lower_case(const std::string& name)
{
    std::string lowered;
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

// Writes the whole of `content` to `path`, creating the file or replacing its content in place (a
// full disk leaves the old content); no folder is created and a link at the target is not followed
// when `links` says so. A pipe, socket or device at the path is refused unopened.
Result<> write_whole(const fs::path& path, const std::string& content, Links links)
{
    const auto file = open_regular_file_for_writing(path, WriteOpen::Replace, 0644, links);
    if (!file)
        return fail(file_error_text(file.error()));
    if (const int error = replace_file_content(file->get(), content); error != 0)
        return fail(system_error_text(error));
    // A write can succeed in memory and fail only on its way to the disk, so success is answered
    // after the sync.
    if (::fsync(file->get()) != 0)
        return fail(system_error_text(errno));
    return {};
}

// Judges the text alone, without touching the disk: "a/b.txt" passes, "../x" and "a/../b" fail,
// and "a/" fails because its last part is empty.
bool is_contained_name(const fs::path& name)
{
    if (name.empty() || name.is_absolute())
        return false;
    for (const auto& part : name)
        if (part == ".." || part.empty())
            return false;
    return true;
}

}  // namespace

Result<std::string> default_workspace_dir()
{
    const fs::path home = platform::home_dir();
    // The path is answered as text, so a home folder whose bytes are not UTF-8 counts as none.
    if (home.empty() || !is_utf8(home.string()))
        return fail("无法获取用户目录");
    const fs::path folder = home / "Orvane" / "workspace";
    std::error_code error;
    // An existing folder is no error, so this can run on every call.
    fs::create_directories(folder, error);
    if (error)
        return fail(fmt::format("无法创建目录: {}", system_error_text(error)));
    return folder.string();
}

Result<std::string> configured_workspace_dir(const db::Database& database)
{
    // A setting that cannot be read counts as one never stored: both lead to the default folder.
    if (auto stored = db::read_setting(database, "workspace_dir"); stored && *stored)
        return std::move(**stored);
    return default_workspace_dir();
}

// Stores `dir` as given; whether it exists is not checked here.
Result<> store_workspace_dir(const db::Database& database, const std::string& dir)
{
    if (auto written = db::write_setting(database, "workspace_dir", dir); !written)
        return fail(fmt::format("保存失败: {}", written.error().text));
    return {};
}

Result<std::string> save_editor_file(const std::string& name, const std::string& content)
{
    const fs::path root = TRY(default_workspace_dir());
    const fs::path relative(name);
    if (!is_contained_name(relative))
        return fail(fmt::format("无法写入文件 {}: 文件名必须是工作区目录内的相对路径", name));
    const fs::path target = root / relative;
    // A link inside the folder must not carry the write out of it.
    std::error_code error;
    const fs::path real_root = fs::canonical(root, error);
    // Only the parent is resolved, since the file itself may not exist yet; a missing subfolder
    // fails here.
    const fs::path real_parent = fs::canonical(target.parent_path(), error);
    if (error)
        return fail(fmt::format("无法写入文件 {}: {}", name, system_error_text(error)));
    // Compares whole path parts: the parent is inside when every part of the root matched. For
    // root /h/workspace, /h/workspace/a passes, but /h/workspace-old differs in its last part,
    // which a plain text prefix test would miss.
    const auto [root_end, parent_rest] = std::ranges::mismatch(real_root, real_parent);
    if (root_end != real_root.end())
        return fail(fmt::format("无法写入文件 {}: 文件名必须是工作区目录内的相对路径", name));
    // Writes through the resolved parent, the path just compared; the last part was not resolved,
    // so a link there is refused at opening.
    if (auto written = write_whole(real_parent / target.filename(), content, Links::Refuse); !written)
        return fail(fmt::format("无法写入文件 {}: {}", name, written.error().text));
    return target.string();
}

Result<ordered_json> read_dir_entries(const std::string& dir)
{
    // Bounded as a read is: a folder on a mount that stopped answering is given up after the bound.
    auto listed = list_folder(dir);
    if (!listed)
        return fail(file_error_text(listed.error()));
    struct Entry {
        std::string name;
        std::string key;
        bool is_dir = false;
        bool is_file = false;
    };
    std::vector<Entry> entries;
    for (const auto& item : *listed) {
        if (item.name.starts_with('.') && item.name != ".git")
            continue;
        Entry entry;
        // JSON text must be UTF-8, while a file name may hold any bytes.
        entry.name = lossy_utf8(item.name);
        entry.key = lower_case(entry.name);
        entry.is_dir = item.kind == FolderEntry::Kind::Folder;
        // A pipe, socket or device is neither: the editor cannot open it.
        entry.is_file = item.kind == FolderEntry::Kind::File;
        entries.push_back(std::move(entry));
    }
    // Folder "src" with files "b.txt" and "A.md" gives src, A.md, b.txt; names with equal keys,
    // such as "Readme" and "README", keep the order they were listed in.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        if (a.is_dir != b.is_dir)
            return a.is_dir;
        return a.key < b.key;
    });
    ordered_json answer = ordered_json::array();
    for (const auto& entry : entries)
        answer.push_back(ordered_json{{"name", entry.name}, {"is_dir", entry.is_dir}, {"is_file", entry.is_file}});
    return answer;
}

Result<std::string> read_file_content(const std::string& path)
{
    auto content = read_regular_file(path, max_editor_file_bytes);
    if (!content && content.error().code == EFBIG)
        return fail(fmt::format("{}，无法打开", file_error_text(content.error())));
    if (!content)
        return fail(file_error_text(content.error()));
    // Refused rather than repaired: saving a repaired text back would replace the bytes it could
    // not show.
    if (!is_utf8(*content))
        return fail("stream did not contain valid UTF-8");
    return std::move(*content);
}

Result<> write_file_content(const std::string& path, const std::string& content)
{
    return write_whole(path, content, Links::Follow);
}

}  // namespace orvane::workspace
