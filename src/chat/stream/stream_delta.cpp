/*
 * Reads one event's JSON in a single forward pass by recursive descent, filling a StreamDelta as
 * it goes. Control starts in parse_stream_delta, which has a Reader run value() on the root;
 * value() looks at the first byte and hands over to object(), array(), string(), number() or
 * literal(), and the first two call value() again for what they contain. A Place travels down
 * these calls to say where the current value belongs, so the same code either stores a value or
 * merely checks its syntax. member_place() clears a field before its new value is read, and that
 * order is what lets a repeated key override the earlier one. A false from any step ends the whole
 * read, and the half-filled delta is then dropped.
 */
#include "chat/stream/stream_delta.h"

#include "chat/stream/completion_message.h"
#include "core/json.h"
#include "core/text/utf8.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <limits>

// The events of a streamed answer are read by a small strict JSON reader rather than built into a
// document: it accepts exactly what a conforming parser accepts (one value, RFC 8259, valid UTF-8,
// no lone surrogates) but materialises only the few strings the chat reads, which keeps a long
// answer's events cheap. Where a key repeats, the last one counts, as in a parsed document.

namespace orvane::chat {

namespace {

// Where in the event the value being read sits; only these places are kept.
enum class Place {
    // Values here are still checked in full for syntax, but nothing inside them is stored.
    Other,
    Root,
    // Choice0 is given only to the first element of "choices"; later choices are read as Other.
    Choices, Choice0, Delta, Content, Reasoning, Refusal, FinishReason,
    Error, ErrorMessage,
    ToolCalls, ToolCall, ToolIndex, ToolId, Function, FunctionName, FunctionArguments,
    Usage, PromptTokens, CompletionTokens, TotalTokens,
};

// Float also covers integers that do not fit: above the unsigned 64-bit range, or below the signed
// one when negative.
enum class NumberKind { Unsigned, Signed, Float };

// Deeper nesting than this is refused rather than read recursively without end.
constexpr int max_depth = 512;

// Holds a cursor into the caller's text and a reference to the caller's delta, so both must
// outlive it. The cursor is never rewound, so a Reader serves for one document.
class Reader {
public:
    Reader(std::string_view text, StreamDelta& delta) : m_at(text.data()), m_end(text.data() + text.size()), m_delta(delta) {}

