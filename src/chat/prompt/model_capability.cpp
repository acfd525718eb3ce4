#include "chat/prompt/model_capability.h"

#include <string>

namespace orvane::chat {

namespace {

// Lower-cases ASCII letters and turns U+0130 (capital I with dot) into "i" plus U+0307, as full
// Unicode lower-casing does. No other character lower-cases into the ASCII letters looked for.
std::string lower_case(std::string_view text)
{
    std::string lower;
    lower.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\xC4' && at + 1 < text.size() && text[at + 1] == '\xB0') {
            lower += "i\xCC\x87";
            ++at;
        } else if (c >= 'A' && c <= 'Z') {
            lower.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            lower.push_back(c);
        }
    }
    return lower;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "mini" as the start of a word: "gpt-4o-mini", "o3-mini-high", but not "gemini".
bool names_mini_model(std::string_view lower)
{
    for (std::size_t at = lower.find("mini"); at != std::string_view::npos; at = lower.find("mini", at + 1)) {
        if (at == 0 || !is_ascii_letter(lower[at - 1]))
            return true;
    }
    return false;
}

}  // namespace

bool model_supports_tools(std::string_view model)
{
    const std::string lower = lower_case(model);
    if (lower.find("lite") != std::string::npos || lower.find("nano") != std::string::npos)
        return false;
    return !names_mini_model(lower);
}

}  // namespace orvane::chat
