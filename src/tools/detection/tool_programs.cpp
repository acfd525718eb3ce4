#include "tools/detection/tool_programs.h"

#include "core/files/regular_file.h"
#include "core/process/program_search.h"
#include "platform/paths.h"
#include "tools/detection/version_text.h"
#include "tools/npm/npm_paths.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// A version manager's folder of Nodes holds one folder per version; more than this are not read.
constexpr std::size_t max_node_versions = 64;
// ~/.npmrc is a few lines; its "prefix" is looked for in this much of it.
constexpr std::size_t max_npmrc_bytes = 64u << 10;

bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// "~/x", "${HOME}/x" and "$HOME/x" under the home folder; other text as it is.
fs::path expand_home(std::string value)
{
    const std::string home = platform::home_dir().string();
    for (std::string_view prefix : {"~/", "${HOME}/", "$HOME/"})
        if (value.starts_with(prefix))
            return fs::path(home) / value.substr(prefix.size());
    return value;
}

// The "prefix" line of a configuration file of `separator`-separated keys and values (~/.npmrc:
// "prefix=~/x"; ~/.yarnrc: prefix "~/x"), its value unquoted; none without one.
std::optional<fs::path> configured_prefix(const fs::path& file, char separator)
{
    // Read as every file at a path others can fill: a pipe there, or a read that never returns, is
    // no configuration instead of a wait.
    const auto text = read_regular_file(file, max_npmrc_bytes);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 6, "prefix") != 0)
            continue;
        auto rest = std::string_view(line).substr(start + 6);
        const auto value_start = rest.find_first_not_of(" \t");
        if (value_start == std::string_view::npos)
            continue;
        if (separator == '=') {
            if (rest[value_start] != '=')
                continue;
            rest.remove_prefix(value_start + 1);
        } else {
            if (value_start == 0)
                continue;  // "prefixes", not "prefix"
            rest.remove_prefix(value_start);
        }
        const auto first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        rest.remove_prefix(first);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
            rest.remove_suffix(1);
        if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
            rest = rest.substr(1, rest.size() - 2);
        if (!rest.empty())
            return expand_home(std::string(rest));
    }
    return std::nullopt;
}

// The "prefix" npm is configured with: its environment variable, else the line of ~/.npmrc.
std::optional<fs::path> configured_npm_prefix()
{
    for (const char* name : {"npm_config_prefix", "NPM_CONFIG_PREFIX"})
        if (const char* value = std::getenv(name); value && *value)
            return expand_home(value);
    return configured_prefix(platform::home_dir() / ".npmrc", '=');
}

// The Node folders inside `folder` ("v22.1.0", "20.11.1"), newest first, each joined with `inner`.
std::vector<fs::path> node_versions(const fs::path& folder, const fs::path& inner = {})
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end && names.size() < max_node_versions;
         it.increment(error))
        if (it->is_directory(error))
            names.push_back(it->path().filename().string());
    const auto version_of = [](const std::string& name) {
        return std::string_view(name).substr(name.starts_with('v') ? 1 : 0);
    };
    std::ranges::sort(names, [&](const std::string& a, const std::string& b) {
        return compare_versions(version_of(a), version_of(b)) == std::strong_ordering::greater;
    });
    std::vector<fs::path> prefixes;
    for (const auto& name : names)
        prefixes.push_back(inner.empty() ? folder / name : folder / name / inner);
    return prefixes;
}

std::optional<fs::path> first_in(const std::vector<fs::path>& folders, std::string_view executable)
{
    // Each folder is tested as a path of its own, so a ":" in its name cannot split it.
    for (const auto& folder : folders)
        if (auto hits = programs_on_search_path((folder / executable).string(), {}); !hits.empty())
            return std::move(hits.front());
    return std::nullopt;
}

std::string inherited_path()
{
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

}  // namespace

std::vector<fs::path> tool_program_folders(const fs::path& tools_folder)
{
    return {npm_bin_dir(tools_folder), platform::home_dir() / ".grok" / "bin"};
}

