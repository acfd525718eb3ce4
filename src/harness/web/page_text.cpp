/*
 * Reduces HTML to text by pattern matching, without building a document tree. html_to_text is a
 * chain of passes whose order matters, since each works on what the one before left.
 * format_search_results cuts the items out of a result page and sends their titles and snippets
 * through that chain. The counting helpers work on code points by skipping UTF-8 continuation
 * bytes, and normalize_search_query stands apart, working on a query and not on HTML.
 */
#include "harness/web/page_text.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace orvane::harness {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word)
{
    // `at` must not exceed the text's size, or the unsigned subtraction wraps round. A caller
    // passing the position after a found '<' meets this even when '<' is the last byte.
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Case-insensitive search for `word` (lower case) from `from`.
std::size_t find_ignoring_case(std::string_view text, std::string_view word, std::size_t from)
{
    // Written as a sum because text.size() - word.size() would wrap for a text shorter than the
    // word.
    for (std::size_t at = from; at + word.size() <= text.size(); ++at)
        if (starts_with_ignoring_case(text, at, word))
            return at;
    return std::string_view::npos;
}

// Every script or style element, from "<script…>" to the first "</script>" (any case; an opening
// without a closing is left as it is), replaced by one blank. RE2 has no back-references, so the
// matching of "(?is)<(script|style)[^>]*>.*?</\1>" is written out.
std::string remove_script_and_style(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    std::size_t copied = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        std::string_view name;
        if (starts_with_ignoring_case(html, at + 1, "script"))
            name = "script";
        else if (starts_with_ignoring_case(html, at + 1, "style"))
            name = "style";
        if (name.empty()) {
            ++at;
            continue;
        }
        const auto open_end = html.find('>', at + 1 + name.size());
        const std::string closing = fmt::format("</{}>", name);
        const auto close = open_end == std::string_view::npos ? open_end : find_ignoring_case(html, closing, open_end + 1);
        // Steps over this one '<' and leaves `copied` alone, so the unclosed element stays in the
        // output while later elements are still found.
        if (close == std::string_view::npos) {
            ++at;
            continue;
        }
        // For "a<script>x</script>b", `at` is 1 and `close` is 10: "a" and a blank are written,
        // both positions move to 19, and the tail adds "b", giving "a b".
        out.append(html.substr(copied, at - copied));
        out.push_back(' ');
        at = copied = close + closing.size();
    }
    out.append(html.substr(copied));
    return out;
}

// Builds the result in one pass from left to right and does not look again at what it inserted, so
// "&amp;amp;" becomes "&amp;". `from` must not be empty, or `at` would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    std::size_t at = 0;
    std::size_t found;
    while ((found = text.find(from, at)) != std::string::npos) {
        out.append(text, at, found - at);
        out.append(to);
        at = found + from.size();
    }
    // A match moves `at` past zero, so zero here means nothing was found and the text can stay as
    // it is.
    if (at == 0)
        return;
    out.append(text, at);
    text = std::move(out);
}

}  // namespace

std::string html_to_text(std::string_view html)
{
    // Never destroyed, as every pattern here: a thread may still match while the process exits.
    static const RE2& tag = *new RE2("(?s)<[^>]+>");
    static const RE2& blanks = *new RE2("[ \\t\\r\\f]+");
    static const RE2& many_lines = *new RE2("\\n{3,}");
    std::string text = remove_script_and_style(html);
    RE2::GlobalReplace(&text, tag, " ");
    // Decoded after the tags are gone, so an escaped "&lt;b&gt;" survives as the visible text
    // "<b>" and is not removed as a tag.
    for (auto [entity, character] : {std::pair{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                                     {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&apos;", "'"}})
        replace_all(text, entity, character);
    // Runs after the entities so that blanks made from &nbsp; are merged as well. Line feeds are
    // not in this class, which leaves the page's line structure to the next pattern.
    RE2::GlobalReplace(&text, blanks, " ");
    RE2::GlobalReplace(&text, many_lines, "\n\n");
    return std::string(trim_ascii_blanks(text));
}

std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters:
    // "é" is two bytes and counts once.
    for (unsigned char c : text)
        count += (c & 0xc0) != 0x80;
    return count;
}

std::string first_characters(std::string_view text, std::size_t count, bool* cut)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
            continue;
        // True at the first byte of character number count + 1. With "abc" and a count of 2 this
        // happens at 'c', giving "ab"; a text of exactly `count` characters runs to the end and is
        // not cut.
        if (seen++ == count) {
            if (cut)
                *cut = true;
            return std::string(text.substr(0, at));
        }
    }
    if (cut)
        *cut = false;
    return std::string(text);
}

std::string format_search_results(std::string_view page, std::size_t max)
{
    static const RE2& item = *new RE2("(<li class=\"b_algo\"[\\s\\S]*?</li>)");
    static const RE2& title = *new RE2("<h2[^>]*>[\\s\\S]*?<a[^>]+href=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</a>[\\s\\S]*?</h2>");
    static const RE2& snippet = *new RE2("<p[^>]*>([\\s\\S]*?)</p>");
    std::vector<std::string> entries;
    re2::StringPiece rest(page.data(), page.size());
    re2::StringPiece found;
    // Each match is consumed from `rest`, so the search goes on behind it. An item without a title
    // link is skipped and uses up neither a number nor a place within `max`.
    while (entries.size() < max && RE2::FindAndConsume(&rest, item, &found)) {
        std::string link;
        std::string title_html;
        if (!RE2::PartialMatch(found, title, &link, &title_html))
            continue;
        std::string snippet_html;
        std::string snippet_text = RE2::PartialMatch(found, snippet, &snippet_html) ? std::string(trim_ascii_blanks(html_to_text(snippet_html))) : "";
        bool cut = false;
        snippet_text = first_characters(snippet_text, 200, &cut);
        if (cut)
            snippet_text += "…";
        if (snippet_text.empty())
            snippet_text = "（无摘要）";
        entries.push_back(fmt::format("{}. {}\n   {}\n   {}", entries.size() + 1, trim_ascii_blanks(html_to_text(title_html)), link,
                                      snippet_text));
    }
    if (entries.empty())
        return "没有搜索到结果（或页面结构解析失败，可改用 web_fetch 直接抓取）。";
    return fmt::format("搜索结果（{} 条）:\n{}", entries.size(), fmt::join(entries, "\n\n"));
}

std::string normalize_search_query(std::string_view query)
{
    const std::string text = lossy_utf8(query);
    std::string joined;
    bool pending_blank = false;
    for (std::int32_t at = 0, size = static_cast<std::int32_t>(text.size()); at < size;) {
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(text.data(), at, size, c);
        if (u_isUWhiteSpace(c)) {
            // A blank is only noted here and written once another character follows. That drops
            // leading and trailing whitespace and merges runs: "  Foo   Bar " is joined as "Foo
            // Bar".
            pending_blank = !joined.empty();
            continue;
        }
        if (pending_blank)
            joined.push_back(' ');
        pending_blank = false;
        joined.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
    std::string lowered;
    icu::UnicodeString::fromUTF8(joined).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

}  // namespace orvane::harness
