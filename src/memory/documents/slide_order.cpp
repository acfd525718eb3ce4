/*
 * Decides the order in which a presentation's slides are read. The slide list in the presentation
 * part is tried first, each relationship id in it resolved to a part name and checked against the
 * slide entries in the archive. If that list cannot be followed completely, the slide names are
 * sorted by their number instead. The result holds part names only, and is empty when the archive
 * has no slide entries.
 */
#include "memory/documents/slide_order.h"

#include "core/text/utf8.h"
#include "memory/documents/xml_tags.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace orvane::memory {

namespace {

constexpr std::string_view slide_prefix = "ppt/slides/slide";

// Null both for an absent entry and for one that is not UTF-8. The pointer leads into `entries`,
// which must outlive it.
const std::string* utf8_text(const std::vector<DocumentEntry>& entries, std::string_view name)
{
    const auto* entry = find_entry(entries, name);
    return entry && is_utf8(entry->bytes) ? &entry->bytes : nullptr;
}

// All or nothing: a single entry that fails to resolve discards the whole list, so a partial order
// never hides slides.
std::optional<std::vector<std::string>> listed_order(const std::vector<DocumentEntry>& entries,
                                                     const std::set<std::string, std::less<>>& slides)
{
    const auto* presentation = utf8_text(entries, presentation_part);
    const auto* relationships = utf8_text(entries, presentation_relationships);
    if (!presentation || !relationships)
        return std::nullopt;
    std::map<std::string, std::string, std::less<>> targets;  // relationship id → part name; the first one counts
    for (auto& relationship : read_relationships(*relationships, "ppt"))
        targets.emplace(std::move(relationship.id), std::move(relationship.part));
    std::vector<std::string> order;
    std::set<std::string_view> seen;
    for (const auto tag : start_tags(*presentation, "sldId")) {
        // The plain "id" is the slide's own number, not its relationship.
        const auto id = relationship_id(tag);
        if (!id)
            return std::nullopt;
        const auto found = targets.find(*id);
        // Refuses an unknown id, a target that is no slide entry, and a slide listed twice. `seen`
        // holds views into `targets`, which must not change during the loop.
        if (found == targets.end() || !slides.contains(found->second) || !seen.insert(found->second).second)
            return std::nullopt;
        order.push_back(found->second);
    }
    if (order.empty())
        return std::nullopt;
    return order;
}

// The number between "ppt/slides/slide" and ".xml", when that is all digits.
std::optional<unsigned long long> name_number(std::string_view name)
{
    // Needs a name that passed is_slide_name, or the length would wrap around; the 4 is the length
    // of ".xml".
    const auto digits = name.substr(slide_prefix.size(), name.size() - slide_prefix.size() - 4);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // Eighteen digits always fit in 64 bits; a longer number counts as none.
    if (digits.empty() || digits.size() > 18 || !std::ranges::all_of(digits, is_digit))
        return std::nullopt;
    unsigned long long number = 0;
    for (const char c : digits)
        number = number * 10 + static_cast<unsigned>(c - '0');
    return number;
}

}  // namespace

bool is_slide_name(std::string_view name)
{
    return name.starts_with(slide_prefix) && name.ends_with(".xml");
}

std::vector<std::string> slide_order(const std::vector<DocumentEntry>& entries)
{
    std::set<std::string, std::less<>> names;
    for (const auto& entry : entries)
        if (is_slide_name(entry.name))
            names.insert(entry.name);
    // Slides in the archive that a valid list leaves out are left out here too.
    if (auto listed = listed_order(entries, names))
        return std::move(*listed);
    std::vector<std::string> slides(names.begin(), names.end());
    // Numbered names come first, so slide2 precedes slide10, and slideA follows both. Equal
    // numbers, as in slide01 and slide1, fall back to the name, which keeps the order strict.
    std::ranges::sort(slides, [](const std::string& a, const std::string& b) {
        const auto left = name_number(a);
        const auto right = name_number(b);
        if (left.has_value() != right.has_value())
            return left.has_value();
        if (left && *left != *right)
            return *left < *right;
        return a < b;
    });
    return slides;
}

}  // namespace orvane::memory
