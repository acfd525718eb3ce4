// Well-formed UTF-8: the check of one sequence, shared by the decoders that replace invalid bytes
// and by those that wait for a character a chunk boundary cut, and the replacing decoder itself.
#pragma once
#include <cstddef>
#include <string>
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

// Whether `text` is well-formed UTF-8 from its first byte to its last, by the same table. Any thread.
bool is_utf8(std::string_view text);

// `bytes` with every invalid UTF-8 sequence (its longest well-formed prefix, or one byte) replaced
// by one U+FFFD; valid text comes back unchanged. For program output, file names and answers from
// outside, so they can be parsed, shown and serialised whatever their encoding. Any thread.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of the code point `code`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t code);

// The longest start of `text` of at most `bytes` bytes that does not end inside a character (by
// continuation bytes only: no check of well-formedness).
std::string_view utf8_cut(std::string_view text, std::size_t bytes);

// The byte length of the first `count` characters of `text` (its whole size when it holds fewer);
// continuation bytes never start a character.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count);

// Decodes a byte stream chunk by chunk: a character that the end of a chunk cut is held back for
// the next chunk, so only truly invalid bytes become U+FFFD. One owner thread.
class Utf8ChunkDecoder {
public:
    // The text of `chunk` (after what was held back), without a cut character at its end.
    std::string take(std::string_view chunk);
    // What is still held back, replaced, once the stream has ended.
    std::string finish();

private:
    std::string m_pending;
};

}  // namespace orvane
