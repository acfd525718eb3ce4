/*
 * Finds and removes skill tags with one shared pattern, so both functions agree on what a tag is.
 * Each first looks for the plain prefix, which spares text without it the pattern match.
 */
#include "chat/prompt/skill_tags.h"

#include <re2/re2.h>

#include <algorithm>

namespace orvane::chat {

namespace {

const RE2& skill_tag()
{
    // Never destroyed, as every pattern here: a thread may still match while the process exits.
    static const RE2& pattern = *new RE2("<skill:([a-zA-Z0-9_-]+)>");
    return pattern;
}

}  // namespace

std::vector<std::string> find_skill_tags(std::string_view text)
{
    std::vector<std::string> slugs;
    if (text.find("<skill:") == std::string_view::npos)
        return slugs;
    re2::StringPiece input(text.data(), text.size());
    std::string slug;
    // Each match moves `input` past the tag: "<skill:a> <skill:b> <skill:a>" gives a, then b, and
    // the second a is dropped.
    while (RE2::FindAndConsume(&input, skill_tag(), &slug)) {
        if (std::find(slugs.begin(), slugs.end(), slug) == slugs.end())
            slugs.push_back(slug);
    }
    return slugs;
}

std::string strip_skill_tags(std::string_view text)
{
    std::string stripped(text);
    if (text.find("<skill:") != std::string_view::npos)
        RE2::GlobalReplace(&stripped, skill_tag(), "");
    return stripped;
}

}  // namespace orvane::chat
