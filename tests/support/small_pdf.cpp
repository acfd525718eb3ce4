/*
 * Builds the bodies of all objects first, then writes them out while noting the byte offset of
 * each, and ends with the cross-reference table and trailer. An object's number is its index in
 * the vector plus one.
 */
#include "support/small_pdf.h"

#include <fmt/format.h>

namespace orvane::testing {

std::string make_pdf(const std::vector<std::string>& pages, std::size_t unused_bytes)
{
    // The references "2 0 R" and "3 0 R" rely on this order. The page tree stays empty until the
    // numbers of the pages are known.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto& text : pages) {
        const std::string content = text.empty() ? "" : fmt::format("BT /F1 1 Tf 20 700 Td ({}) Tj ET", text);
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
        // Here the size is still the number of the content stream just added; after the push it is
        // the page's own. The first page is object 5 and reads object 4.
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                      "/F1 3 0 R >> >> /Contents {} 0 R >>",
                                      objects.size()));
        kids += fmt::format("{} 0 R ", objects.size());
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
    std::string pdf = "%PDF-1.4\n";
    // The extra entry is object 0, the head of the free list. A table entry must be exactly 20
    // bytes, so the space before the line end matters.
    std::string xref = fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended: the first is 9, the length of the
        // header line.
        xref += fmt::format("{:010} 00000 n \n", pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    // Placed after the last object, the comment moves no recorded offset, and xref_at is measured
    // behind it.
    if (unused_bytes > 0)
        pdf.append("%").append(unused_bytes, 'x').append("\n");
    const auto xref_at = pdf.size();
    return pdf + xref + fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref_at);
}

}  // namespace orvane::testing
