/*
 * Recovers the text of office documents that plain run text leaves out: list labels, notes,
 * comments, equations and imported chunks, plus a check of a raw file for an encrypted package.
 * The Word readers cut their part into elements that are views of the caller's buffer, then pick
 * attributes and run text out of those. `WordNumbering` is the one piece with state: its
 * constructor reads the definitions and `next_label` moves the counters, so it has to be called
 * once per paragraph, in document order. Equations go through a small tree that is built first and
 * rendered afterwards, while chunks are unpacked, converted to UTF-8 and stripped of markup in
 * that order. The other functions keep nothing between calls.
 */
#include "memory/documents/word_extras.h"

#include "core/text/utf8.h"
#include "memory/documents/office_text.h"
#include "memory/documents/xml_tags.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unistd.h>

namespace orvane::memory {

namespace {

// Both members are views into the searched text, so an Element must not outlive the buffer given
// to `elements`. Nested searches, such as w:lvl inside w:abstractNum, work on `content` and share
// that same buffer.
struct Element {
    std::string_view tag;      // between '<' and '>'
    std::string_view content;  // between the start and the end tag; empty for <x/>
};

// The elements named exactly `name` (prefix included) in `xml`, in order, each up to the first end
// tag of its name (these elements do not nest).
std::vector<Element> elements(std::string_view xml, std::string_view name)
{
    std::vector<Element> found;
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    // Each search goes on after the element found, so every character is looked at a few times.
    for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at)) {
        const std::size_t after = at + open.size();
        // The character after the name must end it, or a search for "w:num" would also stop at
        // "<w:numFmt" and "<w:numbering". The size test comes first because the match can sit at
        // the very end of the text.
        if (after >= xml.size() || !(xml[after] == '>' || xml[after] == '/' || std::isspace(static_cast<unsigned char>(xml[after])))) {
            at = after;
            continue;
        }
        // A tag that is never closed ends the whole search; the elements found before it are still
        // returned.
        const std::size_t tag_end = xml.find('>', after);
        if (tag_end == std::string_view::npos)
            break;
        Element element{xml.substr(at + 1, tag_end - at - 1), {}};
        at = tag_end + 1;
        if (xml[tag_end - 1] != '/') {
            // Without an end tag the content runs to the end of the text, and moving `at` there
            // makes this the last element. With one, the search goes on behind it, so a same-named
            // element inside the content is not reported separately.
            const std::size_t end = xml.find(close, tag_end + 1);
            const std::size_t content_end = end == std::string_view::npos ? xml.size() : end;
            element.content = xml.substr(tag_end + 1, content_end - tag_end - 1);
            at = end == std::string_view::npos ? xml.size() : end + close.size();
        }
        found.push_back(element);
    }
    return found;
}

// The value of the attribute w:val of the first element of local name `local` in `xml`.
std::optional<std::string> first_value(std::string_view xml, std::string_view local)
{
    // Only the first matching tag is looked at. The result is empty both when there is no such
    // element and when that element has no w:val, so callers use one default for the two cases.
    const auto tags = start_tags(xml, local);
    if (tags.empty())
        return std::nullopt;
    return attribute(tags.front(), "w:val");
}

