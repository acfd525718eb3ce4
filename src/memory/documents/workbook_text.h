// The scans of the workbook reader, over the characters of its three kinds of parts.
#pragma once
#include "memory/documents/office_text.h"
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::memory {

using SheetNames = std::vector<std::pair<std::uint64_t, std::string>>;

// (sheetId, name) of each `<sheet ` tag, taken by position among its quote-separated pieces: the
// second piece is the key, the sixth the name. A tag whose second piece is no number adds nothing.
SheetNames read_sheet_names(std::u32string_view workbook);

// The text of each `<si>` item, its text elements joined untrimmed; an empty item stays in place.
std::vector<std::string> read_shared_strings(std::u32string_view shared_strings);

// One line per row, each non-empty cell's value followed by a tab; a shared-string cell writes
// its string, or nothing without the list or for an index outside it.
std::string collect_sheet_rows(std::u32string_view sheet, const std::vector<std::string>* shared_strings);

}  // namespace orvane::memory
