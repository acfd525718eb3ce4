// grep_files against `grep -rn` on one tree of 10 000 small source files (100 folders of 100),
// searched for a word that no file holds, so both read every file they visit. Prints the median of
// five runs of each and the ratio. grep_files stops its walk after 5000 files, as the tool does for
// the model, so the per-file time is printed as well.
#include "core/process/child_process.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/tool_dispatch.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int folders = 100;
constexpr int files_per_folder = 100;
constexpr int runs = 5;

void make_tree(const fs::path& root)
{
    std::string text;
    for (int line = 0; line < 60; ++line)
        text += fmt::format("    let value_{} = compute(input, {}); // a line of ordinary source text\n", line, line);
    for (int folder = 0; folder < folders; ++folder) {
        const auto dir = root / fmt::format("module_{}", folder);
        fs::create_directories(dir);
        for (int file = 0; file < files_per_folder; ++file)
            std::ofstream(dir / fmt::format("source_{}.rs", file)) << text;
    }
}

template <class Work>
double median_ms(Work&& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

}  // namespace

int main()
{
    orvane::testing::TempHome home;
    const auto root = home.root() / "tree";
    make_tree(root);
    auto database = orvane::db::open_app_database().value();
    (void)orvane::db::write_setting(database, "harness_workdir", root.string());

    std::string answer;
    const auto tool_ms = median_ms([&] {
        answer = orvane::harness::dispatch_plugin_tool("grep_files", nullptr, database,
                                                       {{"pattern", "no_such_identifier_anywhere"}});
    });
    const auto grep_ms = median_ms([&] {
        orvane::SpawnOptions options;
        options.argv = {"grep", "-rn", "no_such_identifier_anywhere", root.string()};
        (void)orvane::run_captured(options);
    });
    const auto scanned = std::min(folders * files_per_folder, 5000);
    fmt::print("tree: {} files; grep_files scanned {} ({})\n", folders * files_per_folder, scanned, answer);
    fmt::print("grep_files  {:8.1f} ms  {:6.2f} us/file\n", tool_ms, tool_ms * 1000 / scanned);
    fmt::print("grep -rn    {:8.1f} ms  {:6.2f} us/file\n", grep_ms, grep_ms * 1000 / (folders * files_per_folder));
    fmt::print("ratio (grep_files / grep -rn): {:.2f} whole run, {:.2f} per file\n", tool_ms / grep_ms,
               (tool_ms / scanned) / (grep_ms / (folders * files_per_folder)));
    fmt::print("RATIO grep_files {:.2f} {:.2f} us/file grep -rn\n", tool_ms * 1000 / scanned,
               grep_ms * 1000 / (folders * files_per_folder));
    return 0;
}
