// Machine facts from the kernel and the dynamic loader.
#include "platform/machine.h"

#include "core/text/system_error_text.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvane::platform {

bool is_administrator()
{
    return ::geteuid() == 0;
}

Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return fail("无法读取磁盘空间", fmt::format("{}: {}", path.string(), system_error_text(errno)));
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool webview_runtime_available()
{
    // RTLD_NODELETE: the web view library starts threads when it loads, so unmapping it again
    // would pull their code out from under them.
    void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!library)
        return false;
    ::dlclose(library);
    return true;
}

}  // namespace orvane::platform
