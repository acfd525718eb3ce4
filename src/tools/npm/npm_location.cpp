// Finding npm's folders from the usual install places, PATH and npm itself.
#include "tools/npm/npm_location.h"

#include "core/process/child_process.h"
#include "platform/paths.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <chrono>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds npm_root_timeout{30};

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

fs::path npm_bin_beside(const fs::path& node_executable)
{
    return npm_package_dir(node_prefix_of(node_executable), "npm") / "bin";
}

}  // namespace

std::vector<fs::path> standard_npm_bin_dirs()
{
    return {npm_package_dir("/usr/local", "npm") / "bin", npm_package_dir("/usr", "npm") / "bin",
            "/usr/share/nodejs/npm/bin"};
}

std::optional<fs::path> lookup_npm_bin_dir(std::span<const fs::path> fixed_candidates)
{
    for (const auto& candidate : fixed_candidates)
        if (path_exists(candidate))
            return candidate;
    // Only the first node is tried, as `which` would pick it: on PATH, else in the folders of the
    // user's own Node.js managers.
    const auto found = find_user_program(tools_folder(), "node");
    if (!found)
        return std::nullopt;
    const fs::path& node = *found;
    if (auto candidate = npm_bin_beside(node); path_exists(candidate))
        return candidate;
    // Version managers and /usr/local/bin links point at the real installation.
    std::error_code error;
    const fs::path real = fs::canonical(node, error);
    if (!error && real != node)
        if (auto candidate = npm_bin_beside(real); path_exists(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<fs::path> lookup_npm_global_root(const std::optional<fs::path>& npm_bin_dir)
{
    if (!npm_bin_dir)
        return std::nullopt;
    const fs::path script = *npm_bin_dir / "npm-cli.js";
    if (!path_exists(script))
        return std::nullopt;
    SpawnOptions options;
    options.argv = {"node", script.string(), "root", "-g"};
    use_node_program(options, tools_folder());
    RunOptions run_options;
    run_options.timeout = npm_root_timeout;
    auto run = run_captured(std::move(options), run_options);
    if (!run || run->timed_out || !run->status.success())
        return std::nullopt;
    const std::string text = lossy_utf8(run->stdout_text);
    std::string_view first_line = text;
    if (const auto end = first_line.find('\n'); end != std::string_view::npos)
        first_line = first_line.substr(0, end);
    first_line = trim_blank(first_line);
    if (first_line.empty())
        return std::nullopt;
    return fs::path(first_line);
}

std::optional<fs::path> find_npm_bin_dir()
{
    // A function-local static: its initialisation runs once, and concurrent callers wait for it.
    // Never destroyed, as the next one: installs may still ask while the process exits.
    static const auto& answer = *new std::optional<fs::path>([] {
        const auto candidates = standard_npm_bin_dirs();
        return lookup_npm_bin_dir(candidates);
    }());
    return answer;
}

std::optional<fs::path> find_npm_global_root()
{
    // Asks for the bin folder inside its own initialisation; that one never asks back, so the two
    // cannot wait on each other.
    static const auto& answer = *new std::optional<fs::path>(lookup_npm_global_root(find_npm_bin_dir()));
    return answer;
}

}  // namespace orvane::tools
