#include "harness/permissions/command_boundary.h"

#include "core/process/child_process.h"
#include "core/process/confinement.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "platform/write_boundary.h"
#include "tools/config/tool_files.h"
#include "tools/tool_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvane::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_reported = 5;

// What a program prints when the kernel refuses a write: EACCES, EPERM, EXDEV (a rename or link
// across the boundary), in the C locale's words and in Chinese.
constexpr std::array<std::string_view, 8> refusal_words = {
    "Permission denied", "Operation not permitted", "Invalid cross-device link", "Read-only file system",
    "权限不够",          "不允许的操作",            "无效的跨设备链接",          "只读文件系统"};

bool inside(const fs::path& path, const fs::path& folder)
{
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

fs::path resolved(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// The words of a line that may name a file: quoted pieces, and bare words that hold a "/".
std::vector<std::string> named_paths(std::string_view line)
{
    std::vector<std::string> paths;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> quotes = {
        {{"'", "'"}, {"\"", "\""}, {"‘", "’"}, {"`", "'"}}};
    std::string bare(line);
    for (const auto& [open, close] : quotes) {
        std::size_t from = 0;
        while (true) {
            const auto start = line.find(open, from);
            if (start == std::string_view::npos)
                break;
            const auto end = line.find(close, start + open.size());
            if (end == std::string_view::npos)
                break;
            if (end > start + open.size())
                paths.emplace_back(line.substr(start + open.size(), end - start - open.size()));
            std::fill(bare.begin() + static_cast<std::ptrdiff_t>(start),
                      bare.begin() + static_cast<std::ptrdiff_t>(end + close.size()), ' ');
            from = end + close.size();
        }
    }
    std::size_t at = 0;
    while (at < bare.size()) {
        const auto start = bare.find_first_not_of(" \t:", at);
        if (start == std::string::npos)
            break;
        const auto end = std::min(bare.find_first_of(" \t", start), bare.size());
        std::string word = bare.substr(start, end - start);
        while (!word.empty() && (word.back() == ':' || word.back() == ','))
            word.pop_back();
        if (word.find('/') != std::string::npos)
            paths.push_back(std::move(word));
        at = end;
    }
    return paths;
}

}  // namespace

bool command_boundary_available() { return platform::landlock_abi() > 0; }

bool command_boundary_scopes_signals() { return platform::boundary_scopes_signals(); }

std::vector<fs::path> boundary_read_only_paths()
{
    const auto home = platform::home_dir();
    std::vector<fs::path> paths = {platform::app_data_dir(), platform::managed_tools_dir(), home / ".ssh",
                                   home / ".gnupg", tools::claude_config_dir(), tools::claude_state_file(),
                                   tools::codex_home(), tools::opencode_config_file().parent_path(),
                                   platform::config_home() / "opencode", platform::config_home() / "Claude"};
    for (const auto& tool : tools::managed_tools()) {
        if (!tool.config_folder.empty())
            paths.push_back(home / std::string(tool.config_folder));
        for (const auto& file : tool.config_files)
            paths.push_back(home / std::string(file));
    }
    // A folder that ends up as the home folder or a root (an unset variable) would make all of it
    // read-only; only what names a place below the home folder's own entries counts.
    std::erase_if(paths, [&](const fs::path& path) {
        const auto normal = path.lexically_normal();
        return !normal.is_absolute() || normal == home.lexically_normal() || normal == normal.root_path();
    });
    return paths;
}

Result<std::unique_ptr<CommandBoundary>> CommandBoundary::open(const fs::path& working_folder,
                                                               const fs::path& own_folder)
{
    if (!command_boundary_available())
        return std::unique_ptr<CommandBoundary>();
    std::unique_ptr<CommandBoundary> boundary(new CommandBoundary);
    boundary->m_working_folder = resolved(working_folder);
    for (const auto& path : boundary_read_only_paths())
        boundary->m_read_only.push_back(resolved(path));
    if (std::ranges::none_of(boundary->m_read_only,
                             [&](const fs::path& path) { return inside(boundary->m_working_folder, path); }))
        boundary->m_writable.push_back(boundary->m_working_folder);
    if (!own_folder.empty())
        boundary->m_writable.push_back(resolved(own_folder));
    auto temporary = platform::create_private_temp_folder("command-");
    if (!temporary)
        return fail("无法建立命令的写入边界", temporary.error().text + " " + temporary.error().detail);
    boundary->m_temporary = *temporary;
    boundary->m_writable.push_back(resolved(boundary->m_temporary));
    platform::BoundaryPlan plan;
    plan.writable = boundary->m_writable;
    plan.read_only = boundary->m_read_only;
    boundary->m_confinement = TRY(platform::build_write_boundary(plan));
    return boundary;
}

CommandBoundary::~CommandBoundary()
{
    std::error_code error;
    if (!m_temporary.empty())
        fs::remove_all(m_temporary, error);
}

void CommandBoundary::confine(SpawnOptions& spawn) const
{
    spawn.confinement = m_confinement;
    spawn.set_environment["TMPDIR"] = m_temporary.string();
    // The package managers' caches live under the home folder, outside the boundary: for this
    // command they live in its temporary folder, so an install into the working folder works.
    for (const auto& [variable, folder] : {std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"npm_config_cache", "npm"},
                                           std::pair{"npm_config_store_dir", "pnpm-store"},
                                           std::pair{"YARN_CACHE_FOLDER", "yarn"}, std::pair{"PIP_CACHE_DIR", "pip"},
                                           std::pair{"GOCACHE", "go-build"}, std::pair{"GOMODCACHE", "go-mod"}})
        spawn.set_environment[variable] = (m_temporary / folder).string();
}

bool CommandBoundary::writable(const fs::path& path) const
{
    return std::ranges::any_of(m_writable, [&](const fs::path& root) {
        if (!inside(path, root))
            return false;
        for (const auto& read_only : m_read_only) {
            if (!inside(read_only, root) || read_only == root)
                continue;  // it bounds only what lies below the tree
            if (inside(path, read_only))
                return false;
            // A folder on the way to a read-only path takes no new entries (see write_boundary).
            if (inside(read_only, path.parent_path()))
                return false;
        }
        return true;
    });
}

std::vector<std::string> CommandBoundary::refused_writes(std::string_view output) const
{
    std::vector<std::string> refused;
    std::size_t at = 0;
    while (at < output.size() && refused.size() < max_reported) {
        auto end = output.find('\n', at);
        if (end == std::string_view::npos)
            end = output.size();
        const auto line = output.substr(at, end - at);
        at = end + 1;
        if (std::none_of(refusal_words.begin(), refusal_words.end(),
                         [&](std::string_view word) { return line.find(word) != std::string_view::npos; }))
            continue;
        for (const auto& named : named_paths(line)) {
            fs::path path(named);
            if (named.starts_with("~/"))
                path = platform::home_dir() / named.substr(2);
            else if (path.is_relative())
                path = m_working_folder / path;
            path = resolved(path);
            if (writable(path) || std::find(refused.begin(), refused.end(), path.string()) != refused.end())
                continue;
            refused.push_back(path.string());
            if (refused.size() == max_reported)
                break;
        }
    }
    return refused;
}

std::string refused_writes_text(const std::vector<std::string>& paths)
{
    std::string text;
    for (const auto& path : paths)
        text += fmt::format("{}工作区外的写入被系统拒绝: {}", text.empty() ? "" : "\n", path);
    return text;
}

}  // namespace orvane::harness
