#include "context/asset_path.h"

#include <cstdint>

namespace orvane::context {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 with `invalid` set to the
// length of the longest prefix that could still have begun a sequence (at least 1): that prefix is
// replaced by one U+FFFD.
std::size_t utf8_sequence(std::string_view bytes, std::size_t& invalid)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;   // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;        // overlong
        if (lead == 0xED) high = 0x9F;       // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;        // overlong
        if (lead == 0xF4) high = 0x8F;       // above U+10FFFF
    } else {
        invalid = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t lower = i == 1 ? low : 0x80, upper = i == 1 ? high : 0xBF;
        if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) {
            invalid = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else
            bytes.push_back(text[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    std::string_view rest = bytes;
    while (!rest.empty()) {
        std::size_t invalid = 0;
        if (auto length = utf8_sequence(rest, invalid)) {
            out.append(rest.substr(0, length));
            rest.remove_prefix(length);
        } else {
            out.append(replacement);
            rest.remove_prefix(invalid);
        }
    }
    return out;
}

std::string asset_key_for_path(std::string_view path)
{
    path = path.substr(0, path.find_first_of("?#"));
    if (path.ends_with('/'))
        path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(path);
    std::string_view rest = decoded;
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (rest.empty())
        rest = "index.html";
    std::string key;
    while (!rest.empty()) {
        auto end = rest.find('/');
        auto component = rest.substr(0, end);
        if (!component.empty() && component != ".")
            key.append("/").append(component);
        rest = end == rest.npos ? std::string_view{} : rest.substr(end + 1);
    }
    return key.empty() ? "/index.html" : key;
}

}  // namespace orvane::context
