/*
 * A name is held exactly while it sits in the mutex-guarded set.
 */
#include "core/process/busy_names.h"

namespace orvane {

BusyNames::Hold::~Hold()
{
    // The moved-from temporary in take ends here without releasing the name.
    if (!m_names)
        return;
    std::lock_guard lock(m_names->m_mutex);
    m_names->m_held.erase(m_name);
}

std::optional<BusyNames::Hold> BusyNames::take(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    if (!m_held.emplace(name).second)
        return std::nullopt;
    return Hold(*this, std::string(name));
}

}  // namespace orvane