    // Succeeds only when one value and its surrounding white space use up the whole text: `{} x`
    // fails, and so does empty text, because value() finds no first byte.
    bool read_document()
    {
        if (!value(Place::Root, 0))
            return false;
        skip_space();
        return m_at == m_end;
    }

private:
    void skip_space()
    {
        // These four bytes are the only white space JSON allows, so isspace would accept too much.
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool literal(const char* word, std::size_t length)
    {
        // The length is compared first so that memcmp never reads past the end. Nothing checks the
        // byte after the word: in `truex` the word matches and the enclosing object, array or
        // document then refuses the `x`.
        if (static_cast<std::size_t>(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    // Length of the valid UTF-8 sequence at m_at, 0 when invalid.
    std::size_t utf8_sequence() const
    {
        const auto sequence = utf8_sequence_at(std::string_view(m_at, static_cast<std::size_t>(m_end - m_at)), 0);
        // A valid sequence has at least one byte, which leaves 0 free to mean failure.
        return sequence.complete() ? sequence.needed : 0;
    }

    bool hex4(std::uint32_t& code)
    {
        if (m_end - m_at < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_at++;
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Encodes a code point in one to four bytes: 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes
    // C3 A9. Surrogates must not be passed in; string() refuses lone ones and joins pairs
    // beforehand.
    static void append_utf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Reads a string after its opening quote; decodes it into `out` when given.
    bool string(std::string* out)
    {
        // Each turn copies a run of plain ASCII in one append, then deals with the single byte
        // that stopped it: the closing quote, an error, a multi-byte character or an escape.
        while (true) {
            const char* run = m_at;
            while (m_at < m_end) {
                const auto c = static_cast<unsigned char>(*m_at);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++m_at;
            }
            if (out)
                out->append(run, static_cast<std::size_t>(m_at - run));
            // The text ended before the closing quote.
            if (m_at == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            // JSON requires control characters inside a string to be escaped, so a raw line break
            // is an error.
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence();
                if (length == 0)
                    return false;
                if (out)
                    out->append(m_at, length);
                m_at += length;
                continue;
            }
            // A backslash escape.
            if (++m_at == m_end)
                return false;
            const char escape = *m_at++;
            char plain;
            switch (escape) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t code;
                if (!hex4(code))
                    return false;
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return false;  // a low surrogate without its high half
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low;
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                        return false;
                    m_at += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out)
                    append_utf8(*out, code);
                // Goes on with the outer loop, past the push_back below, since `plain` was not set
                // for this escape.
                continue;
            }
            default: return false;
            }
            if (out)
                out->push_back(plain);
        }
    }

    // Reads a number; an integer without fraction or exponent also yields its value.
    bool number(NumberKind& kind, std::uint64_t& magnitude)
    {
        // The caller has made sure that a byte is there to read. `kind` is set only on success, so
        // neither output may be used after a false.
        const char* start = m_at;
        const bool negative = *m_at == '-';
        if (negative)
            ++m_at;
        if (m_at == m_end || *m_at < '0' || *m_at > '9')
            return false;
        bool overflow = false;
        magnitude = 0;
        // A leading zero stands alone: for `012` the number ends after the 0, and the caller
        // refuses the `1` because it expects a comma or an end.
        if (*m_at == '0') {
            ++m_at;
        } else {
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
                const auto digit = static_cast<std::uint64_t>(*m_at++ - '0');
                // Tests before multiplying whether the next digit still fits. With
                // 1844674407370955161 read so far, a 5 reaches exactly the 64-bit maximum and
                // passes, while a 6 sets `overflow`.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    overflow = true;
                // After an overflow this wraps, which is defined for unsigned values; the number
                // then becomes a Float, whose magnitude keep_number ignores.
                magnitude = magnitude * 10 + digit;
            }
        }
        // Set by an exponent as well as by a decimal point. The notation decides, not the value:
        // `2.0` and `1e3` are both Float although they are whole.
        bool fraction = false;
        if (m_at < m_end && *m_at == '.') {
            fraction = true;
            if (++m_at == m_end || *m_at < '0' || *m_at > '9')
                return false;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            fraction = true;
            if (++m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (m_at == m_end || *m_at < '0' || *m_at > '9')
                return false;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
        }
        if (fraction || overflow) {
            // A value beyond the range of a double is an error, as for a conforming parser.
            // Underflow to zero is fine, overflow to infinity is not. The C locale keeps "." the
            // decimal point whatever the process's locale.
            static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
            // strtod_l needs a terminated string, and the text is a view with more JSON usually
            // following the number, so the token is copied.
            const std::string token(start, m_at);
            if (!std::isfinite(strtod_l(token.c_str(), nullptr, c_locale)))
                return false;
            kind = NumberKind::Float;
        }
        else if (!negative)
            kind = NumberKind::Unsigned;
        else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            kind = NumberKind::Signed;
        else
            kind = NumberKind::Float;
        return true;
    }

    // The place of a member `key` inside an object at `place`, resetting what that member replaces.
    Place member_place(Place place, std::string_view key)
    {
        // The reset happens before the value is read, so it holds even when the new value has an
        // unusable type: after `"content":"a","content":null` there is no content.
        switch (place) {
        case Place::Root:
            // A repeated "choices" replaces everything taken from the earlier one, so the fields
            // of both the delta and the finish reason are cleared; "usage" and "error" are its
            // siblings and stay.
            if (key == "choices") {
                m_delta.content.reset();
                m_delta.reasoning.reset();
                m_delta.refusal.reset();
                m_delta.tool_calls.clear();
                m_delta.finished = false;
                m_delta.finish_reason.clear();
                return Place::Choices;
            }
            if (key == "error") {
                m_delta.error.reset();
                return Place::Error;
            }
            if (key == "usage") {
                m_delta.usage.reset();
                return Place::Usage;
            }
            return Place::Other;
        case Place::Choice0:
            if (key == "finish_reason") {
                m_delta.finished = false;
                m_delta.finish_reason.clear();
                return Place::FinishReason;
            }
            if (key != "delta")
                return Place::Other;
            // The finish reason is left alone here: it sits beside "delta" in the choice, not
            // inside it.
            m_delta.content.reset();
            m_delta.reasoning.reset();
            m_delta.refusal.reset();
            m_delta.tool_calls.clear();
            return Place::Delta;
        case Place::Delta:
            if (key == "content") {
                m_delta.content.reset();
                return Place::Content;
            }
            if (key == "reasoning_content") {
                m_delta.reasoning.reset();
                return Place::Reasoning;
            }
            if (key == "refusal") {
                m_delta.refusal.reset();
                return Place::Refusal;
            }
            if (key == "tool_calls") {
                m_delta.tool_calls.clear();
                return Place::ToolCalls;
            }
            return Place::Other;
        case Place::ToolCall:
            // back() is the piece array() added just before reading this element, so it exists
            // whenever the place is ToolCall or Function.
            if (key == "index") {
                m_delta.tool_calls.back().index = 0;  // whatever the value, the piece has an index
                return Place::ToolIndex;
            }
            if (key == "id") {
                m_delta.tool_calls.back().id.reset();
                return Place::ToolId;
            }
            if (key == "function") {
                // Name and arguments both come from the "function" object, so a second one
                // discards both, while the piece's id and index remain.
                m_delta.tool_calls.back().name.reset();
                m_delta.tool_calls.back().arguments.clear();
                return Place::Function;
            }
            return Place::Other;
        case Place::Function:
            if (key == "name") {
                m_delta.tool_calls.back().name.reset();
                return Place::FunctionName;
            }
            if (key == "arguments") {
                m_delta.tool_calls.back().arguments.clear();
                return Place::FunctionArguments;
            }
            return Place::Other;
        case Place::Error:
            if (key != "message")
                return Place::Other;
            m_error_message.reset();
            return Place::ErrorMessage;
        case Place::Usage:
            // object() has created the usage before any of its members is read, so it can be
            // dereferenced here.
            if (key == "prompt_tokens") {
                m_delta.usage->prompt_tokens = 0;
                return Place::PromptTokens;
            }
            if (key == "completion_tokens") {
                m_delta.usage->completion_tokens = 0;
                return Place::CompletionTokens;
            }
            if (key == "total_tokens") {
                m_delta.usage->total_tokens = 0;
                return Place::TotalTokens;
            }
            return Place::Other;
        default:
            return Place::Other;
        }
    }

    bool object(Place place, int depth)
    {
        // Only objects at these places have members worth a look; choices[0] and a tool call
        // count only when they are objects, "delta" and "usage" likewise.
        if (place == Place::Usage)
            m_delta.usage = TokenUsage{};
        // Keeps the message of an earlier "error" object from being taken for this one's.
        if (place == Place::Error)
            m_error_message.reset();
        // At other places the keys are checked but not decoded, and their values go to Other,
        // which spares string copies in parts of the event that are not used.
        const bool keyed = place == Place::Root || place == Place::Choice0 || place == Place::Delta ||
                           place == Place::ToolCall || place == Place::Function || place == Place::Usage ||
                           place == Place::Error;
        // The cursor is already past the opening brace. The empty object is handled apart because
        // the loop below insists on a key.
        skip_space();
        if (m_at < m_end && *m_at == '}') {
            ++m_at;
            return true;
        }
        std::string key;
        while (true) {
            skip_space();
            if (m_at == m_end || *m_at != '"')
                return false;
            ++m_at;
            key.clear();
            if (!string(keyed ? &key : nullptr))
                return false;
            skip_space();
            if (m_at == m_end || *m_at != ':')
                return false;
            ++m_at;
            if (!value(keyed ? member_place(place, key) : Place::Other, depth + 1))
                return false;
            skip_space();
            if (m_at == m_end)
                return false;
            if (*m_at == '}') {
                ++m_at;
                return true;
            }
            // After a comma the loop demands another key, so `{"a":1,}` is refused.
            if (*m_at++ != ',')
                return false;
        }
    }

    bool array(Place place, int depth)
    {
        skip_space();
        // An empty "tool_calls" returns here and adds no piece.
        if (m_at < m_end && *m_at == ']') {
            ++m_at;
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            Place element = Place::Other;
            if (place == Place::Choices && index == 0)
                element = Place::Choice0;
            else if (place == Place::ToolCalls) {
                // Must come before value(), which writes the element's fields through back().
                // Nothing nested in a tool call is read as ToolCalls, so back() stays the same
                // piece until the element ends.
                m_delta.tool_calls.emplace_back();  // every element is a piece, whatever its type
                element = Place::ToolCall;
            }
            if (!value(element, depth + 1))
                return false;
            skip_space();
            if (m_at == m_end)
                return false;
            if (*m_at == ']') {
                ++m_at;
                return true;
            }
            if (*m_at++ != ',')
                return false;
        }
    }

    void keep_number(Place place, NumberKind kind, std::uint64_t magnitude)
    {
        // Token counts that are not integers within the signed 64-bit range become 0.
        const auto signed_value = [&]() -> std::int64_t {
            if (kind == NumberKind::Unsigned)
                return magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? static_cast<std::int64_t>(magnitude)
                           : 0;
            // Negates without overflowing: for a magnitude of 2^63, -(2^63 - 1) - 1 is exactly the
            // lowest int64. Zero, from `-0`, is taken out first because magnitude - 1 would wrap.
            if (kind == NumberKind::Signed)
                return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
            return 0;
        };
        switch (place) {
        case Place::ToolIndex:
            // `-3` and `2.0` give index 0, and `-0` counts as a plain 0. Larger unsigned values
            // are kept whole, unlike the token counts.
            m_delta.tool_calls.back().index = kind == NumberKind::Float || (kind == NumberKind::Signed && magnitude != 0)
                                                  ? 0
                                                  : magnitude;
            break;
        case Place::PromptTokens: m_delta.usage->prompt_tokens = signed_value(); break;
        case Place::CompletionTokens: m_delta.usage->completion_tokens = signed_value(); break;
        case Place::TotalTokens: m_delta.usage->total_tokens = signed_value(); break;
        default: break;
        }
    }

    // Reads whatever value comes next and stores it if both its place and its type fit. A value of
    // the wrong type is no error: it is checked, and the field keeps the state member_place() left
    // it in.
    bool value(Place place, int depth)
    {
        // The root has depth 0, so 513 nested arrays pass and a 514th is refused.
        if (depth > max_depth)
            return false;
        skip_space();
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{': {
            // Remembers the opening brace so that the object's own text can be cut out once its
            // end is known.
            const char* start = m_at++;
            if (!object(place, depth))
                return false;
            // Runs after the object is closed, since the fallback needs its full text:
            // `{"error":{"code":429}}` gives the error `{"code":429}`.
            if (place == Place::Error)
                m_delta.error = m_error_message ? std::move(*m_error_message)
                                                : std::string(start, static_cast<std::size_t>(m_at - start));
            // Arguments some providers send as the object itself, not its JSON text.
            if (place == Place::FunctionArguments)
                m_delta.tool_calls.back().arguments.assign(start, static_cast<std::size_t>(m_at - start));
            return true;
        }
        case '[': {
            const char* start = m_at++;
            if (!array(place == Place::Content ? Place::Other : place, depth))
                return false;
            // The array has been checked and stepped over by now, so its exact text can be passed
            // on to be read again as a document.
            if (place == Place::Content)
                keep_content_parts(std::string_view(start, static_cast<std::size_t>(m_at - start)));
            return true;
        }
        case '"': {
            ++m_at;
            // Left null for places that keep no string, so that string() only checks the text.
            std::string* out = nullptr;
            std::string text;
            if (place == Place::Content || place == Place::Reasoning || place == Place::Refusal ||
                place == Place::FinishReason ||
                place == Place::ErrorMessage || place == Place::ToolId || place == Place::FunctionName ||
                place == Place::FunctionArguments)
                out = &text;
            if (!string(out))
                return false;
            // An empty content, reasoning or refusal is stored as an empty string, while an empty
            // id, name or error message counts as absent.
            if (place == Place::Content)
                m_delta.content = std::move(text);
            else if (place == Place::Reasoning)
                m_delta.reasoning = std::move(text);
            else if (place == Place::Refusal)
                m_delta.refusal = std::move(text);
            else if (place == Place::FinishReason) {
                // An empty finish reason does not finish the answer. The flag is taken before the
                // move, which may leave `text` empty.
                m_delta.finished = !text.empty();
                m_delta.finish_reason = std::move(text);
            }
            else if (place == Place::ErrorMessage && !text.empty())
                m_error_message = std::move(text);
            else if (place == Place::ToolId && !text.empty())
                m_delta.tool_calls.back().id = std::move(text);
            else if (place == Place::FunctionName && !text.empty())
                m_delta.tool_calls.back().name = std::move(text);
            else if (place == Place::FunctionArguments)
                m_delta.tool_calls.back().arguments = std::move(text);
            return true;
        }
        // Literals store nothing, so `"finish_reason":null` leaves the choice unfinished.
        case 't': return literal("true", 4);
        case 'f': return literal("false", 5);
        case 'n': return literal("null", 4);
        default: {
            NumberKind kind;
            std::uint64_t magnitude;
            if (*m_at != '-' && (*m_at < '0' || *m_at > '9'))
                return false;
            if (!number(kind, magnitude))
                return false;
            keep_number(place, kind, magnitude);
            return true;
        }
        }
    }

    // A "content" given as typed pieces: rare and small, so read as a document. Its reasoning pieces
    // come before a "reasoning_content" of the same delta only when that member follows it.
    void keep_content_parts(std::string_view text)
    {
        std::string content;
        std::string reasoning;
        if (auto parts = parse_json(text))
            read_content_parts(*parts, content, reasoning);
        // Assigned even when the parts gave no text, so a content array always leaves a content,
        // possibly empty.
        m_delta.content = std::move(content);
        // Text already taken from a "reasoning_content" earlier in the delta is kept, and this is
        // added after it.
        if (!reasoning.empty())
            m_delta.reasoning = m_delta.reasoning.value_or("") + reasoning;
    }

    const char* m_at;
    const char* m_end;
    StreamDelta& m_delta;
    // Held outside the delta until the object closes, when value() chooses between it and the
    // object's text.
    std::optional<std::string> m_error_message;  // of the "error" object being read
};

}  // namespace

// Valid JSON of another shape, such as `[]` or `5`, gives a delta with nothing set rather than
// none.
std::optional<StreamDelta> parse_stream_delta(std::string_view data)
{
    StreamDelta delta;
    if (!Reader(data, delta).read_document())
        return std::nullopt;
    return delta;
}

}  // namespace orvane::chat
