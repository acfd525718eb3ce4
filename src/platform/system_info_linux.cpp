// What the program knows about itself and the machine: its own file and the platform names used
// in bundle manifests and texts.
#include "platform/paths.h"

#include <sys/utsname.h>

namespace orvane::platform {

namespace {

std::string machine()
{
    utsname names{};
    if (::uname(&names) != 0 || names.machine[0] == '\0')
        return "unknown";
    return names.machine;
}

}  // namespace

Result<std::filesystem::path> current_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("无法确定程序路径", "/proc/self/exe: " + error.message());
    return path;
}

std::string platform_id()
{
    return "linux-" + machine();
}

std::string platform_label()
{
    return "linux (" + machine() + ")";
}

}  // namespace orvane::platform
