// Start tags and attributes of the small XML parts that tie an office document together (the
// presentation's slide list, the workbook's sheet list, their relationships), read by local name
// whatever the namespace prefix. A forward scan, no XML parser: markup that is not well formed
// yields fewer tags, never a failure.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

// The text between '<' and '>' of each start tag whose element's local name is `local`, in
// document order.
std::vector<std::string_view> start_tags(std::string_view xml, std::string_view local);

// The entity-decoded value of the attribute `name` of `tag` (matched exactly, prefix included).
std::optional<std::string> attribute(std::string_view tag, std::string_view name);

// The value of the relationship id of `tag`: the attribute "id" of a namespace prefix ("r:id"),
// whatever the prefix; the plain "id" is another attribute.
std::optional<std::string> relationship_id(std::string_view tag);

struct Relationship {
    std::string id;
    std::string type;
    std::string part;  // the target as a part name, resolved
};

// The relationships of a ".rels" part, their targets resolved against `folder` (the folder of the
// part they belong to, such as "ppt" or "xl").
std::vector<Relationship> read_relationships(std::string_view rels, std::string_view folder);

// A relationship's target as a part name: relative to `folder`, or to the package's root when it
// begins with '/'; "." and ".." resolved.
std::string resolve_part(std::string_view folder, std::string_view target);

}  // namespace orvane::memory
