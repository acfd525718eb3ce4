/*
 * Finds the copies of a managed tool's program and works out whether they clash. PATH is searched
 * first and the extra folders second, files already seen through another path are passed over, and
 * each copy kept is run with --version. Copies run one after another, so the waits for slow ones
 * add up. The finished report can then be turned into JSON.
 */
#include "tools/install/conflict_diagnosis.h"

#include "core/json.h"
#include "core/process/child_process.h"
#include "platform/paths.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/tool_table.h"

#include <algorithm>
#include <unistd.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// Judged by the path's text alone, npm before pip: /opt/python/node_modules/x counts as npm. The
// added "/" keeps a sibling such as tools-old from matching the folder tools.
std::string source_of(const std::string& path, const fs::path& tools_folder)
{
    if (path.find("npm") != std::string::npos || path.find("node_modules") != std::string::npos ||
        path.starts_with(tools_folder.string() + "/"))
        return "npm";
    if (path.find("pip") != std::string::npos || path.find("Python") != std::string::npos ||
        path.find("python") != std::string::npos)
        return "pip";
    return "system";
}

ToolInstallation probe(const std::string& path, const fs::path& tools_folder, bool is_default)
{
    ToolInstallation item{source_of(path, tools_folder), path, "无法运行", is_default, false};
    SpawnOptions options;
    options.argv = {path, "--version"};
    RunOptions limits;
    limits.timeout = conflict_probe_timeout;
    const auto run = run_captured(std::move(options), limits);
    // A failed start, a time-out and a non-zero exit all return the record as first filled in, not
    // runnable.
    if (!run || run->timed_out || !run->status.success())
        return item;
    item.runnable = true;
    const auto out = lossy_utf8(run->stdout_text);
    const auto err = lossy_utf8(run->stderr_text);
    // Some programs print their version to standard error, so that text stands in when standard
    // output is blank.
    const auto out_text = trim_blank(out);
    const auto err_text = trim_blank(err);
    item.version = std::string(!out_text.empty() ? out_text : !err_text.empty() ? err_text : "未知");
    return item;
}

}  // namespace

Result<ConflictReport> diagnose_tool_conflicts(std::string_view tool_id, const std::vector<fs::path>& extra_bin_dirs,
                                               const fs::path& tools_folder)
{
    const auto executable = executable_for_tool(tool_id);
    if (executable.empty())
        return fail("unknown tool");
    ConflictReport report;
    // One file reached through two PATH entries (/bin and /usr/bin on a merged /usr) is one copy.
    std::vector<fs::path> seen;
    const auto listed = [&](const fs::path& path) {
        std::error_code error;
        // Links are resolved, so two links to one program count once; a path that can't be
        // resolved is compared as it stands.
        auto real = fs::canonical(path, error);
        if (error)
            real = path;
        if (std::ranges::find(seen, real) != seen.end())
            return true;
        seen.push_back(real);
        return false;
    };
    for (const auto& path : platform::find_all_on_path(executable)) {
        if (listed(path))
            continue;
        const bool first = report.items.empty();
        report.items.push_back(probe(path.string(), tools_folder, first));
        if (first)
            report.default_path = path.string();
    }
    for (const auto& dir : extra_bin_dirs) {
        const auto candidate = dir / executable;
        std::error_code error;
        // listed() records what it is asked about, so it comes last, once the candidate has proved
        // to be an executable file; a folder can pass access() too.
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error) && !listed(candidate))
            report.items.push_back(probe(candidate.string(), tools_folder, false));
    }
    // Finding no copy at all is not a conflict.
    report.has_conflict = report.items.size() >= 2 || (report.items.size() == 1 && !report.items.front().runnable);
    return report;
}

ordered_json to_json(const ConflictReport& report)
{
    ordered_json items = ordered_json::array();
    for (const auto& item : report.items)
        items.push_back({{"source", item.source},
                         {"path", item.path},
                         {"version", item.version},
                         {"is_default", item.is_default},
                         {"runnable", item.runnable}});
    // default_path is null when PATH held no copy, even if the extra folders did.
    return {{"has_conflict", report.has_conflict},
            {"items", std::move(items)},
            {"default_path", report.default_path ? ordered_json(*report.default_path) : ordered_json(nullptr)}};
}

}  // namespace orvane::tools
