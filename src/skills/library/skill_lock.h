// One install, reinstall or removal per slug at a time, across the command thread and the tasks.
#pragma once
#include "core/result.h"
#include <string>

namespace orvane::skills {

class SkillLock {
public:
    // Holds `slug` until destroyed; fails with "技能 '{}' 正在安装或删除，请稍后再试" while another
    // holder has it. Any thread; never waits.
    static Result<SkillLock> take(std::string slug);
    SkillLock(SkillLock&& other) noexcept : m_slug(std::move(other.m_slug)), m_held(other.m_held) { other.m_held = false; }
    SkillLock& operator=(SkillLock&&) = delete;
    ~SkillLock();

private:
    explicit SkillLock(std::string slug) : m_slug(std::move(slug)), m_held(true) {}
    std::string m_slug;
    bool m_held;
};

}  // namespace orvane::skills
