/*
 * Collects group ids under a mutex and hands them over in one batch to child_groups, which does
 * the signalling.
 */
#include "core/process/child_group_set.h"

#include "core/process/child_groups.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr std::chrono::milliseconds end_grace{300};

}  // namespace

ChildGroupSet::~ChildGroupSet() { end_all(end_grace); }

void ChildGroupSet::add(pid_t group)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_groups.begin(), m_groups.end(), group) == m_groups.end())
        m_groups.push_back(group);
}

void ChildGroupSet::end_all(std::chrono::milliseconds grace)
{
    std::vector<pid_t> groups;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but ended after it, so add need not wait out `grace`.
        groups.swap(m_groups);
    }
    if (!groups.empty())
        child_groups::end_groups(std::move(groups), grace);
}

}  // namespace orvane
