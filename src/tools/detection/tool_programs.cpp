#include "tools/detection/tool_programs.h"

#include "core/process/program_search.h"
#include "platform/paths.h"
#include "tools/npm/npm_paths.h"

#include <cstdlib>

namespace orvane::tools {

namespace fs = std::filesystem;

std::vector<fs::path> tool_program_folders(const fs::path& tools_folder)
{
    return {npm_bin_dir(tools_folder), platform::home_dir() / ".grok" / "bin"};
}

std::optional<fs::path> find_tool_program(const fs::path& tools_folder, std::string_view executable)
{
    if (executable.empty() || executable.find('/') != std::string_view::npos)
        return std::nullopt;
    // Each folder is tested as a path of its own, so a ":" in its name cannot split it.
    for (const auto& folder : tool_program_folders(tools_folder))
        if (auto hits = programs_on_search_path((folder / executable).string(), {}); !hits.empty())
            return std::move(hits.front());
    const char* path = std::getenv("PATH");
    if (auto hits = programs_on_search_path(executable, path ? path : ""); !hits.empty())
        return std::move(hits.front());
    return std::nullopt;
}

std::string path_with_tool_programs(const fs::path& tools_folder)
{
    std::string joined;
    for (const auto& folder : tool_program_folders(tools_folder)) {
        if (!joined.empty())
            joined += ':';
        joined += folder.string();
    }
    if (const char* path = std::getenv("PATH"); path && *path)
        joined += std::string(":") + path;
    return joined;
}

}  // namespace orvane::tools
