#include "skills/library/skill_lock.h"

#include <fmt/format.h>
#include <mutex>
#include <set>

namespace orvane::skills {

namespace {

std::mutex busy_mutex;
std::set<std::string> busy_slugs;  // guarded by busy_mutex

}  // namespace

Result<SkillLock> SkillLock::take(std::string slug)
{
    std::lock_guard lock(busy_mutex);
    if (!busy_slugs.insert(slug).second)
        return fail(fmt::format("技能 '{}' 正在安装或删除，请稍后再试", slug));
    return SkillLock(std::move(slug));
}

SkillLock::~SkillLock()
{
    if (!m_held)
        return;
    std::lock_guard lock(busy_mutex);
    busy_slugs.erase(m_slug);
}

}  // namespace orvane::skills