std::vector<fs::path> user_program_folders()
{
    const fs::path home = platform::home_dir();
    // Each manager's folder of global commands, from its own setting where it has one.
    const auto setting = [&](const char* name, const fs::path& otherwise) {
        const char* value = std::getenv(name);
        return value && *value == '/' ? fs::path(value) : otherwise;
    };
    std::vector<fs::path> bins;
    const auto prefix = [&](const fs::path& folder) { bins.push_back(npm_bin_dir(folder)); };
    if (auto configured = configured_npm_prefix())
        prefix(*configured);
    prefix(home / ".npm-global");
    for (const auto& node : node_versions(setting("NVM_DIR", home / ".nvm") / "versions" / "node"))
        prefix(node);
    prefix(setting("VOLTA_HOME", home / ".volta"));
    // fnm and pnpm keep their folders in the XDG data folder, else in ~/.local/share.
    const auto data_folders = [&](std::string_view name) {
        return std::vector<fs::path>{platform::data_home() / name, home / ".local" / "share" / name};
    };
    const char* fnm_dir = std::getenv("FNM_DIR");
    for (const auto& fnm : fnm_dir && *fnm_dir == '/' ? std::vector<fs::path>{fnm_dir} : data_folders("fnm")) {
        prefix(fnm / "aliases" / "default");
        for (const auto& node : node_versions(fnm / "node-versions", "installation"))
            prefix(node);
    }
    // asdf: each Node's own folder (its programs run without asdf on PATH), then the shims, which
    // pick the version the user chose and hold what other plugins installed.
    const fs::path asdf = setting("ASDF_DATA_DIR", home / ".asdf");
    for (const auto& node : node_versions(asdf / "installs" / "nodejs"))
        prefix(node);
    bins.push_back(asdf / "shims");
    // pnpm links global commands into its home folder itself, beside its own program.
    const char* pnpm_home = std::getenv("PNPM_HOME");
    for (auto& pnpm : pnpm_home && *pnpm_home == '/' ? std::vector<fs::path>{pnpm_home} : data_folders("pnpm"))
        bins.push_back(std::move(pnpm));
    bins.push_back(setting("BUN_INSTALL", home / ".bun") / "bin");
    // Yarn 1: its configured prefix, else ~/.yarn, then the links of its global folder.
    if (auto configured = configured_prefix(home / ".yarnrc", ' '))
        prefix(*configured);
    prefix(home / ".yarn");
    bins.push_back(platform::config_home() / "yarn" / "global" / "node_modules" / ".bin");
    prefix(home / ".local");

    std::vector<fs::path> folders;
    for (auto& bin : bins)
        if (is_folder(bin) && std::ranges::find(folders, bin) == folders.end())
            folders.push_back(std::move(bin));
    return folders;
}

std::optional<fs::path> find_tool_program(const fs::path& tools_folder, std::string_view executable)
{
    if (executable.empty() || executable.find('/') != std::string_view::npos)
        return std::nullopt;
    if (auto own = first_in(tool_program_folders(tools_folder), executable))
        return own;
    return find_user_program(tools_folder, executable);
}

std::optional<fs::path> find_user_program(const fs::path& tools_folder, std::string_view executable)
{
    if (executable.empty() || executable.find('/') != std::string_view::npos)
        return std::nullopt;
    const auto own = tool_program_folders(tools_folder);
    for (auto& hit : programs_on_search_path(executable, inherited_path()))
        if (std::ranges::find(own, hit.parent_path()) == own.end())
            return std::move(hit);
    return first_in(user_program_folders(), executable);
}

std::string path_with_tool_programs(const fs::path& tools_folder)
{
    std::string joined;
    const auto add = [&](std::string_view folder) {
        if (!joined.empty())
            joined += ':';
        joined += folder;
    };
    for (const auto& folder : tool_program_folders(tools_folder))
        add(folder.string());
    const std::string path = inherited_path();
    if (!path.empty())
        add(path);
    const auto on_path = [&](const std::string& folder) {
        for (std::string_view rest = path; !rest.empty();) {
            const auto end = rest.find(':');
            if (rest.substr(0, end) == folder)
                return true;
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        return false;
    };
    for (const auto& folder : user_program_folders())
        if (!on_path(folder.string()))
            add(folder.string());
    return joined;
}

bool is_node_program(std::string_view program)
{
    return program == "node" || program == "npm" || program == "npx";
}

void use_node_program(SpawnOptions& options, const fs::path& tools_folder)
{
    if (options.argv.empty() || !is_node_program(options.argv.front()))
        return;
    const auto program = find_user_program(tools_folder, options.argv.front());
    if (!program)
        return;
    options.argv.front() = program->string();
    const auto set = options.set_environment.find("PATH");
    if (set == options.set_environment.end())
        options.set_environment["PATH"] = path_for_program(*program, tools_folder);
    else
        set->second = program->parent_path().string() + ":" + set->second;
}

std::string path_for_program(const fs::path& program, const fs::path& tools_folder)
{
    const auto own = tool_program_folders(tools_folder);
    if (std::ranges::find(own, program.parent_path()) != own.end())
        return path_with_tool_programs(tools_folder);
    return program.parent_path().string() + ":" + path_with_tool_programs(tools_folder);
}

}  // namespace orvane::tools
