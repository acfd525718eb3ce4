#include "harness/permission_mode.h"

#include "db/store/settings.h"

#include <spdlog/spdlog.h>

namespace orvane::harness {

void reset_once_permission_mode(const db::Database& database)
{
    auto mode = db::read_setting(database, "harness_permission_mode");
    if (!mode || *mode != "once")
        return;
    if (db::write_setting(database, "harness_permission_mode", "ask"))
        spdlog::info("[harness] once 权限模式已随启动重置为 ask（一次性放行结束）");
}

}  // namespace orvane::harness
