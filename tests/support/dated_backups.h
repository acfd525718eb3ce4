// The dated copies that the configuration writers keep of a file: "{name}.{YYYYMMDD-HHMMSS}.bak",
// or with "-{n}" after the time, in a folder.
#pragma once
#include <algorithm>
#include <filesystem>
#include <re2/re2.h>
#include <string>
#include <tuple>
#include <vector>

namespace orvane::testing {

// The copies of the file named `name` in `folder`, oldest first: by time, then by number (the copy
// without one first).
inline std::vector<std::filesystem::path> dated_backups(const std::filesystem::path& folder, const std::string& name)
{
    const RE2 pattern(RE2::QuoteMeta(name) + R"(\.(\d{8}-\d{6})(?:-(\d+))?\.bak)");
    std::vector<std::tuple<std::string, int, std::filesystem::path>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string stamp, number;
        if (RE2::FullMatch(it->path().filename().string(), pattern, &stamp, &number))
            found.emplace_back(stamp, number.empty() ? 1 : std::stoi(number), it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> paths;
    for (auto& entry : found)
        paths.push_back(std::get<2>(std::move(entry)));
    return paths;
}

// The copies kept beside `target` itself.
inline std::vector<std::filesystem::path> dated_backups(const std::filesystem::path& target)
{
    return dated_backups(target.parent_path(), target.filename().string());
}

}  // namespace orvane::testing
