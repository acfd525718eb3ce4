#include "memory/documents/slide_order.h"

#include "core/text/utf8.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace orvane::memory {

namespace {

constexpr std::string_view slide_prefix = "ppt/slides/slide";

bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text between '<' and '>' of each start tag whose element's local name is `local`, whatever
// its namespace prefix, in document order.
std::vector<std::string_view> start_tags(std::string_view xml, std::string_view local)
{
    std::vector<std::string_view> tags;
    for (auto at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        auto name_end = at + 1;
        while (name_end < xml.size() && !is_xml_space(xml[name_end]) && xml[name_end] != '/' && xml[name_end] != '>')
            ++name_end;
        auto name = xml.substr(at + 1, name_end - at - 1);
        if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name != local)
            continue;
        const auto end = xml.find('>', name_end);
        if (end == std::string_view::npos)
            break;
        tags.push_back(xml.substr(at + 1, end - at - 1));
    }
    return tags;
}

// The entity-decoded value of the first attribute of `tag` that `wanted` accepts by its name.
template <class Wanted>
std::optional<std::string> attribute(std::string_view tag, Wanted wanted)
{
    std::size_t at = 0;
    while (at < tag.size() && !is_xml_space(tag[at]))
        ++at;  // the element's name
    while (at < tag.size()) {
        while (at < tag.size() && is_xml_space(tag[at]))
            ++at;
        const auto name_start = at;
        while (at < tag.size() && tag[at] != '=' && !is_xml_space(tag[at]))
            ++at;
        const auto name = tag.substr(name_start, at - name_start);
        while (at < tag.size() && (is_xml_space(tag[at]) || tag[at] == '='))
            ++at;
        if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\''))
            return std::nullopt;
        const auto close = tag.find(tag[at], at + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        if (!name.empty() && wanted(name))
            return decode_xml_entities(tag.substr(at + 1, close - at - 1));
        at = close + 1;
    }
    return std::nullopt;
}

// A relationship's target as a part name: relative to the folder of the presentation part, or to
// the package's root when it begins with '/'; "." and ".." resolved.
std::string part_name(std::string_view target)
{
    std::vector<std::string_view> parts;
    if (!target.starts_with('/'))
        parts.push_back("ppt");
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto piece = target.substr(0, slash);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    }
    std::string name;
    for (const auto piece : parts)
        name.append(name.empty() ? "" : "/").append(piece);
    return name;
}

const std::string* utf8_text(const std::vector<DocumentEntry>& entries, std::string_view name)
{
    const auto* entry = find_entry(entries, name);
    return entry && is_utf8(entry->bytes) ? &entry->bytes : nullptr;
}

std::optional<std::vector<std::string>> listed_order(const std::vector<DocumentEntry>& entries,
                                                     const std::set<std::string, std::less<>>& slides)
{
    const auto* presentation = utf8_text(entries, presentation_part);
    const auto* relationships = utf8_text(entries, presentation_relationships);
    if (!presentation || !relationships)
        return std::nullopt;
    std::map<std::string, std::string, std::less<>> targets;  // relationship id → part name; the first one counts
    for (const auto tag : start_tags(*relationships, "Relationship")) {
        auto id = attribute(tag, [](std::string_view name) { return name == "Id"; });
        auto target = attribute(tag, [](std::string_view name) { return name == "Target"; });
        if (id && target)
            targets.emplace(std::move(*id), part_name(*target));
    }
    std::vector<std::string> order;
    std::set<std::string_view> seen;
    for (const auto tag : start_tags(*presentation, "sldId")) {
        // The relationship id is the "id" of the relationships namespace, whatever its prefix; the
        // plain "id" is the slide's own number.
        const auto id = attribute(tag, [](std::string_view name) {
            const auto colon = name.rfind(':');
            return colon != std::string_view::npos && name.substr(colon + 1) == "id";
        });
        if (!id)
            return std::nullopt;
        const auto found = targets.find(*id);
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
    const auto digits = name.substr(slide_prefix.size(), name.size() - slide_prefix.size() - 4);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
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
    if (auto listed = listed_order(entries, names))
        return std::move(*listed);
    std::vector<std::string> slides(names.begin(), names.end());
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
