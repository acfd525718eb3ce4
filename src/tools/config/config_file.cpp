// Reading, backing up and replacing the managed tools' configuration files.
#include "tools/config/config_file.h"

#include "core/files/atomic_write.h"
#include "core/files/read_to_end.h"
#include "core/json.h"
#include "core/text/system_error_text.h"
#include "tools/config/config_file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Clears the group and other bits of an existing regular file.
void narrow_to_owner(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(path.c_str(), info.st_mode & 07700);
}

// Makes the missing folders above `file` for the owner only: they hold key files. Folders that
// exist keep their mode. Failures are left to the write, which reports them.
void create_private_folders(const fs::path& file)
{
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path folder = file.parent_path(); !folder.empty() && !fs::exists(folder, error) && !error;
         folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path())
            break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
        if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST)
            return;
}

// Narrows before the write, so the new content never sits in a file others can read. A link is
// written through, so the file it names is the one narrowed.
Result<> write_owner_only(const fs::path& path, std::string_view bytes)
{
    const fs::path target = TRY(final_link_target(path));
    create_private_folders(target);
    narrow_to_owner(target);
    return write_file_atomically(target, bytes, owner_only);
}

}  // namespace

std::string config_json_text(const json& object)
{
    return dump_json(object, 2);
}

Result<std::optional<std::string>> read_config_file(const fs::path& target)
{
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>();
        return fail(fmt::format("读取配置文件失败 {}: {}", target.string(), system_error_text(errno)));
    }
    std::string content;
    const int error = read_to_end(fd, content);
    ::close(fd);
    if (error != 0)
        return fail(fmt::format("读取配置文件失败 {}: {}", target.string(), system_error_text(error)));
    return std::optional<std::string>(std::move(content));
}

Result<> back_up_config_file(const fs::path& target, std::string_view old_content)
{
    fs::path backup = target;
    backup += ".bak";
    if (auto written = write_owner_only(backup, old_content); !written)
        return fail(fmt::format("备份配置文件失败 {}: {}", backup.string(), written.error().text), written.error().detail);
    return {};
}

Result<> replace_config_file(const fs::path& target, std::string_view bytes)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        return fail(fmt::format("重命名文件失败: {}", system_error_text(EACCES)), target.string() + " is read-only");
    return write_owner_only(target, bytes);
}

Result<> update_config_json(const fs::path& target, const std::function<void(json& object)>& change)
{
    ConfigFileLock lock(target);
    json object = json::object();
    if (const auto old = TRY(read_config_file(target)); old && !is_blank(*old)) {
        // Comments are allowed on reading: some tools accept them, and a file is not thrown away
        // for them.
        auto parsed = parse_json(*old, JsonComments::Ignored);
        if (parsed && parsed->is_object())
            object = std::move(*parsed);
        else
            TRY(back_up_config_file(target, *old));
    }
    change(object);
    return replace_config_file(target, config_json_text(object));
}

}  // namespace orvane::tools
