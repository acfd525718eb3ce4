/*
 * Walks XML text by character searches and hands out tags as views into it, so the caller's buffer
 * must outlive them. Both attribute lookups share one walk and differ only in how a name is
 * accepted. Reading relationships chains the tag scan, the lookups and the path resolving, and its
 * results own their strings. No state is kept between calls.
 */
#include "memory/documents/xml_tags.h"

#include "memory/documents/office_text.h"

namespace orvane::memory {

namespace {

bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The entity-decoded value of the first attribute of `tag` that `wanted` accepts by its name.
template <class Wanted>
std::optional<std::string> find_attribute(std::string_view tag, Wanted wanted)
{
    // `tag` begins with the element's name, which is skipped before attributes are read.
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
        // Spaces around '=' are tolerated. A name with no quoted value after it, such as the
        // closing '/' of an empty element, ends the whole search.
        while (at < tag.size() && (is_xml_space(tag[at]) || tag[at] == '='))
            ++at;
        if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\''))
            return std::nullopt;
        // The value runs to the same kind of quote that opened it, so an apostrophe inside double
        // quotes stays part of it.
        const auto close = tag.find(tag[at], at + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        if (!name.empty() && wanted(name))
            return decode_xml_entities(tag.substr(at + 1, close - at - 1));
        at = close + 1;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string_view> start_tags(std::string_view xml, std::string_view local)
{
    std::vector<std::string_view> tags;
    for (auto at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        auto name_end = at + 1;
        while (name_end < xml.size() && !is_xml_space(xml[name_end]) && xml[name_end] != '/' && xml[name_end] != '>')
            ++name_end;
        // An end tag stops at its '/' at once and gives an empty name; "x:sheet" becomes "sheet"
        // below.
        auto name = xml.substr(at + 1, name_end - at - 1);
        if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name != local)
            continue;
        const auto end = xml.find('>', name_end);
        // With no '>' in the rest of the text, no later tag can be complete either.
        if (end == std::string_view::npos)
            break;
        tags.push_back(xml.substr(at + 1, end - at - 1));
    }
    return tags;
}

std::optional<std::string> attribute(std::string_view tag, std::string_view name)
{
    return find_attribute(tag, [&](std::string_view found) { return found == name; });
}

std::optional<std::string> relationship_id(std::string_view tag)
{
    return find_attribute(tag, [](std::string_view name) {
        const auto colon = name.rfind(':');
        return colon != std::string_view::npos && name.substr(colon + 1) == "id";
    });
}

std::vector<Relationship> read_relationships(std::string_view rels, std::string_view folder)
{
    std::vector<Relationship> relationships;
    for (const auto tag : start_tags(rels, "Relationship")) {
        auto id = attribute(tag, "Id");
        auto target = attribute(tag, "Target");
        // An entry without an id or a target is dropped; a missing type becomes an empty string.
        if (id && target)
            relationships.push_back({std::move(*id), attribute(tag, "Type").value_or(""), resolve_part(folder, *target)});
    }
    return relationships;
}

std::string resolve_part(std::string_view folder, std::string_view target)
{
    std::vector<std::string_view> parts;
    // For folder "xl", the target "../media/a.png" starts from [xl], loses it at ".." and ends as
    // "media/a.png".
    if (!target.starts_with('/') && !folder.empty())
        parts.push_back(folder);
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto piece = target.substr(0, slash);
        if (piece == "..") {
            // A ".." with nothing left to remove is ignored, so the name can't climb above the
            // root.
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

}  // namespace orvane::memory
