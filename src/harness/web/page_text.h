// Turning HTML into the plain text the web tools hand the model: a fetched page's text, and a
// search result page as a short numbered list.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::harness {

// Script and style elements and every tag become one blank each; the entities &nbsp; &amp; &lt;
// &gt; &quot; &#39; &#x27; &apos; are decoded one after the other (so "&amp;lt;" ends as "<");
// runs of blanks, tabs, carriage returns and form feeds become one blank, three or more line
// feeds two, and the ends are trimmed.
std::string html_to_text(std::string_view html);

// The first `max` result items ("<li class=\"b_algo\"…</li>" holding an h2 title link) as
// "N. title\n   link\n   snippet" entries under "搜索结果（N 条）:", or the no-results text.
std::string format_search_results(std::string_view page, std::size_t max);

// The cache key of a search: whitespace runs as one blank, the ends trimmed, Unicode lower case.
std::string normalize_search_query(std::string_view query);

// `text` cut to its first `count` characters (code points) when it has more; `cut` says whether it did.
std::string first_characters(std::string_view text, std::size_t count, bool* cut = nullptr);
std::size_t character_count(std::string_view text);

}  // namespace orvane::harness
