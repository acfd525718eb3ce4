// The PDF reader over poppler: the text of every page in content order, pages separated by an
// empty line.
#include "memory/documents/document_text.h"

#include "core/files/regular_file.h"
#include "memory/documents/office_text.h"

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include <unistd.h>

namespace orvane::memory {

namespace {

// A document with more pages is read up to here; what follows is treated like text past the cap.
constexpr int max_pdf_pages = 5000;

// poppler reads an intact PDF by its cross-reference table, only the objects the pages need; one
// without a header or a table at its end it rebuilds by scanning the whole file. Above this size a
// file must show both, so that no such scan reads gigabytes.
constexpr std::uintmax_t max_scanned_pdf_bytes = 64u << 20;

// Whether the file starts with a PDF header within its first KiB and ends with the pointer to its
// cross-reference table within its last KiB, as an intact PDF does.
bool looks_intact(int fd, std::uintmax_t size)
{
    char head[1024];
    const auto got = ::pread(fd, head, sizeof head, 0);
    if (got <= 0 || std::string_view(head, static_cast<std::size_t>(got)).find("%PDF-") == std::string_view::npos)
        return false;
    char tail[1024];
    const auto from = size > sizeof tail ? static_cast<off_t>(size - sizeof tail) : 0;
    const auto read = ::pread(fd, tail, sizeof tail, from);
    return read > 0 && std::string_view(tail, static_cast<std::size_t>(read)).find("startxref") != std::string_view::npos;
}

// poppler reports through one process-wide function; its last message is the reason a load failed.
std::mutex poppler_mutex;
std::string poppler_message;  // guarded by poppler_mutex

void keep_poppler_message(const std::string& message, void*)
{
    poppler_message = message;  // poppler calls it only inside the locked section below
}

}  // namespace

Result<std::string> extract_pdf_text(const std::filesystem::path& path, std::size_t limit)
{
    // Opened here first, so that a pipe is turned away instead of waiting for a writer; poppler then
    // opens the same file through the descriptor's name, which cannot have been swapped meanwhile.
    // Its size is no bound: poppler reads the objects a page needs, and the pages read are bounded.
    const auto file = open_regular_file(path, std::numeric_limits<std::uintmax_t>::max());
    if (!file)
        return fail(fmt::format("PDF 加载失败: {}", file_error_text(file.error())), path.string());
    if (file->size > max_scanned_pdf_bytes && !looks_intact(file->descriptor.get(), file->size))
        return fail("PDF 加载失败: 文件已损坏或不是 PDF",
                    fmt::format("{}: {} bytes without a PDF header or trailer, not scanned whole", path.string(), file->size));
    const auto opened = fmt::format("/proc/self/fd/{}", file->descriptor.get());
    std::string text;
    bool pages_left = false;
    {
        const std::lock_guard lock(poppler_mutex);
        poppler_message.clear();
        poppler::set_debug_error_function(keep_poppler_message, nullptr);
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(opened));
        // poppler's own words ("Couldn't read xref table") go to the log; the user reads why in theirs.
        if (!document)
            return fail("PDF 加载失败: 文件已损坏或不是 PDF",
                        fmt::format("{}: {}", path.string(), poppler_message.empty() ? "load failed" : poppler_message));
        if (document->is_locked())
            return fail("PDF 加载失败: 文件已加密", path.string());
        const int pages = document->pages();
        for (int number = 0; number < pages; ++number) {
            // The answer depends only on the first bytes past the cap: the pages after them change nothing.
            if (text.size() > limit || number == max_pdf_pages) {
                pages_left = text.size() <= limit;
                break;
            }
            const std::unique_ptr<poppler::page> page(document->create_page(number));
            if (!page)
                continue;  // a page that cannot be read is skipped
            const auto utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
            const std::string_view page_text = trim_white_space(std::string_view(utf8.data(), utf8.size()));
            if (!page_text.empty())
                text.append(page_text).append("\n\n");
        }
    }
    if (trim_white_space(text).empty())
        return fail("PDF 中未提取到可读文本（可能是扫描图片 PDF）");
    if (pages_left)
        return text + std::string(truncation_notice);
    return cap_extracted_text(std::move(text), "\n\n", 0, KeepTrailingMarker::Yes, limit);
}

}  // namespace orvane::memory
