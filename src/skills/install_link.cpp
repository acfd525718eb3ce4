#include "skills/install_link.h"

#include "core/events.h"
#include "core/json.h"

namespace orvane::skills {

void install_skill_from_link(const std::string&)
{
    // FIXME: looks the slug up in the skills market and installs it once the market installation lands.
    emit_json_event("tarnwell-toast", json{{"success", false}, {"message", "未实现: install_skill_from_link"}});
}

}  // namespace orvane::skills
