// The Word reader (word/document.xml) and the presentation reader (ppt/slides/slide*.xml, in the
// presentation's order). Both stream their parts and stop once the text is full, so a document of
// any length or any amount of pictures gives its first text.
#include "memory/documents/document_text.h"
#include "memory/documents/office_text.h"
#include "memory/documents/slide_order.h"
#include "memory/documents/word_extras.h"
#include "memory/documents/xml_tags.h"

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

namespace {

// The parts of a Word document beside its body that its readers show.
struct WordParts {
    std::optional<std::string> numbering, styles, settings, footnotes, endnotes, comments, relationships;
    bool body = false;  // word/document.xml is there
};

std::optional<std::string>* word_part(WordParts& parts, std::string_view name)
{
    static constexpr std::pair<std::string_view, std::optional<std::string> WordParts::*> named[] = {
        {"word/numbering.xml", &WordParts::numbering}, {"word/styles.xml", &WordParts::styles},
        {"word/settings.xml", &WordParts::settings},   {"word/footnotes.xml", &WordParts::footnotes},
        {"word/endnotes.xml", &WordParts::endnotes},   {"word/comments.xml", &WordParts::comments},
        {"word/_rels/document.xml.rels", &WordParts::relationships}};
    for (const auto& [part, member] : named)
        if (part == name)
            return &(parts.*member);
    return nullptr;
}

// The notes and comments the body refers to, each under its own heading, in the body's order; no
// further than past `limit` bytes, which the cap cuts anyway (a note referred to a million times is
// written only as far as that).
std::string notes_text(const RunText& runs, const WordParts& parts, std::size_t limit)
{
    const auto footnotes = parts.footnotes ? read_notes(*parts.footnotes, "w:footnote") : decltype(read_notes("", "")){};
    const auto endnotes = parts.endnotes ? read_notes(*parts.endnotes, "w:endnote") : decltype(read_notes("", "")){};
    const auto comments = parts.comments ? read_comments(*parts.comments) : decltype(read_comments("")){};
    std::string footnote_lines, endnote_lines, comment_lines;
    std::set<std::string, std::less<>> commented;
    std::size_t comment_number = 0;
    const auto add_comment = [&](const std::string& id, const WordComment& comment) {
        if (!commented.insert(id).second || comment.text.empty())
            return;
        std::string line = fmt::format("\n[{}] {}", ++comment_number, comment.author);
        if (const auto anchor = runs.comment_anchors().find(id); anchor != runs.comment_anchors().end() && !anchor->second.empty())
            line += fmt::format("（“{}”）", anchor->second);
        line += fmt::format("：{}", comment.text);
        comment_lines += line;
    };
    for (const auto& reference : runs.references()) {
        if (footnote_lines.size() + endnote_lines.size() + comment_lines.size() > limit)
            break;
        if (reference.kind == NoteReference::Kind::Comment) {
            if (const auto found = comments.find(reference.id); found != comments.end())
                add_comment(found->first, found->second);
            continue;
        }
        const auto& notes = reference.kind == NoteReference::Kind::Footnote ? footnotes : endnotes;
        const auto found = notes.find(reference.id);
        if (found == notes.end() || found->second.empty())
            continue;
        auto& lines = reference.kind == NoteReference::Kind::Footnote ? footnote_lines : endnote_lines;
        lines += fmt::format("\n[{}] {}", reference.mark, found->second);
    }
    // Comments whose place the body does not mark still belong to the document.
    for (const auto& [id, comment] : comments) {
        if (footnote_lines.size() + endnote_lines.size() + comment_lines.size() > limit)
            break;
        add_comment(id, comment);
    }
    std::string text;
    for (const auto& [heading, lines] : {std::pair{"脚注", &footnote_lines}, std::pair{"尾注", &endnote_lines},
                                         std::pair{"批注", &comment_lines}})
        if (!lines->empty())
            text += fmt::format("\n\n─── {} ───{}", heading, *lines);
    return text;
}

}  // namespace

Result<std::string> extract_docx_text(const std::filesystem::path& path, std::size_t limit)
{
    const auto file = TRY(open_document_file(path));
    const int fd = file.descriptor.get();

    // The first pass reads the small parts the body refers to.
    WordParts parts;
    TRY(each_file_entry(fd, [&](ZipEntry& entry, ZipReader& reader) -> Result<bool> {
        if (entry.name == "word/document.xml")
            parts.body = true;
        auto* wanted = word_part(parts, entry.name);
        if (!wanted || *wanted)
            return true;  // the first entry of a name is the part
        auto content = small_part(reader);
        if (!content)
            return std::unexpected(document_zip_failure(content.error()));
        *wanted = std::move(*content);
        return true;
    }));
    if (!parts.body)
        return fail("DOCX 文件中未找到 word/document.xml（文件可能损坏）");

    auto reader = ZipReader::open_descriptor(fd, streaming_limits());
    if (!reader)
        return std::unexpected(document_zip_failure(reader.error()));
    const auto found = find_part(*reader, "word/document.xml");
    if (!found)
        return std::unexpected(document_zip_failure(found.error()));
    if (!*found)
        return fail("DOCX 文件中未找到 word/document.xml（文件可能损坏）");

    std::uint64_t budget = max_scanned_bytes;
    WordNumbering numbering(parts.numbering.value_or(""), parts.styles.value_or(""));
    RunText runs(U"w");
    runs.use_numbering(&numbering);
    if (parts.settings)
        runs.set_note_formats(note_number_format(*parts.settings, "w:footnotePr", "decimal"),
                              note_number_format(*parts.settings, "w:endnotePr", "lowerRoman"));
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

    std::string body = runs.text();
    // An imported chunk (a web page saved into the document) is read from the part it names, in
    // its place.
    if (!runs.alt_chunks().empty() && parts.relationships) {
        std::map<std::string, std::string, std::less<>> targets;
        for (auto& relationship : read_relationships(*parts.relationships, "word"))
            if (relationship.type.ends_with("/aFChunk"))
                targets.emplace(std::move(relationship.id), std::move(relationship.part));
        std::map<std::string, std::string, std::less<>> chunks;  // by part name
        for (const auto& [at, id] : runs.alt_chunks())
            if (const auto target = targets.find(id); target != targets.end())
                chunks.emplace(target->second, std::string());
        TRY(each_file_entry(fd, [&](ZipEntry& entry, ZipReader& reader) -> Result<bool> {
            const auto chunk = chunks.find(entry.name);
            if (chunk == chunks.end() || !chunk->second.empty())
                return true;
            std::string bytes;
            char buffer[64 * 1024];
            while (bytes.size() < max_document_part_bytes) {
                const auto got = reader.read(buffer);
                if (!got)
                    return std::unexpected(document_zip_failure(got.error()));
                if (*got == 0)
                    break;
                bytes.append(buffer, *got);
            }
            chunk->second = chunk_text(bytes);
            if (chunk->second.empty())
                chunk->second = " ";  // read: a later entry of the name is not the part
            return true;
        }));
        for (auto it = runs.alt_chunks().rbegin(); it != runs.alt_chunks().rend(); ++it)
            if (const auto target = targets.find(it->second); target != targets.end())
                if (const auto chunk = chunks.find(target->second); chunk != chunks.end())
                    if (const auto text = trim_white_space(chunk->second); !text.empty() && it->first <= body.size())
                        body.insert(it->first, std::string(text) + "\n");
    }

    std::string text(trim_white_space(body));
    if (text.size() <= limit)
        text += notes_text(runs, parts, limit);
    if (trim_white_space(text).empty())
        return fail("DOCX 中未提取到文本内容");
    text = std::string(trim_white_space(text));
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
