// Finding the tools folder under the XDG data folder.
#include "tools/npm/tools_folder.h"

#include "platform/paths.h"

namespace orvane::tools {

namespace fs = std::filesystem;

fs::path tools_folder()
{
    auto current = platform::managed_tools_dir();
    std::error_code error;
    if (fs::exists(current, error))
        return current;
    auto earlier = platform::data_home() / "Tarnwell CN" / "tools";
    if (fs::exists(earlier, error))
        return earlier;
    return current;
}

}  // namespace orvane::tools
