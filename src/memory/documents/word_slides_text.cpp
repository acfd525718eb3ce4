// The Word reader (word/document.xml) and the presentation reader (ppt/slides/slide*.xml).
#include "memory/documents/document_text.h"
#include "memory/documents/office_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::memory {

namespace {

bool is_slide_name(std::string_view name)
{
    return name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

}  // namespace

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
    return cap_extracted_text(std::move(text), "\n\n");
}

Result<std::string> extract_pptx_text(const std::filesystem::path& path)
{
    const auto entries = TRY(open_document_archive(path, is_slide_name));
    std::vector<std::string> slides;
    for (const auto& entry : entries)
        if (is_slide_name(entry.name))
            slides.push_back(entry.name);
    if (slides.empty())
        return fail("PPTX 文件中未找到幻灯片（文件可能损坏）");
    // Plain byte order: slide10 comes before slide2, as the names sort.
    std::ranges::sort(slides);

    std::string text;
    for (std::size_t n = 1; const auto& name : slides) {
        const auto* slide = find_entry(entries, name);
        if (!slide)
            return fail(fmt::format("找不到幻灯片: {}", name));
        auto chars = entry_chars(*slide);
        if (!chars)
            return fail(fmt::format("幻灯片 XML 读取失败: {}", chars.error().text));
        if (const std::string slide_text(trim_white_space(collect_run_text(*chars, U"a"))); !slide_text.empty())
            text += fmt::format("─── 第 {} 张 ───\n{}\n\n", n, slide_text);
        ++n;
    }
    if (trim_white_space(text).empty())
        return fail("PPTX 中未提取到文本内容（可能是纯图片幻灯片）");
    return fmt::format("📊 PPTX（共 {} 张幻灯片）\n\n{}", slides.size(), cap_extracted_text(std::move(text), "─── 第"));
}

}  // namespace orvane::memory
