/*
 * Picks the agents' working folder: a stored setting wins, and otherwise a chain of fallbacks ends
 * in a path that is never empty.
 */
#include "harness/workdir.h"

#include "core/text/utf8.h"
#include "db/store/settings.h"
#include "platform/paths.h"

namespace orvane::harness {

namespace {

std::filesystem::path default_workdir()
{
    if (auto home = platform::home_dir(); !home.empty())
        return home;
    // With an error code, a current folder that cannot be read falls through to "." instead of
    // throwing.
    std::error_code error;
    if (auto current = std::filesystem::current_path(error); !error && !current.empty())
        return current;
    return ".";
}

}  // namespace

std::filesystem::path resolve_harness_workdir(const db::Database& db)
{
    // A failed read and a missing value end in the default, just like an empty one.
    if (auto setting = db::read_setting(db, "harness_workdir"); setting && *setting && !(*setting)->empty())
        return std::filesystem::path(**setting);
    return default_workdir();
}

std::string default_harness_workdir_text()
{
    return lossy_utf8(default_workdir().string());
}

}  // namespace orvane::harness
