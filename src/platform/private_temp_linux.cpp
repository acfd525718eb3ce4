// The user's private temporary folder: created 0700 on first use and trusted only while it still
// is a real folder of this user's with no access for anyone else.
#include "platform/private_temp.h"

#include "core/text/system_error_text.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* unsafe_text = "临时目录不安全";

std::optional<fs::path> usable_base(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value || value[0] != '/')
        return std::nullopt;
    struct stat info {};
    if (::stat(value, &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return fs::path(value);
}

// Checks the folder through a descriptor opened without following a symlink, so what is checked
// is what stands at the name.
Result<> check_private(const fs::path& folder, bool just_created)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return fail(unsafe_text, fmt::format("{}: a symlink or not a folder", folder.string()));
        return fail("无法创建临时目录", fmt::format("{}: {}", folder.string(), system_error_text(error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("无法创建临时目录", fmt::format("{}: {}", folder.string(), system_error_text(error)));
    }
    // A umask that strips the owner's own bits would leave a folder we cannot use.
    if (just_created && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) == 0)
        info.st_mode = (info.st_mode & ~07777) | 0700;
    ::close(fd);
    if (info.st_uid != ::geteuid())
        return fail(unsafe_text, fmt::format("{}: owned by uid {}", folder.string(), info.st_uid));
    if ((info.st_mode & 077) != 0)
        return fail(unsafe_text, fmt::format("{}: mode {:o}", folder.string(), info.st_mode & 07777));
    return {};
}

}  // namespace

Result<fs::path> private_temp_dir()
{
    const fs::path base = usable_base("XDG_RUNTIME_DIR")
                              .or_else([] { return usable_base("TMPDIR"); })
                              .value_or(fs::path("/tmp"));
    const fs::path folder = base / fmt::format("orvane-{}", ::geteuid());
    bool created = true;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return fail("无法创建临时目录", fmt::format("{}: {}", folder.string(), system_error_text(errno)));
        created = false;
    }
    TRY(check_private(folder, created));
    return folder;
}

Result<fs::path> create_private_temp_file(std::string_view prefix, std::string_view suffix)
{
    const fs::path folder = TRY(private_temp_dir());
    std::string pattern = (folder / fmt::format("{}XXXXXX{}", prefix, suffix)).string();
    // mkstemps creates the file with mode 0600 and O_EXCL, whatever the umask.
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return fail("无法创建临时文件", fmt::format("{}: {}", pattern, system_error_text(errno)));
    ::close(fd);
    return fs::path(pattern);
}

Result<fs::path> create_private_temp_folder(std::string_view prefix)
{
    const fs::path folder = TRY(private_temp_dir());
    std::string pattern = (folder / fmt::format("{}XXXXXX", prefix)).string();
    if (!::mkdtemp(pattern.data()))
        return fail("无法创建临时目录", fmt::format("{}: {}", pattern, system_error_text(errno)));
    return fs::path(pattern);
}

Result<int> open_private_temp_file(std::string_view name, int flags)
{
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return fail("无法打开临时文件", fmt::format("not a plain file name: {}", name));
    const fs::path folder = TRY(private_temp_dir());
    const fs::path path = folder / fs::path(name);
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("无法打开临时文件", fmt::format("{}: {}", path.string(), system_error_text(errno)));
    return fd;
}

}  // namespace orvane::platform
