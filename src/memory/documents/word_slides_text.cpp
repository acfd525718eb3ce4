// The Word reader (word/document.xml) and the presentation reader (ppt/slides/slide*.xml, in the
// presentation's order).
#include "memory/documents/document_text.h"
#include "memory/documents/office_text.h"
#include "memory/documents/slide_order.h"

#include <fmt/format.h>

namespace orvane::memory {

Result<std::string> extract_docx_text(const std::filesystem::path& path)
{
    const auto entries = TRY(open_document_archive(path, [](std::string_view name) { return name == "word/document.xml"; }));
    const auto* document = find_entry(entries, "word/document.xml");
    if (!document)
        return fail("DOCX 文件中未找到 word/document.xml（文件可能损坏）");
    auto chars = entry_chars(*document);
    if (!chars)
        return fail(fmt::format("document.xml 读取失败: {}", chars.error().text));
    std::string text(trim_white_space(collect_run_text(*chars, U"w")));
    if (text.empty())
        return fail("DOCX 中未提取到文本内容");
    return cap_extracted_text(std::move(text), "\n\n", 0);
}

Result<std::string> extract_pptx_text(const std::filesystem::path& path)
{
    const auto entries = TRY(open_document_archive(path, [](std::string_view name) {
        return is_slide_name(name) || name == presentation_part || name == presentation_relationships;
    }));
    const auto slides = slide_order(entries);
    if (slides.empty())
        return fail("PPTX 文件中未找到幻灯片（文件可能损坏）");

    std::string text;
    std::size_t first_slide_text = 0;  // where the first slide's text begins, after its header
    for (std::size_t n = 1; const auto& name : slides) {
        const auto* slide = find_entry(entries, name);
        if (!slide)
            return fail(fmt::format("找不到幻灯片: {}", name));
        auto chars = entry_chars(*slide);
        if (!chars)
            return fail(fmt::format("幻灯片 XML 读取失败: {}", chars.error().text));
        if (const std::string slide_text(trim_white_space(collect_run_text(*chars, U"a"))); !slide_text.empty()) {
            const bool first = text.empty();
            text += fmt::format("─── 第 {} 张 ───\n", n);
            if (first)
                first_slide_text = text.size();
            text += slide_text + "\n\n";
        }
        ++n;
    }
    if (trim_white_space(text).empty())
        return fail("PPTX 中未提取到文本内容（可能是纯图片幻灯片）");
    return fmt::format("📊 PPTX（共 {} 张幻灯片）\n\n{}", slides.size(),
                       cap_extracted_text(std::move(text), "─── 第", first_slide_text));
}

}  // namespace orvane::memory
