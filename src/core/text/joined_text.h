// Texts joined at compile time, for constants made of shared parts (an SQL selection and its
// clauses): the result is a constant with no destructor, which a thread may still read while the
// process's statics are destroyed at exit.
#pragma once
#include <cstddef>
#include <string_view>

namespace orvane {

template <std::size_t Size>
struct JoinedText {
    char chars[Size + 1] = {};
    constexpr std::string_view view() const { return {chars, Size}; }
    constexpr operator std::string_view() const { return view(); }
};

// `first` then `second`, both string literals.
template <std::size_t First, std::size_t Second>
consteval JoinedText<First + Second - 2> join_texts(const char (&first)[First], const char (&second)[Second])
{
    JoinedText<First + Second - 2> joined;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < First; ++i)
        joined.chars[at++] = first[i];
    for (std::size_t i = 0; i + 1 < Second; ++i)
        joined.chars[at++] = second[i];
    return joined;
}

}  // namespace orvane
