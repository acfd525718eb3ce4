// PDF files written by hand for the document tests: pages of one line each, with correct
// cross-reference offsets, so that a PDF reader opens them without repairing anything.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace orvane::testing {

// A PDF of one page per text (Helvetica at 1 pt, so that a long line stays on the page; an empty
// text makes a page without any), and `unused_bytes` of a comment no page reads.
std::string make_pdf(const std::vector<std::string>& pages, std::size_t unused_bytes = 0);

}  // namespace orvane::testing
