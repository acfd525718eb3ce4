// The Word reader (word/document.xml) and the presentation reader (ppt/slides/slide*.xml, in the
// presentation's order). Both stream their parts and stop once the text is full, so a document of
// any length or any amount of pictures gives its first text.
#include "memory/documents/document_text.h"
#include "memory/documents/office_text.h"
#include "memory/documents/slide_order.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <set>

namespace orvane::memory {

namespace {

// A failure while a part streams: not UTF-8 is told by `not_text` ("document.xml 读取失败: {}"),
// any other by `unreadable` with the ZIP reader's reason ("读取 document.xml 失败: {}").
Error part_failure(const Error& error, std::string_view unreadable, std::string_view not_text, std::string_view part)
{
    if (error.text == invalid_utf8_text)
        return Error{fmt::format(fmt::runtime(not_text), invalid_utf8_text), std::string(part)};
    return Error{fmt::format(fmt::runtime(unreadable), zip_failure_reason(error)), error.detail};
}

// A text whose reading the markup budget ended, within the cap: it carries the notice all the same.
std::string cut_by_budget(std::string text, const std::filesystem::path& path)
{
    spdlog::info("[documents] {}: stopped after {} MiB of markup", path.string(), max_scanned_bytes >> 20);
    return text + std::string(truncation_notice);
}

}  // namespace

Result<std::string> extract_docx_text(const std::filesystem::path& path, std::size_t limit)
{
    const auto file = TRY(open_document_file(path));
    auto reader = ZipReader::open_descriptor(file.descriptor.get(), streaming_limits());
    if (!reader)
        return std::unexpected(document_zip_failure(reader.error()));
    const auto found = find_part(*reader, "word/document.xml");
    if (!found)
        return std::unexpected(document_zip_failure(found.error()));
    if (!*found)
        return fail("DOCX 文件中未找到 word/document.xml（文件可能损坏）");

    std::uint64_t budget = max_scanned_bytes;
    RunText runs(U"w");
    const auto cut_short = stream_run_text(*reader, budget, runs, limit);
    if (!cut_short)
        return std::unexpected(part_failure(cut_short.error(), "读取 document.xml 失败: {}", "document.xml 读取失败: {}",
                                            "word/document.xml"));
    // The entries after it are passed over, never unpacked, so that a damaged archive (a download
    // cut short) is told as such rather than answered with what its first part held.
    for (;;) {
        const auto entry = reader->next();
        if (!entry)
            return std::unexpected(document_zip_failure(entry.error()));
        if (!*entry)
            break;
    }
    std::string text(trim_white_space(runs.text()));
    if (text.empty())
        return fail("DOCX 中未提取到文本内容");
    if (*cut_short && text.size() <= limit)
        return cut_by_budget(std::move(text), path);
    return cap_extracted_text(std::move(text), "\n\n", 0, KeepTrailingMarker::No, limit);
}

Result<std::string> extract_pptx_text(const std::filesystem::path& path, std::size_t limit)
{
    const auto file = TRY(open_document_file(path));
    const int fd = file.descriptor.get();

    // The first pass lists the parts and reads the two that give the slides' order.
    std::vector<DocumentEntry> entries;
    {
        std::set<std::string, std::less<>> seen;
        TRY(each_file_entry(fd, [&](ZipEntry& entry, ZipReader& reader) -> Result<bool> {
            if (!seen.insert(entry.name).second)
                return true;  // the first entry of a name is the part
            const bool order_part = entry.name == presentation_part || entry.name == presentation_relationships;
            if (!order_part) {
                if (is_slide_name(entry.name))
                    entries.push_back({std::move(entry.name), {}});
                return true;
            }
            auto content = small_part(reader);
            if (!content)
                return std::unexpected(document_zip_failure(content.error()));
            if (*content)  // an unreadable list leaves the order to the slides' names
                entries.push_back({std::move(entry.name), std::move(**content)});
            return true;
        }));
    }
    const auto slides = slide_order(entries);
    if (slides.empty())
        return fail("PPTX 文件中未找到幻灯片（文件可能损坏）");

    // The second pass reads the slides in the archive's order, each no further than its text can
    // reach into the capped text, and ends once the slides in the presentation's order fill it.
    std::map<std::string_view, std::string> read;  // each slide's text, trimmed
    const auto header = [](std::size_t n) { return fmt::format("─── 第 {} 张 ───\n", n); };
    const auto filled = [&] {
        std::size_t bytes = 0;
        for (std::size_t n = 1; const auto& name : slides) {
            const auto found = read.find(name);
            if (found == read.end())
                return false;
            if (!found->second.empty())
                bytes += header(n).size() + found->second.size() + 2;
            if (bytes > limit)
                return true;
            ++n;
        }
        return false;
    };
    bool cut_short = false;
    {
        const std::set<std::string_view> wanted(slides.begin(), slides.end());
        std::uint64_t budget = max_scanned_bytes;
        TRY(each_file_entry(fd, [&](ZipEntry& entry, ZipReader& reader) -> Result<bool> {
            const auto name = wanted.find(entry.name);
            if (name == wanted.end() || read.contains(*name))
                return true;
            RunText runs(U"a");
            const auto streamed = stream_run_text(reader, budget, runs, limit);
            if (!streamed)
                return std::unexpected(part_failure(streamed.error(), "读取幻灯片失败: {}", "幻灯片 XML 读取失败: {}", *name));
            read.emplace(*name, std::string(trim_white_space(runs.text())));
            cut_short = *streamed;
            return !cut_short && !filled();
        }));
    }

    std::string text;
    std::size_t first_slide_text = 0;  // where the first slide's text begins, after its header
    for (std::size_t n = 1; const auto& name : slides) {
        const auto found = read.find(name);
        if (found == read.end())
            break;  // never reached: the text before it is already full
        if (!found->second.empty()) {
            const bool first = text.empty();
            text += header(n);
            if (first)
                first_slide_text = text.size();
            text += found->second + "\n\n";
        }
        if (text.size() > limit)
            break;
        ++n;
    }
    if (trim_white_space(text).empty())
        return fail("PPTX 中未提取到文本内容（可能是纯图片幻灯片）");
    std::string capped = cut_short && text.size() <= limit
                             ? cut_by_budget(std::move(text), path)
                             : cap_extracted_text(std::move(text), "─── 第", first_slide_text, KeepTrailingMarker::No, limit);
    return fmt::format("📊 PPTX（共 {} 张幻灯片）\n\n{}", slides.size(), capped);
}

}  // namespace orvane::memory
