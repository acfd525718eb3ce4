/*
 * Reduces each tool call to a short text and spots repetition by comparing those texts: a
 * signature from call_signature goes into a SignatureWindow, whose content detect_tool_loop
 * examines.
 */
#include "chat/loop/loop_detector.h"

#include "core/text/utf8.h"

#include <algorithm>

namespace orvane::chat {

std::string call_signature(std::string_view name, std::string_view arguments)
{
    std::string signature;
    // A UTF-8 character takes at most 4 bytes, so 120 of them need no more than 480.
    signature.reserve(name.size() + 1 + std::min(arguments.size(), signature_argument_chars * 4));
    signature.append(name);
    signature.push_back('|');
    signature.append(arguments.substr(0, utf8_prefix_bytes(arguments, signature_argument_chars)));
    return signature;
}

void SignatureWindow::push(std::string signature)
{
    m_signatures.push_back(std::move(signature));
    while (m_signatures.size() > signature_window_size)
        m_signatures.pop_front();
}

bool detect_tool_loop(const std::deque<std::string>& signatures)
{
    const std::size_t size = signatures.size();
    if (size < 3)
        return false;
    if (signatures[size - 1] == signatures[size - 2] && signatures[size - 2] == signatures[size - 3])
        return true;
    if (size < 6)
        return false;
    // A B A A B A gives true, with A four times though never three in a row; A B A B A B gives
    // false, with three of each.
    const auto recent_begin = signatures.end() - 6;
    return std::any_of(recent_begin, signatures.end(), [&](const std::string& signature) {
        return std::count(recent_begin, signatures.end(), signature) >= 4;
    });
}

}  // namespace orvane::chat