// Reads a plain decimal number and gives nothing for absent or empty text, a sign, a blank or any
// other character. The limit of six digits keeps the result at 999999 or less, so the
// multiplication below cannot overflow an int.
std::optional<int> small_number(std::optional<std::string> text)
{
    if (!text || text->empty() || text->size() > 6)
        return std::nullopt;
    int value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string letters(int value, char first)
{
    // A, B, … Z, AA, BB, … as Word counts them.
    if (value <= 0)
        return std::to_string(value);
    // The letter is repeated rather than carried like a digit: 26 gives Z, 27 gives repeat 2 with
    // letter offset 0, so AA, and 28 gives BB. The cap of 64 keeps a huge list number from
    // producing thousands of letters.
    const int repeat = (value - 1) / 26 + 1;
    return std::string(static_cast<std::size_t>(std::min(repeat, 64)), static_cast<char>(first + (value - 1) % 26));
}

// Builds the numeral in lower case and raises it at the end if asked. Values outside 1 to 3999
// come back as decimal digits, since these symbols have no usual form for them.
std::string roman(int value, bool upper)
{
    if (value <= 0 || value >= 4000)
        return std::to_string(value);
    // The order from large to small matters, with the subtractive pairs between the plain symbols:
    // 1994 takes m, then cm (94 left), xc (4 left) and iv, giving "mcmxciv". With "d" ahead of
    // "cm", 900 would come out as "dcccc".
    static constexpr std::pair<int, const char*> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                            {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                            {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string out;
    for (const auto& [amount, text] : parts)
        for (; value >= amount; value -= amount)
            out += text;
    if (upper)
        std::ranges::transform(out, out.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// 一, 十一, 二十, 一百零一, … up to 9999.
std::string chinese_counting(int value, bool legal)
{
    static constexpr const char* plain[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    static constexpr const char* capital[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
    static constexpr const char* plain_units[] = {"", "十", "百", "千"};
    static constexpr const char* capital_units[] = {"", "拾", "佰", "仟"};
    const auto* digits = legal ? capital : plain;
    const auto* units = legal ? capital_units : plain_units;
    if (value <= 0 || value > 9999)
        return std::to_string(value);
    std::string out;
    // Remembers a gap between written digits. A run of zeros writes one 零, and only once another
    // digit follows: 1001 becomes 一千零一, while 120 ends as 一百二十 because nothing comes after its
    // last zero.
    bool zero = false;
    for (int unit = 3; unit >= 0; --unit) {
        int power = 1;
        for (int k = 0; k < unit; ++k)
            power *= 10;
        const int digit = value / power % 10;
        if (digit == 0) {
            // Leading zeros are no gap: for 45 the thousands and hundreds are passed over while
            // `out` is still empty, so no 零 is written in front.
            zero = !out.empty();
            continue;
        }
        if (zero)
            out += digits[0];
        zero = false;
        // 十一 rather than 一十一 when the number begins with its tens.
        if (!(digit == 1 && unit == 1 && out.empty() && !legal))
            out += digits[digit];
        out += units[unit];
    }
    return out;
}

}  // namespace

// Maps a numbering format name to the text of one number, without the punctuation around it. A
// format not handled here, or a value outside the range of a limited one, ends at the last line as
// decimal digits, so a label shows some number rather than losing it. Only "none" and "bullet"
// give an empty result.
std::string format_list_number(int value, std::string_view format)
{
    if (format == "none" || format == "bullet")
        return {};
    if (format == "decimalZero")
        return value >= 0 && value < 10 ? "0" + std::to_string(value) : std::to_string(value);
    if (format == "lowerLetter")
        return letters(value, 'a');
    if (format == "upperLetter")
        return letters(value, 'A');
    if (format == "lowerRoman")
        return roman(value, false);
    if (format == "upperRoman")
        return roman(value, true);
    if (format == "chineseCounting" || format == "chineseCountingThousand" || format == "japaneseCounting" ||
        format == "taiwaneseCounting" || format == "taiwaneseCountingThousand" || format == "ideographDigital")
        return chinese_counting(value, false);
    if (format == "chineseLegalSimplified")
        return chinese_counting(value, true);
    // Just ten stems exist, so the range test also guards the array index; 11 falls through to
    // "11".
    if (format == "ideographTraditional" && value >= 1 && value <= 10) {
        static constexpr const char* stems[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
        return stems[value - 1];
    }
    // The circled numbers 1 to 20 are consecutive characters from U+2460, so 3 becomes U+2462.
    // Above 20 that run ends and the decimal form is used.
    if ((format == "decimalEnclosedCircle" || format == "decimalEnclosedCircleChinese") && value >= 1 && value <= 20) {
        const char32_t circled = U'\u2460' + static_cast<char32_t>(value - 1);
        return to_utf8(std::u32string_view(&circled, 1));
    }
    // Each decimal digit is moved to its full-width twin: '1' and '2' of 12 become U+FF11 and
    // U+FF12.
    if (format == "decimalFullWidth" || format == "decimalFullWidth2") {
        std::string out;
        for (const char c : std::to_string(value)) {
            const char32_t wide = U'\uFF10' + static_cast<char32_t>(c - '0');
            out += to_utf8(std::u32string_view(&wide, 1));
        }
        return out;
    }
    return std::to_string(value);
}

// Reads the type as a number style followed by a punctuation style. With value 3, "arabicParenR"
// leaves "ParenR" in `rest` and gives "3)", while "romanUcPeriod" matches none of the suffixes
// below and gives "III.". An unknown style is shown as a decimal number with a full stop.
std::string slide_number_label(int value, std::string_view type)
{
    std::string number;
    std::string_view rest = type;
    // Shortens `rest` only on a match, so the failed attempts in the chain below leave it whole
    // for the next one.
    const auto take = [&](std::string_view prefix) {
        if (!rest.starts_with(prefix))
            return false;
        rest.remove_prefix(prefix.size());
        return true;
    };
    if (take("arabic"))
        number = std::to_string(value);
    else if (take("alphaLc"))
        number = letters(value, 'a');
    else if (take("alphaUc"))
        number = letters(value, 'A');
    else if (take("romanLc"))
        number = roman(value, false);
    else if (take("romanUc"))
        number = roman(value, true);
    else if (take("circleNum"))
        return format_list_number(value, "decimalEnclosedCircle");
    else if (type.starts_with("ea1Chs") || type.starts_with("ea1Cht"))
        return chinese_counting(value, false) + "、";
    else
        return std::to_string(value) + ".";
    if (rest == "ParenBoth")
        return "(" + number + ")";
    if (rest == "ParenR")
        return number + ")";
    if (rest == "Plain")
        return number;
    if (rest == "Minus")
        return number + " -";
    return number + ".";
}

// Reads the definitions in three passes: abstract lists with their levels, the lists that point to
// them, and the styles that may name a list. The values are copied into strings, so neither
// argument has to outlive the constructor. Where an id occurs twice the first entry stays, because
// `emplace` does not replace.
WordNumbering::WordNumbering(std::string_view numbering, std::string_view styles)
{
    for (const auto& block : elements(numbering, "w:abstractNum")) {
        const auto id = attribute(block.tag, "w:abstractNumId");
        if (!id)
            continue;
        Abstract abstract;
        for (const auto& lvl : elements(block.content, "w:lvl")) {
            const auto index = small_number(attribute(lvl.tag, "w:ilvl"));
            // Levels are 0 to 8, the same range `next_label` clamps to. An entry with a missing or
            // larger index is dropped before it could index past the array.
            if (!index || *index > 8)
                continue;
            Level& level = abstract.levels[static_cast<std::size_t>(*index)];
            // These defaults also stand in for values that cannot be read: a level without a
            // usable start begins at 1 and one without a format counts in decimals. A level
            // without text gets an empty one, which later yields no label.
            level.start = small_number(first_value(lvl.content, "start")).value_or(1);
            level.format = first_value(lvl.content, "numFmt").value_or("decimal");
            level.text = first_value(lvl.content, "lvlText").value_or("");
            level.style = first_value(lvl.content, "pStyle").value_or("");
            level.legal = !start_tags(lvl.content, "isLgl").empty();
        }
        m_abstracts.emplace(*id, std::move(abstract));
    }
    for (const auto& block : elements(numbering, "w:num")) {
        const auto id = attribute(block.tag, "w:numId");
        const auto abstract = first_value(block.content, "abstractNumId");
        if (!id || !abstract)
            continue;
        // The abstract list is linked by its id and looked up when a label is needed, so a list
        // that names an unknown one is accepted here and simply produces no labels.
        Num num{*abstract, {}, {}};
        for (const auto& override_block : elements(block.content, "w:lvlOverride"))
            if (const auto level = small_number(attribute(override_block.tag, "w:ilvl")))
                if (const auto start = small_number(first_value(override_block.content, "startOverride")))
                    num.start_overrides[*level] = *start;
        m_nums.emplace(*id, std::move(num));
    }
    // Styles matter only as a way to a list. With no lists `next_label` returns at once, so
    // reading the styles would be wasted work.
    if (m_nums.empty())
        return;
    for (const auto& block : elements(styles, "w:style")) {
        const auto id = attribute(block.tag, "w:styleId");
        if (!id)
            continue;
        Style style;
        style.based_on = first_value(block.content, "basedOn").value_or("");
        // The mere presence of an outline level marks the style as a heading; its value is not
        // read.
        style.outline = !start_tags(block.content, "outlineLvl").empty();
        for (const auto& numbering_properties : elements(block.content, "w:numPr")) {
            style.num_id = first_value(numbering_properties.content, "numId").value_or("");
            style.level = small_number(first_value(numbering_properties.content, "ilvl"));
        }
        m_styles.emplace(*id, std::move(style));
    }
}

// Finds the paragraph's list and level, advances that level's counter and builds the label from
// the level's text. The call changes state even when the label comes out empty, so skipping or
// repeating a paragraph shifts the numbers after it. A paragraph whose list or abstract list is
// not found gets an empty label and counts nothing.
std::string WordNumbering::next_label(std::string_view num_id, std::optional<int> level, std::string_view style)
{
    if (m_nums.empty())
        return {};
    // A paragraph without its own list takes its style's, through the styles it is based on.
    bool heading = false;  // a style with an outline level: a numbered heading
    std::string_view from_style = style;
    // The depth limit ends a chain of styles that are based on each other in a circle. Sixteen
    // steps are followed, and an unknown style id ends the walk earlier.
    for (int depth = 0; !from_style.empty() && depth < 16; ++depth) {
        const auto found = m_styles.find(from_style);
        if (found == m_styles.end())
            break;
        heading = heading || found->second.outline;
        // Once a list is known, from the paragraph or from a nearer style, the walk goes on only
        // to learn whether a base style is a heading. A base style's list must not replace it.
        if (!num_id.empty()) {
            from_style = found->second.based_on;
            continue;
        }
        if (!found->second.num_id.empty()) {
            num_id = found->second.num_id;
            // A level given by the paragraph itself wins over the one in the style, even when the
            // list comes from the style.
            if (!level)
                level = found->second.level;
        }
        from_style = found->second.based_on;
    }
    const auto num = m_nums.find(num_id);
    if (num == m_nums.end())
        return {};
    const auto abstract_found = m_abstracts.find(num->second.abstract);
    if (abstract_found == m_abstracts.end())
        return {};
    // The counters belong to the abstract list, not to the list that names it. Two lists built on
    // the same abstract one therefore continue each other's numbers, unless a start override sets
    // the counter anew.
    Abstract& abstract = abstract_found->second;
    if (!level) {
        // A level tied to the paragraph's style.
        for (std::size_t k = 0; k < abstract.levels.size() && !level; ++k)
            if (!style.empty() && abstract.levels[k].style == style)
                level = static_cast<int>(k);
    }
    // No level at all counts as the top one, and a level above 8 is treated as 8, which keeps the
    // index inside the array.
    const auto index = static_cast<std::size_t>(std::clamp(level.value_or(0), 0, 8));
    const Level& definition = abstract.levels[index];

    // An override applies the first time this list uses the level and is then remembered as spent.
    // Otherwise every item would restart: with an override of 5, the items would read 5, 5, 5
    // instead of 5, 6, 7.
    auto& overridden = num->second.overridden;
    if (const auto start = num->second.start_overrides.find(static_cast<int>(index));
        start != num->second.start_overrides.end() && !overridden.contains(start->first)) {
        overridden.insert(start->first);
        abstract.counters[index] = start->second;
        abstract.counted[index] = true;
    } else if (!abstract.counted[index]) {
        // The first item takes the start value itself, with no increment, so a list starting at 1
        // shows 1 and not 2.
        abstract.counters[index] = definition.start;
        abstract.counted[index] = true;
    } else {
        ++abstract.counters[index];
    }
    // An item restarts the levels below it: after 1, 1.1, 1.2 and 2, the next second-level item
    // finds its level uncounted and becomes 2.1. Levels above are left alone.
    for (std::size_t k = index + 1; k < abstract.levels.size(); ++k)
        abstract.counted[k] = false;

    std::string text;
    if (definition.format == "bullet") {
        // Symbol-font bullets sit in the private use area; a text shows their usual characters.
        std::u32string bullet = to_chars(definition.text);
        for (char32_t& c : bullet)
            if (c >= 0xF000 && c <= 0xF0FF)
                c = c == 0xF0A7 ? U'\u25AA' : c == 0xF0D8 ? U'\u27A2' : c == 0xF0FC ? U'\u2713' : c == 0xF076 ? U'\u2756' : U'\u2022';
        text = to_utf8(bullet);
    } else {
        for (std::size_t at = 0; at < definition.text.size(); ++at) {
            const char c = definition.text[at];
            // A percent sign and a digit from 1 to 9 stand for the number of that level, counted
            // from 1. At index 1 with counters 2 and 3, "%1.%2" gives "2.3". A percent sign
            // followed by anything else is copied as it is.
            if (c == '%' && at + 1 < definition.text.size() && definition.text[at + 1] >= '1' && definition.text[at + 1] <= '9') {
                const auto k = static_cast<std::size_t>(definition.text[at + 1] - '1');
                const Level& shown = abstract.levels[k];
                // A level that has not been counted yet, or lies deeper than this item, shows its
                // start value, so an item at the second level without a parent item still gets a
                // full label such as "1.1".
                const int value = k <= index && abstract.counted[k] ? abstract.counters[k] : shown.start;
                // Legal numbering writes the parent levels in decimals whatever their own format:
                // below an upper-roman chapter II the label is "2.3" and not "II.3". The item's
                // own level keeps its format.
                text += format_list_number(value, definition.legal && k < index ? "decimal" : shown.format);
                ++at;
            } else {
                text += c;
            }
        }
    }
    if (text.empty())
        return {};
    // As a text export writes them: a list's items indented by their level, a numbered heading at
    // the line's start; a blank after the label either way.
    return std::string(heading ? 0 : 4 * (index + 1), ' ') + text + " ";
}

// Collects the text of the notes named by `element`, keyed by their id. Entries of a type other
// than "normal", such as separator lines, are left out, and a missing type counts as normal. The
// ids are strings, so iterating gives "10" before "2"; the map is meant for lookup, not for
// document order.
std::map<std::string, std::string, std::less<>> read_notes(std::string_view part, std::string_view element)
{
    std::map<std::string, std::string, std::less<>> notes;
    for (const auto& note : elements(part, element)) {
        const auto type = attribute(note.tag, "w:type");
        const auto id = attribute(note.tag, "w:id");
        if (!id || (type && *type != "normal"))
            continue;
        const auto chars = to_chars(note.content);
        notes.emplace(*id, std::string(trim_white_space(collect_run_text(chars, U"w"))));
    }
    return notes;
}

// Works like `read_notes` but keeps the author beside the text. A comment without an id is
// dropped, since nothing could refer to it, while one without an author stays with an empty name.
std::map<std::string, WordComment, std::less<>> read_comments(std::string_view part)
{
    std::map<std::string, WordComment, std::less<>> comments;
    for (const auto& comment : elements(part, "w:comment")) {
        const auto id = attribute(comment.tag, "w:id");
        if (!id)
            continue;
        const auto chars = to_chars(comment.content);
        comments.emplace(*id, WordComment{attribute(comment.tag, "w:author").value_or(""),
                                          std::string(trim_white_space(collect_run_text(chars, U"w")))});
    }
    return comments;
}

// Takes the first `element` that really states a number format; one without it does not end the
// search. `otherwise` is returned when none does.
std::string note_number_format(std::string_view settings, std::string_view element, std::string_view otherwise)
{
    for (const auto& properties : elements(settings, element))
        if (auto format = first_value(properties.content, "numFmt"))
            return *format;
    return std::string(otherwise);
}

namespace {

// The markup of an equation as a tree: elements by their local name, and the text of m:t.
struct MathNode {
    std::string name;  // local name; empty for text
    std::string tag;   // the start tag, for its attributes
    std::string text;
    std::vector<MathNode> children;
};

// Bounds the nesting of the tree, and with it the recursion of `render` and of the node
// destructors, so deeply nested markup cannot exhaust the stack.
constexpr std::size_t max_math_depth = 64;

// Builds the tree in one pass with a stack of open elements. End tags are not matched by name:
// each closes the innermost open element, and one too many is ignored because the root is never
// popped. Unclosed elements simply end with the text.
MathNode parse_math(std::string_view xml)
{
    MathNode root{"oMath", {}, {}, {}};
    // These pointers stay valid although `children` vectors grow: a new child is added only to the
    // innermost open element, whose earlier children are closed and no longer on the stack. Adding
    // to any other node could move one that is still open.
    std::vector<MathNode*> open{&root};
    std::size_t skipped = 0;  // elements open past the depth bound
    for (std::size_t at = 0; at < xml.size();) {
        if (xml[at] != '<') {
            const std::size_t end = std::min(xml.find('<', at), xml.size());
            // Text counts only directly inside a "t" element, so the white space that formats the
            // markup between elements does not reach the output.
            if (skipped == 0 && open.back()->name == "t")
                open.back()->text += decode_xml_entities(xml.substr(at, end - at));
            at = end;
            continue;
        }
        const std::size_t close = xml.find('>', at);
        if (close == std::string_view::npos)
            break;
        std::string_view inside = xml.substr(at + 1, close - at - 1);
        at = close + 1;
        if (inside.starts_with('?') || inside.starts_with('!'))
            continue;
        const bool closing = inside.starts_with('/');
        const bool empty = inside.ends_with('/');
        std::string_view name = inside.substr(closing ? 1 : 0);
        // Cutting at the slash as well makes "m:e/" and "m:e" the same name. The prefix is removed
        // next, so elements are recognised whatever prefix the document uses.
        name = name.substr(0, std::min(name.find_first_of(" \t\r\n/"), name.size()));
        const auto colon = name.find(':');
        const std::string local(colon == std::string_view::npos ? name : name.substr(colon + 1));
        if (closing) {
            if (skipped > 0)
                --skipped;
            else if (open.size() > 1)
                open.pop_back();
            continue;
        }
        // Elements past the depth limit are counted instead of stored. Their end tags lower
        // `skipped` before anything is popped, so the stack is in step again once the deep part is
        // over.
        if (skipped > 0 || open.size() > max_math_depth) {
            if (!empty)
                ++skipped;
            continue;
        }
        open.back()->children.push_back({local, std::string(inside), {}, {}});
        if (!empty)
            open.push_back(&open.back()->children.back());
    }
    return root;
}

const MathNode* child(const MathNode& node, std::string_view name)
{
    for (const auto& each : node.children)
        if (each.name == name)
            return &each;
    return nullptr;
}

// The m:val of a property element `property` inside `properties` of `node` (m:naryPr's m:chr).
std::optional<std::string> property(const MathNode& node, std::string_view properties, std::string_view name)
{
    // Tells an absent property from an empty one: absent gives nothing, so the caller's default
    // applies, while present without a value gives an empty string. For brackets this matters,
    // since an explicitly empty one means that no bracket is drawn.
    if (const auto* found = child(node, properties))
        if (const auto* value = child(*found, name))
            return attribute(value->tag, "m:val").value_or("");
    return std::nullopt;
}

std::string render(const MathNode& node);

std::string render_child(const MathNode& node, std::string_view name)
{
    const auto* found = child(node, name);
    return found ? render(*found) : std::string();
}

std::string render_children(const MathNode& node)
{
    std::string out;
    for (const auto& each : node.children)
        out += render(each);
    return out;
}

// `text` as one operand: as it is when it is one character or a plain word or number, else in
// parentheses.
std::string operand(const std::string& text)
{
    // Counted in characters, not bytes, so a single Greek letter needs no parentheses. "12" and
    // "ab" stay as they are and "x+1" becomes "(x+1)", which keeps a fraction such as (x+1)/2 from
    // reading as x+1/2.
    const auto chars = to_chars(text);
    const bool plain = chars.size() <= 1 || std::ranges::all_of(chars, [](char32_t c) {
                           return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'.';
                       });
    return plain ? text : "(" + text + ")";
}

// Turns a node into one line of text by its element name, rendering the children it needs on the
// way. Absent children give empty strings, so an incomplete formula still yields what it has.
// Names without a rule of their own, among them the root, runs and "e", pass on the text of their
// children.
std::string render(const MathNode& node)
{
    const std::string& name = node.name;
    if (name.empty())
        return node.text;
    if (name == "t")
        return node.text;
    if (name.ends_with("Pr"))
        return {};  // properties: how, not what
    if (name == "f")
        return operand(render_child(node, "num")) + "/" + operand(render_child(node, "den"));
    if (name == "sSup")
        return render_child(node, "e") + "^" + operand(render_child(node, "sup"));
    if (name == "sSub")
        return render_child(node, "e") + "_" + operand(render_child(node, "sub"));
    if (name == "sSubSup")
        return render_child(node, "e") + "_" + operand(render_child(node, "sub")) + "^" + operand(render_child(node, "sup"));
    if (name == "sPre")
        return "_" + operand(render_child(node, "sub")) + "^" + operand(render_child(node, "sup")) + render_child(node, "e");
    if (name == "rad") {
        const std::string degree = render_child(node, "deg");
        const std::string base = render_child(node, "e");
        // A root with a degree puts degree and base into one pair of parentheses split by '&':
        // degree 3 over x gives "√(3&x)". An empty degree element counts as a plain square root.
        return degree.empty() ? "√" + operand(base) : "√(" + degree + "&" + base + ")";
    }
    if (name == "nary") {
        // The integral sign is used both when no character is stated and when the stated one is
        // empty. A sum with lower limit i=1, upper limit n and body x comes out as "∑_(i=1)^n x".
        std::string out = property(node, "naryPr", "chr").value_or("∫");
        if (out.empty())
            out = "∫";
        if (const auto sub = render_child(node, "sub"); !sub.empty())
            out += "_" + operand(sub);
        if (const auto sup = render_child(node, "sup"); !sup.empty())
            out += "^" + operand(sup);
        return out + " " + render_child(node, "e");
    }
    if (name == "d") {
        // An explicitly empty bracket stays empty, so a case distinction with "{" on the left gets
        // no ")" on the right. Several "e" children are joined by the separator, as in "(a|b)".
        const std::string begin = property(node, "dPr", "begChr").value_or("(");
        const std::string end = property(node, "dPr", "endChr").value_or(")");
        const std::string separator = property(node, "dPr", "sepChr").value_or("|");
        std::string out = begin;
        bool first = true;
        for (const auto& each : node.children)
            if (each.name == "e") {
                if (!first)
                    out += separator;
                out += render(each);
                first = false;
            }
        return out + end;
    }
    if (name == "func") {
        const std::string function = render_child(node, "fName");
        const std::string argument = render_child(node, "e");
        // The blank separates name and argument, "sin x", and is dropped where a parenthesis
        // already does, "sin(x+1)".
        return argument.starts_with('(') ? function + argument : function + " " + argument;
    }
    if (name == "limLow")
        return render_child(node, "e") + "_" + operand(render_child(node, "lim"));
    if (name == "limUpp")
        return render_child(node, "e") + "^" + operand(render_child(node, "lim"));
    // The accent follows its base because a combining mark attaches to the character before it.
    // The default is the combining circumflex.
    if (name == "acc")
        return render_child(node, "e") + property(node, "accPr", "chr").value_or("\u0302");
    if (name == "eqArr" || name == "m") {
        std::vector<std::string> rows;
        for (const auto& each : node.children) {
            if (name == "eqArr" && each.name == "e") {
                rows.push_back(render(each));
            } else if (name == "m" && each.name == "mr") {
                std::string row;
                for (const auto& cell : each.children)
                    if (cell.name == "e")
                        row += (row.empty() ? "" : ", ") + render(cell);
                rows.push_back(std::move(row));
            }
        }
        std::string out;
        // Matrix rows are joined with semicolons inside brackets, so the 2 by 2 unit matrix reads
        // "[1, 0; 0, 1]"; the lines of an equation array are put on lines of their own.
        for (const auto& row : rows)
            out += (out.empty() ? "" : name == "m" ? "; " : "\n") + row;
        return name == "m" ? "[" + out + "]" : out;
    }
    return render_children(node);
}

// --- imported chunks ---

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Gives the first match at or after `from`, or npos, also when `from` lies behind the end or the
// needle is longer than the text. It compares at each position in turn, which is why most callers
// pass only the head of a document or a part's headers.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from = 0)
{
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (equals_ignoring_case(text.substr(at, needle.size()), needle))
            return at;
    return std::string_view::npos;
}

// The value after "charset=" in `text`, without quotes.
std::string charset_in(std::string_view text)
{
    const auto at = find_ignoring_case(text, "charset=");
    if (at == std::string_view::npos)
        return {};
    // Skips the eight characters of "charset=" and an opening quote. The name then ends at the
    // first character that is no letter, digit, '-' or '_', so the same code serves a mail header
    // and an HTML meta tag.
    std::size_t start = at + 8;
    while (start < text.size() && (text[start] == '"' || text[start] == '\''))
        ++start;
    std::size_t end = start;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_'))
        ++end;
    return std::string(text.substr(start, end - start));
}

// Bytes that already are valid UTF-8 are taken as such whatever charset was declared. Without a
// charset, or with one ICU does not know, the bytes go through `lossy_utf8`, so the caller gets
// text in either case.
std::string to_utf8_from(std::string_view bytes, const std::string& charset)
{
    if (is_utf8(bytes) || charset.empty())
        return lossy_utf8(bytes);
    UErrorCode status = U_ZERO_ERROR;
    // Opened just to learn whether ICU knows the name, then closed again: the UnicodeString
    // constructor that does the conversion has no status to report an unknown charset with.
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (U_FAILURE(status))
        return lossy_utf8(bytes);
    ucnv_close(converter);
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), charset.c_str());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Decodes "=XX" to the byte with that hex value, so "=3D" gives '='. An equals sign at a line end
// joins the two lines, and one followed by neither a line break nor two hex digits is kept as
// text. The result is bytes in the part's charset, which still have to be converted.
std::string quoted_printable(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '=') {
            out += text[at];
            continue;
        }
        if (at + 1 < text.size() && (text[at + 1] == '\n' || text[at + 1] == '\r')) {
            at += text[at + 1] == '\r' && at + 2 < text.size() && text[at + 2] == '\n' ? 2 : 1;  // a soft break
            continue;
        }
        if (at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
            at += 2;
            continue;
        }
        out += '=';
    }
    return out;
}

// Each letter adds six bits, and a byte is taken out once eight are there. For "TWFu", T is 19 and
// W is 22, so the buffer holds 1238 in 12 bits; shifted right by 4 that is 77, 'M', and the next
// two letters complete "Man". Old bits that run out of the top of `buffer` have already been
// written.
std::string base64(std::string_view text)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        // Line breaks, padding and other characters outside the alphabet are passed over, so
        // wrapped text needs no preparation. Fewer than eight bits left at the end are dropped.
        if (value < 0)
            continue;
        buffer = buffer << 6 | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xff);
        }
    }
    return out;
}

// Two views into the message, valid only while its bytes are.
struct MimePart {
    std::string_view headers;
    std::string_view body;
};

// The parts of a MIME message with the boundary `boundary`.
std::vector<MimePart> mime_parts(std::string_view message, std::string_view boundary)
{
    std::vector<MimePart> parts;
    const std::string marker = "--" + std::string(boundary);
    for (std::size_t at = message.find(marker); at != std::string_view::npos;) {
        // The rest of the marker's line is skipped, and the part runs up to the next marker or the
        // end of the message.
        const std::size_t start = message.find('\n', at);
        if (start == std::string_view::npos)
            break;
        const std::size_t next = message.find(marker, start);
        const std::string_view part = message.substr(start + 1, (next == std::string_view::npos ? message.size() : next) - start - 1);
        std::size_t split = part.find("\r\n\r\n");
        std::size_t skip = 4;
        // Headers end at the first empty line, in either line-end style. Taking the earlier one
        // matters when the headers use bare line feeds and the body contains an empty line with
        // carriage returns. A piece without an empty line is not returned.
        if (const auto plain = part.find("\n\n"); plain != std::string_view::npos && (split == std::string_view::npos || plain < split)) {
            split = plain;
            skip = 2;
        }
        if (split != std::string_view::npos)
            parts.push_back({part.substr(0, split), part.substr(split + skip)});
        at = next;
    }
    return parts;
}

// Covers common names that `html_text` does not get from `decode_xml_entities`. An empty result
// means the name is unknown, and the caller then leaves the reference in the text as written.
std::string html_entity(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"nbsp", " "},      {"ensp", " "},       {"emsp", " "},     {"copy", "©"},       {"reg", "®"},    {"trade", "™"},
        {"mdash", "—"},     {"ndash", "–"},      {"hellip", "…"},   {"ldquo", "“"},      {"rdquo", "”"},  {"lsquo", "‘"},
        {"rsquo", "’"},     {"middot", "·"},     {"bull", "•"},     {"times", "×"},      {"divide", "÷"}, {"yen", "¥"},
        {"euro", "€"},      {"pound", "£"},      {"deg", "°"},      {"laquo", "«"},      {"raquo", "»"},  {"sect", "§"}};
    for (const auto& [entity, text] : named)
        if (entity == name)
            return std::string(text);
    return {};
}

