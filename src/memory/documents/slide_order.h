// The order of a presentation's slides: the presentation's own slide list, else the number in
// each slide part's name.
#pragma once
#include "memory/documents/office_text.h"
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

inline constexpr std::string_view presentation_part = "ppt/presentation.xml";
inline constexpr std::string_view presentation_relationships = "ppt/_rels/presentation.xml.rels";

// Whether `name` is a slide part: "ppt/slides/slide*.xml".
bool is_slide_name(std::string_view name);

// The slide parts of `entries` in the order the presentation shows them: the `sldId` entries of
// presentation_part, each resolved through presentation_relationships to a slide part (parts the
// list leaves out are no slides of the presentation). When that list cannot be read (a part
// missing or not UTF-8, an entry that names no slide part, a slide named twice, no entry), every
// slide part by the number in its name (slide2 before slide10), names without a number last.
std::vector<std::string> slide_order(const std::vector<DocumentEntry>& entries);

}  // namespace orvane::memory
