#include "harness/workdir.h"

#include "db/settings.h"
#include "platform/paths.h"

namespace orvane::harness {

std::filesystem::path resolve_harness_workdir(const db::Database& db)
{
    if (auto setting = db::read_setting(db, "harness_workdir"); setting && *setting && !(*setting)->empty())
        return std::filesystem::path(**setting);
    if (auto home = platform::home_dir(); !home.empty())
        return home;
    return ".";
}

}  // namespace orvane::harness