// The text of an HTML page: the content of the body outside scripts and styles, a line per
// block, a tab between table cells.
std::string html_text(std::string_view html)
{
    static constexpr std::string_view blocks[] = {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                                  "table", "ul", "ol", "blockquote", "pre", "hr", "dt", "dd", "section",
                                                  "article", "header", "footer", "title"};
    std::string out;
    // True right after white space has been handled, so a run of blanks and line breaks gives one
    // space, even when a tag such as <b> stands in its middle.
    bool blank = false;
    for (std::size_t at = 0; at < html.size();) {
        if (html[at] == '<') {
            if (html.substr(at).starts_with("<!--")) {
                const auto end = html.find("-->", at + 4);
                at = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            const auto close = html.find('>', at);
            if (close == std::string_view::npos)
                break;
            std::string_view inside = html.substr(at + 1, close - at - 1);
            at = close + 1;
            const bool closing = inside.starts_with('/');
            std::string_view name = inside.substr(closing ? 1 : 0);
            name = name.substr(0, std::min(name.find_first_of(" \t\r\n/>"), name.size()));
            std::string lower(name);
            std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            if (!closing && (lower == "script" || lower == "style" || lower == "head")) {
                // Skips to the matching end tag, not past it, so the loop reads that tag like any
                // other. If it is missing, the rest of the page is dropped rather than shown as
                // script or style text.
                const auto end = find_ignoring_case(html, "</" + lower, at);
                at = end == std::string_view::npos ? html.size() : end;
                continue;
            }
            if (lower == "td" || lower == "th") {
                if (closing)
                    out += '\t';
                blank = false;
                continue;
            }
            if (std::ranges::find(blocks, std::string_view(lower)) != std::end(blocks)) {
                // A new line starts only if the output is not already at one, so "<div><p>" breaks
                // once.
                if (!out.empty() && out.back() != '\n')
                    out += '\n';
                if (!closing && lower == "li")
                    out += "• ";
                blank = false;
            }
            continue;
        }
        const std::size_t end = std::min(html.find('<', at), html.size());
        for (std::size_t k = at; k < end; ++k) {
            const char c = html[k];
            if (c == '&') {
                const auto semicolon = html.find(';', k);
                // The semicolon has to come before the next tag and within ten characters, so an
                // ampersand in ordinary text is not joined to some distant semicolon.
                if (semicolon != std::string_view::npos && semicolon < end && semicolon - k <= 10) {
                    const auto reference = html.substr(k, semicolon - k + 1);
                    std::string decoded = decode_xml_entities(reference);
                    // An unchanged result means the decoder did not know the reference. The name
                    // is then tried without '&' and ';': "&copy;" is looked up as "copy".
                    if (decoded == reference)
                        decoded = html_entity(reference.substr(1, reference.size() - 2));
                    if (!decoded.empty()) {
                        out += decoded;
                        blank = false;
                        k = semicolon;
                        continue;
                    }
                }
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!blank && !out.empty() && out.back() != '\n' && out.back() != '\t')
                    out += ' ';
                blank = true;
                continue;
            }
            out += c;
            blank = false;
        }
        at = end;
    }
    // Each line trimmed, no more than one empty line in a row.
    std::string text;
    std::size_t empty_lines = 0;
    // The `<=` lets the text after the last line break be handled too, even if empty; `start` then
    // moves past the size and the loop ends.
    for (std::size_t start = 0; start <= out.size();) {
        const auto end = std::min(out.find('\n', start), out.size());
        const auto line = trim_white_space(std::string_view(out).substr(start, end - start));
        if (line.empty()) {
            if (++empty_lines == 1 && !text.empty())
                text += '\n';
        } else {
            empty_lines = 0;
            text.append(line).append("\n");
        }
        start = end + 1;
    }
    return std::string(trim_white_space(text));
}

}  // namespace

