/*
 * Parses and writes JSON under a fixed nesting limit, and finds where the members of an object lie
 * in its text. Parsing first scans the raw text, refuses it if it nests too deep, replaces lone
 * surrogate escapes, and only then runs the library parser, whose exceptions become failed
 * results. Member lookup takes another path: a checker walks the text without building values, and
 * only the keys go through the parser. Writing measures the value's depth before the library
 * serializes it. The functions share no state between calls.
 */
#include "core/json.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <utility>
#include <vector>

namespace orvane {

namespace {

// The code unit of a `\uXXXX` escape whose backslash is at `at`, when the text holds one there.
std::optional<unsigned> escape_unit(std::string_view text, std::size_t at)
{
    // The length test comes first, so a position near or past the end gives nothing instead of
    // reading outside the text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

struct Scan {
    bool too_deep = false;
    std::vector<std::size_t> lone_surrogates;   // offsets of `\uXXXX` escapes to read as U+FFFD
};

// One pass over the text that tracks nesting outside strings and comments, without building
// anything. It does not validate: the parser that follows does.
Scan scan(std::string_view text, JsonComments comments)
{
    Scan result;
    // One counter serves both kinds of bracket. Whether each closer fits its opener is left to the
    // parser.
    int depth = 0;
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < size && text[i] != '"'; ++i) {
                if (text[i] != '\\')
                    continue;
                const auto unit = escape_unit(text, i);
                if (!unit) {
                    // Steps over the character after the backslash, so that the quote in `\"` is
                    // not taken for the end of the string.
                    ++i;   // a two-character escape; the parser judges it
                    continue;
                }
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    // A high surrogate is valid only with a low one in the escape directly after
                    // it, six characters on.
                    const auto next = escape_unit(text, i + 6);
                    if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                        // With the loop's own step this makes 12, the length of both escapes, so
                        // the low half is not looked at again as a lone one.
                        i += 11;
                        continue;
                    }
                    result.lone_surrogates.push_back(i);
                } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
                    // The low half of a valid pair was jumped over above, so one met here has no
                    // partner.
                    result.lone_surrogates.push_back(i);
                }
                i += 5;
            }
            // Steps past the closing quote. In an unterminated string this goes one beyond the
            // size, which simply ends the outer loop.
            ++i;
            continue;
        }
        // Brackets and quotes inside a comment must not be counted. When comments are refused, a
        // slash is an ordinary character and the parser rejects it later.
        if (comments == JsonComments::Ignored && c == '/' && i + 1 < size) {
            if (text[i + 1] == '/') {
                const auto end = text.find('\n', i + 2);
                i = end == std::string_view::npos ? size : end + 1;
                continue;
            }
            if (text[i + 1] == '*') {
                const auto end = text.find("*/", i + 2);
                // A comment that is not closed takes up the rest of the text, leaving the parser
                // to report it.
                i = end == std::string_view::npos ? size : end + 2;
                continue;
            }
        }
        if (c == '[' || c == '{') {
            // Depth equal to the limit is allowed; the first bracket beyond it ends the scan at
            // once.
            if (++depth > max_json_depth) {
                result.too_deep = true;
                return result;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Surplus closers are ignored, because a negative depth would let the brackets after
            // them nest beyond the limit unnoticed.
            --depth;
        }
        ++i;
    }
    return result;
}

// A checking reader of JSON text that builds nothing: it only says where each value ends.
class JsonChecker {
public:
    // Keeps a view only, so the text must outlive the checker.
    explicit JsonChecker(std::string_view text) : m_text(text) {}

    bool too_deep() const { return m_too_deep; }
    // After a failure this is where checking stopped, which callers use as the error position.
    std::size_t at() const { return m_at; }
    bool done()
    {
        skip_space();
        return m_at == m_text.size();
    }
    void skip_space()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool take(char c)
    {
        // Whitespace is consumed even when the character does not match; the character itself is
        // not.
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skip_space();
        return m_at < m_text.size() && m_text[m_at] == c;
    }

