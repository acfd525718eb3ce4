// Whom the permission prompts asked on the current thread are for: the window whose page shows
// and answers them, the chat session they belong to, and that chat's stop, which withdraws a
// waiting prompt. Set by the chat around its tool calls (its sub-agents run on the same thread);
// a thread without one asks the main window, for no session, and never withdraws.
#pragma once
#include <functional>
#include <string>

namespace orvane::harness {

inline constexpr const char* main_window_label = "main";

struct PromptAudience {
    std::string window_label;       // empty: the main window
    std::string session_id;
    std::function<bool()> stopped;  // empty: never stopped
};

class PromptAudienceScope {
public:
    explicit PromptAudienceScope(PromptAudience audience);
    ~PromptAudienceScope();  // restores the audience that was current before
    PromptAudienceScope(const PromptAudienceScope&) = delete;
    PromptAudienceScope& operator=(const PromptAudienceScope&) = delete;

private:
    PromptAudience m_previous;
};

// The audience of the innermost scope on this thread, with the main window filled in when none
// was named.
PromptAudience current_prompt_audience();

}  // namespace orvane::harness
