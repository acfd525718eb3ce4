#include "skills/library/skill_lock.h"

#include <fmt/format.h>

namespace orvane::skills {

Result<SkillLock> SkillLock::take(std::string slug)
{
    static auto& busy_slugs = *new BusyNames;  // never destroyed: tasks may still hold it at exit
    auto hold = busy_slugs.take(slug);
    if (!hold)
        return fail(fmt::format("技能 '{}' 正在安装或删除，请稍后再试", slug));
    return SkillLock(std::move(*hold));
}

}  // namespace orvane::skills
