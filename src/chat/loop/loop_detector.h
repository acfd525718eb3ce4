// Tells whether the agent keeps calling the same tool with the same arguments, from the signatures
// of its most recent calls. Shared by the chat loop and the sub-agent runner; each keeps its own window.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace orvane::chat {

// Signatures kept per run; older ones fall out.
constexpr std::size_t signature_window_size = 8;
// Characters (Unicode scalar values) of the arguments that a signature keeps.
constexpr std::size_t signature_argument_chars = 120;

// "name|" followed by the first 120 characters of `arguments` as the model sent them; calls whose
// arguments agree in those characters share a signature.
std::string call_signature(std::string_view name, std::string_view arguments);

// The last signatures of one run, oldest first, at most `signature_window_size`. Never cleared
// during the run. Not thread-safe: owned by the run's task.
class SignatureWindow {
public:
    void push(std::string signature);
    const std::deque<std::string>& signatures() const { return m_signatures; }

private:
    std::deque<std::string> m_signatures;
};

// True when the last 3 signatures are identical, or when one signature occurs at least 4 times
// among the last 6. Compares exact bytes; does not change the window.
bool detect_tool_loop(const std::deque<std::string>& signatures);

}  // namespace orvane::chat
