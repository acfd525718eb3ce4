#include "memory/attachment_files.h"

#include "core/text/base64.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::memory {

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uintmax_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(system_error_text(errno), path.native());
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(system_error_text(code ? code : EINVAL), path.native());
    }
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        ::close(fd);
        return fail("文件过大", fmt::format("{} bytes, limit {}", info.st_size, limit));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            return fail(system_error_text(code), path.native());
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {  // grew while being read
            ::close(fd);
            return fail("文件过大", path.native());
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

Result<std::string> read_attachment_text(const std::filesystem::path& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail(fmt::format("读取文本文件失败: {}", bytes.error().text), bytes.error().detail);
    if (!is_utf8(*bytes))
        return fail("读取文本文件失败: stream did not contain valid UTF-8", path.native());
    return bytes;
}

Result<std::string> read_attachment_base64(const std::filesystem::path& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail(fmt::format("读取文件失败: {}", bytes.error().text), bytes.error().detail);
    return encode_base64(*bytes);
}

}  // namespace orvane::memory
