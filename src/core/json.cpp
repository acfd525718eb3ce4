#include "core/json.h"

#include "core/text/ascii.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <utility>
#include <vector>

namespace orvane {

namespace {

// The code unit of a `\uXXXX` escape whose backslash is at `at`, when the text holds one there.
std::optional<unsigned> escape_unit(std::string_view text, std::size_t at)
{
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
                    ++i;   // a two-character escape; the parser judges it
                    continue;
                }
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    const auto next = escape_unit(text, i + 6);
                    if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                        i += 11;
                        continue;
                    }
                    result.lone_surrogates.push_back(i);
                } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
                    result.lone_surrogates.push_back(i);
                }
                i += 5;
            }
            ++i;
            continue;
        }
        if (comments == JsonComments::Ignored && c == '/' && i + 1 < size) {
            if (text[i + 1] == '/') {
                const auto end = text.find('\n', i + 2);
                i = end == std::string_view::npos ? size : end + 1;
                continue;
            }
            if (text[i + 1] == '*') {
                const auto end = text.find("*/", i + 2);
                i = end == std::string_view::npos ? size : end + 2;
                continue;
            }
        }
        if (c == '[' || c == '{') {
            if (++depth > max_json_depth) {
                result.too_deep = true;
                return result;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        ++i;
    }
    return result;
}

template <class Json>
Result<Json> parse_outside(std::string_view text, JsonComments comments)
{
    const Scan found = scan(text, comments);
    if (found.too_deep)
        return fail(std::string(json_too_deep_text), "refused before parsing");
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
        const auto* parse_error = dynamic_cast<const typename Json::parse_error*>(&error);
        return fail("JSON 格式错误",
                    parse_error ? "parse error at byte " + std::to_string(parse_error->byte) : std::string("parse error"));
    }
}

template <class Json>
bool deeper_than(const Json& root, int limit)
{
    std::vector<std::pair<const Json*, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured())
            continue;
        if (depth + 1 > limit)
            return true;
        for (const auto& child : *value)
            if (child.is_structured())
                stack.emplace_back(&child, depth + 1);
    }
    return false;
}

template <class Json>
std::string dump_bounded(const Json& value, int indent)
{
    if (deeper_than(value, max_json_depth)) {
        spdlog::warn("[json] a value nested more than {} levels deep was written as null", max_json_depth);
        return "null";
    }
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool nested_deeper_than(const json& value, int limit) { return deeper_than(value, limit); }
bool nested_deeper_than(const ordered_json& value, int limit) { return deeper_than(value, limit); }

std::string dump_json(const json& value, int indent) { return dump_bounded(value, indent); }
std::string dump_json(const ordered_json& value, int indent) { return dump_bounded(value, indent); }

Result<json> parse_json(std::string_view text, JsonComments comments)
{
    return parse_outside<json>(text, comments);
}

Result<ordered_json> parse_ordered_json(std::string_view text, JsonComments comments)
{
    return parse_outside<ordered_json>(text, comments);
}

}  // namespace orvane
