// Well-formed UTF-8, one sequence at a time: the shared step of the decoders that replace invalid
// bytes and of those that wait for a character a chunk boundary cut.
#pragma once
#include <cstddef>
#include <string_view>

namespace orvane {

struct Utf8Sequence {
    std::size_t needed = 0;  // bytes the lead byte asks for (1 to 4), 0 for a byte no sequence starts with
    std::size_t valid = 0;   // bytes from the lead on that are well-formed so far, at most `needed`

    bool complete() const { return needed > 0 && valid == needed; }
};

// The sequence that starts at `at` (< text.size()), by the Unicode table of well-formed bytes: no
// overlong forms, no surrogates, nothing above U+10FFFF. A broken sequence stops at the first byte
// that cannot continue it; one cut by the end of `text` has `at + valid == text.size()`.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

}  // namespace orvane
