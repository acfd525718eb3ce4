// Version parsing with RE2 and the numeric comparison of version texts.
#include "tools/detection/version_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <re2/re2.h>
#include <vector>

namespace orvane::tools {

namespace {

// \p{Nd}: any Unicode decimal digit, as the versions of some tools' localised output use.
const RE2& dotted_pattern()
{
    // Never destroyed, as every pattern here: a thread may still match while the process exits.
    static const RE2& pattern = *new RE2(R"([vV]?(\p{Nd}+\.\p{Nd}+\.\p{Nd}+))");
    return pattern;
}

const RE2& date_pattern()
{
    static const RE2& pattern = *new RE2(R"((\p{Nd}{4}[.\-]\p{Nd}{1,2}[.\-]\p{Nd}{1,2}))");
    return pattern;
}

std::vector<std::uint64_t> numeric_pieces(std::string_view text)
{
    std::vector<std::uint64_t> pieces;
    while (true) {
        const auto end = text.find_first_of(".-+");
        const std::string_view piece = text.substr(0, end);
        std::uint64_t value = 0;
        const auto* last = piece.data() + piece.size();
        // from_chars takes only ASCII digits: a letter or an overflow leaves the piece out.
        const auto [stop, code] = std::from_chars(piece.data(), last, value);
        if (!piece.empty() && code == std::errc() && stop == last)
            pieces.push_back(value);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return pieces;
}

}  // namespace

std::optional<std::string> parse_version(std::string_view text)
{
    std::string version;
    if (RE2::PartialMatch(text, dotted_pattern(), &version))
        return version;
    if (RE2::PartialMatch(text, date_pattern(), &version))
        return version;
    return std::nullopt;
}

std::strong_ordering compare_versions(std::string_view first, std::string_view second)
{
    const auto left = numeric_pieces(first);
    const auto right = numeric_pieces(second);
    const auto length = std::max(left.size(), right.size());
    for (std::size_t index = 0; index < length; ++index) {
        const std::uint64_t a = index < left.size() ? left[index] : 0;
        const std::uint64_t b = index < right.size() ? right[index] : 0;
        if (a != b)
            return a <=> b;
    }
    return std::strong_ordering::equal;
}

}  // namespace orvane::tools