    // A string, its quotes included; `at()` is then just past it.
    bool string()
    {
        skip_space();
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return false;
        const std::size_t start = ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                // The raw bytes are checked in one go at the closing quote. A failure therefore
                // leaves the position at that quote, not at the faulty byte.
                if (!is_utf8(m_text.substr(start, m_at - start)))
                    return false;
                ++m_at;
                return true;
            }
            // JSON wants control characters escaped. The cast matters where char is signed:
            // without it the bytes of non-ASCII text would be negative and be refused here.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            if (m_at + 1 >= m_text.size())
                return false;
            const char escaped = m_text[m_at + 1];
            if (escaped == 'u') {
                if (m_at + 6 > m_text.size())
                    return false;
                // Only the four hex digits are checked. Surrogates are not paired here, so a lone
                // one is accepted.
                for (std::size_t i = m_at + 2; i < m_at + 6; ++i)
                    if (hex_digit_value(m_text[i]) < 0)
                        return false;
                m_at += 6;
                continue;
            }
            if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos)
                return false;
            m_at += 2;
        }
        return false;
    }

    bool value(int depth)
    {
        skip_space();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            // `depth` counts the containers already around this value. The test comes before going
            // in, which also bounds the recursion below.
            if (depth + 1 > max_json_depth) {
                m_too_deep = true;
                return false;
            }
            ++m_at;
            const char close = c == '{' ? '}' : ']';
            // An empty container is settled before the loop, so after a comma a value is required:
            // `[1,]` fails when value() meets the bracket.
            if (take(close))
                return true;
            do {
                if (c == '{' && (!string() || !take(':')))
                    return false;
                if (!value(depth + 1))
                    return false;
            } while (take(','));
            return take(close);
        }
        if (c == '"')
            return string();
        // Only the beginning is compared, so `nullx` passes as null and leaves the x, which the
        // caller then refuses as neither a comma nor a closer.
        for (const std::string_view literal : {"true", "false", "null"})
            if (m_text.substr(m_at, literal.size()) == literal) {
                m_at += literal.size();
                return true;
            }
        // Whatever is left must be a number, so a stray character fails there.
        return number();
    }

private:
    bool digits()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        return m_at > start;
    }
    bool number()
    {
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        // A leading zero stands alone: `012` is read as 0, and the caller fails on the 1 that
        // follows.
        if (m_at < m_text.size() && m_text[m_at] == '0')
            ++m_at;
        else if (!digits())
            return false;
        // A fraction or an exponent needs at least one digit of its own, so `1.` and `1e` are both
        // refused.
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_too_deep = false;
};

template <class Json>
Result<Json> parse_outside(std::string_view text, JsonComments comments)
{
    // Must run before the parser, so that text nested too deep is not handed to it at all.
    const Scan found = scan(text, comments);
    if (found.too_deep)
        return fail(std::string(json_too_deep_text), "refused before parsing");
    // Declared outside the branch because `text` may come to point into it and is still read by
    // the parser below.
    std::string mended;
    if (!found.lone_surrogates.empty()) {
        // `\uFFFD` is as long as the escape it replaces, so the offsets stay valid.
        mended.assign(text);
        for (const std::size_t at : found.lone_surrogates)
            mended.replace(at, 6, "\\uFFFD");
        text = mended;
    }
    try {
        return Json::parse(text, nullptr, true, comments == JsonComments::Ignored);
    } catch (const typename Json::exception& error) {
        // The library also throws other exceptions, such as out_of_range for a number like 1e999.
        // Those carry no byte position, so the detail leaves it out.
        const auto* parse_error = dynamic_cast<const typename Json::parse_error*>(&error);
        return fail("JSON 格式错误",
                    parse_error ? "parse error at byte " + std::to_string(parse_error->byte) : std::string("parse error"));
    }
}