// `content` is the markup inside an equation. The parser puts it under a root of its own, so
// several top-level elements are rendered one after the other.
std::string linear_math(std::u32string_view content)
{
    return render(parse_math(to_utf8(content)));
}

// Decides what an imported chunk is from its first 4096 bytes. The MIME test comes first because a
// message often carries HTML near its start and would otherwise be read as a page with its headers
// included. A MIME marker without a boundary falls through to the HTML and plain text tests.
std::string chunk_text(std::string_view bytes)
{
    const auto head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096));
    if (find_ignoring_case(head, "MIME-Version:") != std::string_view::npos ||
        find_ignoring_case(head, "Content-Type: multipart/") != std::string_view::npos) {
        const auto at = find_ignoring_case(head, "boundary=");
        if (at != std::string_view::npos) {
            std::size_t start = at + 9;
            const bool quoted = start < head.size() && head[start] == '"';
            start += quoted ? 1 : 0;
            // A quoted boundary runs to the closing quote and may contain blanks or semicolons; an
            // unquoted one ends at the first of those or at the line end.
            const auto end = head.find_first_of(quoted ? "\"" : "\r\n; ", start);
            const auto boundary = head.substr(start, (end == std::string_view::npos ? head.size() : end) - start);
            // The first HTML or plain text part supplies the whole result, and later ones are not
            // read. A message with neither gives an empty text.
            for (const auto& part : mime_parts(bytes, boundary)) {
                const bool html = find_ignoring_case(part.headers, "text/html") != std::string_view::npos;
                if (!html && find_ignoring_case(part.headers, "text/plain") == std::string_view::npos)
                    continue;
                std::string body(part.body);
                // The transfer encoding is undone before the charset is looked for, since a
                // charset named inside the HTML can be read only from the decoded body. The one in
                // the part's headers takes precedence.
                if (find_ignoring_case(part.headers, "quoted-printable") != std::string_view::npos)
                    body = quoted_printable(body);
                else if (find_ignoring_case(part.headers, "base64") != std::string_view::npos)
                    body = base64(body);
                auto charset = charset_in(part.headers);
                if (charset.empty() && html)
                    charset = charset_in(body.substr(0, std::min<std::size_t>(body.size(), 4096)));
                const auto text = to_utf8_from(body, charset);
                return html ? html_text(text) : std::string(trim_white_space(text));
            }
            return {};
        }
    }
    if (find_ignoring_case(head, "<html") != std::string_view::npos || find_ignoring_case(head, "<body") != std::string_view::npos ||
        find_ignoring_case(head, "<!doctype html") != std::string_view::npos || find_ignoring_case(head, "<p") != std::string_view::npos)
        return html_text(to_utf8_from(bytes, charset_in(head)));
    if (bytes.starts_with("{\\rtf"))
        return {};  // rich text is not read
    return std::string(trim_white_space(lossy_utf8(bytes)));
}

