/*
 * Maps a request path to an asset table key by trimming it, decoding it once and rebuilding it
 * from its components.
 */
#include "context/asset_path.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace orvane::context {

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "a%4" the "%" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else
            bytes.push_back(text[i]);
    }
    return lossy_utf8(bytes);
}

std::string asset_key_for_path(std::string_view path)
{
    // Cut before decoding, so an escaped "?" (%3F) or "#" (%23) stays part of the name.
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
        // ".." is kept as an ordinary name.
        if (!component.empty() && component != ".")
            key.append("/").append(component);
        rest = end == rest.npos ? std::string_view{} : rest.substr(end + 1);
    }
    // A path such as "/." leaves no component and falls to the index page.
    return key.empty() ? "/index.html" : key;
}

}  // namespace orvane::context
