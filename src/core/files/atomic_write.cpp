// Whole-file replacement through a temporary sibling: write, fsync, rename. A failed write removes
// its sibling again, so neither a half-written file nor a stray copy of the content stays behind.
#include "core/files/atomic_write.h"

#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/text/system_error_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Writes the sibling and makes it durable; returns 0 or the errno of the failed step.
int write_sibling(const fs::path& temp, std::string_view bytes, mode_t mode, bool keep_mode)
{
    // A stale sibling from a crash is replaced, never opened: whatever stands at that name (a
    // link, a file of another owner) is not written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return errno;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    int error = write_all(fd, bytes);
    // The replaced target's mode carries over exactly; a new file takes `mode` under the umask.
    if (error == 0 && keep_mode && ::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Makes the rename itself durable. Best effort: the new content is already in place.
void sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

Result<fs::path> final_link_target(const fs::path& target)
{
    fs::path current = target;
    // The kernel's own limit on a chain of links.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        // A link may lead onto a mount that stopped answering, where the next look-up would wait.
        if (hops > 0)
            if (auto answers = check_folder_answers(current.parent_path()); !answers)
                return fail(fmt::format("写入文件失败: {}", file_error_text(answers.error())), target.string());
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error)
            return current;
        const fs::path next = fs::read_symlink(current, error);
        if (error)
            return fail(fmt::format("读取符号链接失败 {}: {}", current.string(), system_error_text(error)), target.string());
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return fail(fmt::format("重命名文件失败: {}", system_error_text(ELOOP)), target.string());
}

fs::path atomic_temp_path(const fs::path& target)
{
    fs::path temp = target;
    // path::extension() already treats a leading dot as part of the name: ".bashrc" has none,
    // ".claude.json" has ".json".
    if (target.filename().has_extension())
        temp.replace_extension("tmp");
    else
        temp += ".tmp";
    return temp;
}

bool remove_interrupted_write(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::unlink(path.c_str()) != 0)
        return false;
    spdlog::info("已清理中断写入留下的临时文件: {}", path.string());
    return true;
}

fs::path staged_temp_path(const fs::path& target)
{
    fs::path temp = target;
    temp += ".staged.tmp";
    return temp;
}

Result<StagedReplacement> stage_file_replacement(const fs::path& named, std::string_view bytes, fs::perms mode,
                                                 ReplacedMode replaced, fs::path (*temp_of)(const fs::path&))
{
    // A link (a dotfile manager's) stays a link: the file it names takes the new content, and the
    // temporary sibling sits beside that file, so the rename stays within one folder.
    // A folder on a mount that stopped answering would hold the look-ups, the creation and the
    // rename below for good: each folder on the way is asked first, under the bounds of a read.
    if (auto answers = check_folder_answers(named.parent_path()); !answers)
        return fail(fmt::format("写入文件失败: {}", file_error_text(answers.error())), named.string());
    const fs::path target = TRY(final_link_target(named));
    // A pipe, socket or device (through a link as well: as root the rename would replace /dev/null)
    // is no file of the user's to replace, nor is a folder.
    if (auto replaceable = check_replaceable(target); !replaceable)
        return fail(fmt::format("重命名文件失败: {}", file_error_text(replaceable.error())), target.string());
    const fs::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return fail(fmt::format("创建目录失败 {}: {}", folder.string(), system_error_text(error)), target.string());
    }

    mode_t file_mode = static_cast<mode_t>(mode) & 07777;
    bool keep_mode = false;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        file_mode = existing.st_mode & (replaced == ReplacedMode::OwnerOnly ? 0700 : 07777);
        keep_mode = true;
    }

    const fs::path temp = temp_of(target);
    if (const int error = write_sibling(temp, bytes, file_mode, keep_mode); error != 0) {
        ::unlink(temp.c_str());
        return fail(fmt::format("写入临时文件失败: {}", system_error_text(error)), temp.string());
    }
    return StagedReplacement{temp, target};
}

Result<> commit_staged_replacement(const StagedReplacement& staged)
{
    if (::rename(staged.temp.c_str(), staged.target.c_str()) != 0) {
        const int error = errno;
        ::unlink(staged.temp.c_str());
        return fail(fmt::format("重命名文件失败: {}", system_error_text(error)), staged.target.string());
    }
    sync_folder(staged.target.parent_path());
    spdlog::info("配置已写入: {}", staged.target.string());
    return {};
}

Result<bool> commit_staged_replacement_over(const StagedReplacement& staged, const std::optional<std::string>& expected,
                                            std::uintmax_t max_bytes)
{
    const auto renamed = [&]() -> Result<bool> {
        sync_folder(staged.target.parent_path());
        spdlog::info("配置已写入: {}", staged.target.string());
        return true;
    };
    // Read here, not through the bounded readers' threads: the time between the exchange and its
    // undoing is the time another writer could lose a write in.
    const auto holds_expected = [&](const fs::path& file) {
        const std::optional<std::string>& bytes = expected;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return !bytes && (errno == ENOENT || errno == ENOTDIR);
        struct stat info {};
        bool same = bytes && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    std::uintmax_t(info.st_size) == bytes->size() && bytes->size() <= max_bytes;
        std::string held(same ? bytes->size() : 0, '\0');
        for (std::size_t done = 0; same && done < held.size();) {
            const ssize_t got = ::read(fd, held.data() + done, held.size() - done);
            if (got <= 0)
                same = false;
            else
                done += std::size_t(got);
        }
        ::close(fd);
        return same && held == *bytes;
    };
    // A file that was not there is made only while still none is: a writer that made one since keeps it.
    const unsigned flags = expected ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    struct stat ours {};
    (void)::lstat(staged.temp.c_str(), &ours);
    if (::renameat2(AT_FDCWD, staged.temp.c_str(), AT_FDCWD, staged.target.c_str(), flags) == 0) {
        if (!expected)
            return renamed();
        // The file the exchange took out of place is the one that was read, or it goes back.
        if (holds_expected(staged.temp)) {
            ::unlink(staged.temp.c_str());
            return renamed();
        }
        // Undone only while the place still holds this write: a write made there since is newer
        // than the one taken out, which then goes with the staged file.
        struct stat now {};
        if (::lstat(staged.target.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev &&
            ::renameat2(AT_FDCWD, staged.temp.c_str(), AT_FDCWD, staged.target.c_str(), RENAME_EXCHANGE) != 0)
            spdlog::warn("未能放回 {} 期间被改写的内容: {}", staged.target.string(), system_error_text(errno));
        return false;
    }
    const int error = errno;
    if (error == EEXIST || (error == ENOENT && expected && !fs::exists(staged.target)))
        return false;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        ::unlink(staged.temp.c_str());
        return fail(fmt::format("重命名文件失败: {}", system_error_text(error)), staged.target.string());
    }
    // A file system without exchanging renames: checked just before the rename.
    if (!holds_expected(staged.target))
        return false;
    TRY(commit_staged_replacement(staged));
    return true;
}

void discard_staged_replacement(const StagedReplacement& staged)
{
    ::unlink(staged.temp.c_str());
}

Result<> write_file_atomically(const fs::path& named, std::string_view bytes, fs::perms mode, ReplacedMode replaced)
{
    return commit_staged_replacement(TRY(stage_file_replacement(named, bytes, mode, replaced)));
}

}  // namespace orvane
