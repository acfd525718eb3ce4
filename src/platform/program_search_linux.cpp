// Finding programs on PATH in-process, the way a shell would pick them, listing every hit.
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<fs::path> find_all_on_path(const std::string& name)
{
    std::vector<fs::path> hits;
    if (name.empty())
        return hits;
    // A name with a slash is a path already, as for execvp.
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name))
            hits.emplace_back(name);
        return hits;
    }
    const char* variable = std::getenv("PATH");
    std::string_view rest = variable ? variable : "";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Empty and relative entries would pick programs from whatever folder the program runs
        // in (a cloned repository, say), so only absolute folders count.
        if (folder.starts_with('/')) {
            fs::path candidate = fs::path(folder) / name;
            if (is_executable_file(candidate) && std::find(hits.begin(), hits.end(), candidate) == hits.end())
                hits.push_back(std::move(candidate));
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return hits;
}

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