template <class Json>
bool deeper_than(const Json& root, int limit)
{
    // An explicit stack replaces recursion, so a very deep value cannot exhaust the call stack
    // while it is being measured. Each pair holds a value and the number of containers around it.
    std::vector<std::pair<const Json*, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured())
            continue;
        // With a limit of 1, `[1]` passes, as 0 + 1 is not above it, while the inner array of
        // `[[1]]` gives 1 + 1 and answers true. A scalar has no depth, whatever the limit.
        if (depth + 1 > limit)
            return true;
        // Only containers are pushed, so a long flat array adds nothing to the stack.
        for (const auto& child : *value)
            if (child.is_structured())
                stack.emplace_back(&child, depth + 1);
    }
    return false;
}

template <class Json>
std::string dump_bounded(const Json& value, int indent)
{
    // Measured first because the library's dump recurses once per level. A value beyond the limit
    // is written as `null` as a whole, not cut at the limit.
    if (deeper_than(value, max_json_depth)) {
        spdlog::warn("[json] a value nested more than {} levels deep was written as null", max_json_depth);
        return "null";
    }
    // The replace handler writes U+FFFD for invalid UTF-8, where the default would throw. Other
    // non-ASCII text is written as it is, not escaped.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool nested_deeper_than(const json& value, int limit) { return deeper_than(value, limit); }
bool nested_deeper_than(const ordered_json& value, int limit) { return deeper_than(value, limit); }

std::string dump_json(const json& value, int indent) { return dump_bounded(value, indent); }
std::string dump_json(const ordered_json& value, int indent) { return dump_bounded(value, indent); }

void mend_lone_surrogates(std::string& text)
{
    for (const std::size_t at : scan(text, JsonComments::Refused).lone_surrogates)
        text.replace(at, 6, "\\uFFFD");
}

Result<std::vector<JsonMemberSpan>> json_object_members(std::string_view text)
{
    // Offsets here start at 0, while the parser counts bytes from 1, hence the added one.
    const auto malformed = [](std::size_t at) { return fail("JSON 格式错误", "parse error at byte " + std::to_string(at + 1)); };
    const std::size_t skipped = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // as the parser skips a byte order mark
    text.remove_prefix(skipped);
    JsonChecker checker(text);
    std::vector<JsonMemberSpan> members;
    if (!checker.take('{'))
        return malformed(checker.at());
    if (!checker.take('}')) {
        do {
            // Moves to the opening quote first, so that the key's slice begins exactly there.
            checker.skip_space();
            const std::size_t key_begin = checker.at();
            if (!checker.string())
                return malformed(checker.at());
            auto key = parse_json(text.substr(key_begin, checker.at() - key_begin));
            if (!key || !checker.take(':'))
                return malformed(checker.at());
            checker.skip_space();
            const std::size_t begin = checker.at();
            // Starts at depth 1 because the enclosing object is already one level.
            if (!checker.value(1)) {
                if (checker.too_deep())
                    return fail(std::string(json_too_deep_text), "refused before parsing");
                return malformed(checker.at());
            }
            // The offsets are shifted back over the byte order mark, so they index the text as the
            // caller passed it. In `{"a": 1}` the value spans 6 to 7, or 9 to 10 after a mark. A
            // repeated key is listed once for each occurrence.
            members.push_back({key->get<std::string>(), skipped + begin, skipped + checker.at()});
        } while (checker.take(','));
        if (!checker.take('}'))
            return malformed(checker.at());
    }
    // Only whitespace may follow the closing brace.
    if (!checker.done())
        return malformed(checker.at());
    return members;
}

Result<json> parse_json(std::string_view text, JsonComments comments)
{
    return parse_outside<json>(text, comments);
}

Result<ordered_json> parse_ordered_json(std::string_view text, JsonComments comments)
{
    return parse_outside<ordered_json>(text, comments);
}

}  // namespace orvane
