// The scans of the workbook reader: the workbook's sheet list, the shared strings and the rows of
// a worksheet. Each scan also runs over a part that is still streaming in: it stops where the
// characters read so far end before what it looks at does, and is resumed once more have come.
#pragma once
#include "memory/documents/office_text.h"
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::memory {

// One `<sheet>` of the workbook part, by its attributes: `sheetId`, `name` (entity-decoded; empty
// when absent) and the relationship id that names its part.
struct WorkbookSheet {
    std::optional<std::uint64_t> sheet_id;
    std::string name;
    std::string relationship;
};

// The workbook part's sheets in its order (the order the workbook shows them).
std::vector<WorkbookSheet> read_sheet_names(std::string_view workbook);

// The text of each `<si>` item, its text elements joined untrimmed; an empty item stays in place.
std::vector<std::string> read_shared_strings(std::u32string_view shared_strings);

// One line per row, each non-empty cell's value followed by a tab; a shared-string cell writes
// its string, or nothing without the list or for an index outside it.
std::string collect_sheet_rows(std::u32string_view sheet, const std::vector<std::string>* shared_strings);

// Text of more than `limit` bytes cut at a character start, then back to the last of `row_ends` (the
// byte where a row's line ends, before its line feed) within it that lies past `content_from`,
// followed by the notice. So a cell's own line breaks never count as a row's end.
std::string cap_at_row_ends(std::string text, const std::vector<std::size_t>& row_ends, std::size_t content_from,
                            std::size_t limit = extracted_text_limit);

}  // namespace orvane::memory
