// The upgrade check from the tools folder and the npm registries.
#include "tools/detection/upgrade_check.h"

#include "core/json.h"
#include "tools/detection/local_version.h"
#include "tools/detection/version_text.h"

namespace orvane::tools {

UpgradeCheck check_tool_upgrade(std::string_view tool_id, const NpmRegistries& registries)
{
    const auto installed = get_tool_local_version(tool_id);
    const auto newest = npm_latest_version(tool_id, registries);
    // The && chain guards the dereferences: an empty optional is never compared. With 1.9.9
    // installed and 1.10.0 newest, the second pieces 9 and 10 decide, so upgrade is true, where a
    // plain text comparison would say false.
    return UpgradeCheck{installed.value_or(""), newest.value_or(""),
                        installed && newest && compare_versions(*installed, *newest) < 0};
}

ordered_json to_json(const UpgradeCheck& check)
{
    return ordered_json::array({check.installed, check.newest, check.upgrade});
}

}  // namespace orvane::tools
