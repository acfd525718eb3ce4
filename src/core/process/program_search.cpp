/*
 * Tests the name against each search path entry in turn and keeps nothing between calls, so an
 * answer holds only for the moment it was made.
 */
#include "core/process/program_search.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path)
{
    struct stat info {};
    // Folders can pass X_OK too, hence S_ISREG; stat follows links, so a link to a program counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<fs::path> programs_on_search_path(std::string_view name, std::string_view search_path)
{
    std::vector<fs::path> hits;
    if (name.empty())
        return hits;
    if (name.find('/') != std::string_view::npos) {
        if (is_executable_file(name))
            hits.emplace_back(name);
        return hits;
    }
    while (true) {
        const auto colon = search_path.find(':');
        // With no colon left this takes the rest: "/bin::/opt" yields "/bin", "" and "/opt".
        const std::string_view folder = search_path.substr(0, colon);
        if (folder.starts_with('/')) {
            fs::path candidate = fs::path(folder) / name;
            // Compares paths, not files: one program reached through two folder names gives two
            // hits.
            if (is_executable_file(candidate) && std::find(hits.begin(), hits.end(), candidate) == hits.end())
                hits.push_back(std::move(candidate));
        }
        if (colon == std::string_view::npos)
            break;
        search_path.remove_prefix(colon + 1);
    }
    return hits;
}

}  // namespace orvane
