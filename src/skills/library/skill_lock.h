// One install, reinstall or removal per slug at a time, across the command thread and the tasks.
#pragma once
#include "core/process/busy_names.h"
#include "core/result.h"
#include <string>

namespace orvane::skills {

class SkillLock {
public:
    // Holds `slug` until destroyed; fails with "技能 '{}' 正在安装或删除，请稍后再试" while another
    // holder has it. Any thread; never waits.
    static Result<SkillLock> take(std::string slug);

private:
    explicit SkillLock(BusyNames::Hold hold) : m_hold(std::move(hold)) {}
    BusyNames::Hold m_hold;
};

}  // namespace orvane::skills
