/*
 * Keeps one prompt audience per thread: a scope swaps its own in and puts the former back when
 * destroyed, so nested scopes must end innermost first; readers get a copy.
 */
#include "harness/permissions/prompt_audience.h"

#include <utility>

namespace orvane::harness {

namespace {
thread_local PromptAudience current_audience;
}

PromptAudienceScope::PromptAudienceScope(PromptAudience audience)
    : m_previous(std::exchange(current_audience, std::move(audience)))
{
}

PromptAudienceScope::~PromptAudienceScope() { current_audience = std::move(m_previous); }

PromptAudience current_prompt_audience()
{
    auto audience = current_audience;
    if (audience.window_label.empty())
        audience.window_label = main_window_label;
    return audience;
}

}  // namespace orvane::harness
