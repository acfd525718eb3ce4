// Finding programs on this process's PATH, listing every hit.
#include "platform/paths.h"

#include "core/process/program_search.h"

#include <cstdlib>
#include <fmt/format.h>

namespace orvane::platform {

namespace fs = std::filesystem;

// An unset PATH becomes an empty string first, because getenv returns null for it and no string
// may be built from null.
std::vector<fs::path> find_all_on_path(const std::string& name)
{
    const char* variable = std::getenv("PATH");
    return programs_on_search_path(name, variable ? variable : "");
}

// Success gives the first hit; with no hits, the error detail shows the PATH value.
Result<fs::path> find_on_path(const std::string& name)
{
    auto hits = find_all_on_path(name);
    if (hits.empty()) {
        const char* variable = std::getenv("PATH");
        return fail(fmt::format("未找到程序: {}", name), fmt::format("PATH={}", variable ? variable : ""));
    }
    return std::move(hits.front());
}

}  // namespace orvane::platform