namespace {

// Fills the buffer completely or fails: short reads are continued, and the end of the file or an
// error gives false. `pread` leaves the descriptor's own position unchanged, so the caller can go
// on reading where it was.
bool read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    for (std::size_t done = 0; done < size;) {
        const auto got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t le32(const unsigned char* bytes)
{
    // The top byte is made unsigned before the shift, because 0x80 or more shifted by 24 does not
    // fit a signed int. The lower three bytes fit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Walks the container's directory for a stream entry with the wanted name. An unreadable file,
// another format or a directory without that entry all give false, so false does not prove the
// file can be opened. Nothing is decrypted, and the descriptor stays open.
bool is_password_protected_office_file(int fd)
{
    static constexpr unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char header[512];
    if (!read_at(fd, 0, header, sizeof header) || std::memcmp(header, signature, sizeof signature) != 0)
        return false;
    const unsigned shift = header[30] | header[31] << 8;
    if (shift != 9 && shift != 12)
        return false;
    const std::uint32_t sector_size = 1u << shift;
    // Sector 0 begins one sector into the file, behind the header: with 512-byte sectors, sector 2
    // is at byte 1536. The widening to 64 bits comes before the multiplication, which would
    // overflow 32 bits for high sector numbers.
    const auto sector_offset = [&](std::uint32_t sector) { return (static_cast<std::uint64_t>(sector) + 1) * sector_size; };
    constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
    // Sectors followed along a chain: far beyond a real file's directory, and a bound on a chain that
    // loops.
    constexpr std::size_t max_steps = 1u << 14;

    // The sectors of the allocation table: 109 in the header, the rest in a chain of their own.
    std::vector<std::uint32_t> table_sectors;
    for (std::size_t k = 0; k < 109; ++k)
        if (const auto sector = le32(header + 76 + 4 * k); sector < 0xFFFFFFFA)
            table_sectors.push_back(sector);
    std::vector<unsigned char> sector(sector_size);
    std::uint32_t more = le32(header + 68);
    for (std::size_t steps = 0; more < 0xFFFFFFFA && steps < max_steps; ++steps) {
        if (!read_at(fd, sector_offset(more), sector.data(), sector_size))
            return false;
        // The last four bytes of such a sector link to the next one in the chain and are no table
        // entry, so a 512-byte sector holds 127 entries, not 128.
        for (std::uint32_t k = 0; k + 1 < sector_size / 4; ++k)
            if (const auto entry = le32(sector.data() + 4 * k); entry < 0xFFFFFFFA)
                table_sectors.push_back(entry);
        more = le32(sector.data() + sector_size - 4);
    }
    // Looks up a sector's successor in the allocation table. With 512-byte sectors a table sector
    // has 128 slots, so sector 300 is in table sector 2 at slot 44, byte 176. The entry has its
    // own small buffer, because `sector` still holds the directory sector in use. Nothing is
    // returned for a sector the table does not cover or a failed read.
    const auto next_sector = [&](std::uint32_t current) -> std::optional<std::uint32_t> {
        const std::uint32_t per_sector = sector_size / 4;
        const std::size_t table = current / per_sector;
        unsigned char entry[4];
        if (table >= table_sectors.size() ||
            !read_at(fd, sector_offset(table_sectors[table]) + 4 * (current % per_sector), entry, sizeof entry))
            return std::nullopt;
        return le32(entry);
    };

    static constexpr char16_t wanted[] = u"EncryptedPackage";
    std::uint32_t current = le32(header + 48);
    for (std::size_t steps = 0; current < 0xFFFFFFFA && steps < max_steps; ++steps) {
        if (!read_at(fd, sector_offset(current), sector.data(), sector_size))
            return false;
        for (std::uint32_t entry = 0; entry < sector_size / 128; ++entry) {
            const unsigned char* bytes = sector.data() + 128 * entry;
            const unsigned length = bytes[64] | bytes[65] << 8;
            // The stored length is in bytes and includes the terminating zero, as does `sizeof
            // wanted`: 17 units of two bytes, 34. Comparing it first avoids comparing names that
            // cannot match.
            if (length != sizeof wanted || bytes[66] != 2)
                continue;
            bool same = true;
            // The name is put together from byte pairs, low byte first, so the test does not
            // depend on the machine's byte order. The terminator is left out, as the length has
            // already matched.
            for (std::size_t k = 0; k + 1 < std::size(wanted) && same; ++k)
                same = (bytes[2 * k] | bytes[2 * k + 1] << 8) == wanted[k];
            if (same)
                return true;
        }
        const auto next = next_sector(current);
        if (!next || *next == end_of_chain)
            break;
        current = *next;
    }
    return false;
}

}  // namespace orvane::memory
