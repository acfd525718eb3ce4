#include "gateway/server/upstream_url.h"

#include "core/text/ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>

namespace orvane::gateway {

Result<UpstreamOrigin> parse_upstream_origin(std::string_view origin)
{
    UpstreamOrigin out;
    const std::string lower = ascii_lower(origin);
    std::string_view rest = origin;
    if (lower.starts_with("https://")) {
        out.tls = true;
        rest.remove_prefix(8);
    } else if (lower.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return fail(fmt::format("不支持的上游地址: {}", origin));
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    out.authority = std::string(rest);
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return fail(fmt::format("不支持的上游地址: {}", origin));
        out.host = std::string(rest.substr(1, close - 1));
        if (rest.substr(close + 1).starts_with(':'))
            port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos)
            port = rest.substr(colon + 1);
    }
    if (out.host.empty())
        return fail(fmt::format("不支持的上游地址: {}", origin));
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    out.key = (out.tls ? "https://" : "http://") + out.host + ":" + out.port;
    return out;
}

bool names_the_gateway(std::string_view base_url, std::uint16_t port)
{
    const auto origin = parse_upstream_origin(split_upstream_url(base_url).origin);
    if (!origin)
        return false;
    unsigned origin_port = 0;
    const auto [end, error] = std::from_chars(origin->port.data(), origin->port.data() + origin->port.size(), origin_port);
    if (error != std::errc() || end != origin->port.data() + origin->port.size() || origin_port != port)
        return false;
    std::string host = ascii_lower(origin->host);
    if (host.ends_with('.'))
        host.pop_back();
    if (host == "localhost")
        return true;
    // 0.0.0.0 as a destination is the machine itself, which Linux reaches through 127.0.0.1.
    const auto comes_back = [](in_addr_t address) {
        return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
    };
    in_addr v4{};
    if (::inet_aton(host.c_str(), &v4) != 0)  // also "127.1", "0x7f000001", "2130706433"
        return comes_back(v4.s_addr);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr_t mapped = 0;
        std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&mapped));
        return comes_back(mapped);
    }
    return false;
}

UpstreamParts split_upstream_url(std::string_view base_url)
{
    const std::string_view base = base_url.substr(0, base_url.find('?'));
    const auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return {std::string(base), {}};
    const auto slash = base.find('/', scheme_end + 3);
    if (slash == std::string_view::npos)
        return {std::string(base), {}};
    std::string_view prefix = base.substr(slash);
    if (prefix.ends_with('/'))
        prefix.remove_suffix(1);
    return {std::string(base.substr(0, slash)), std::string(prefix)};
}

namespace {

// Whether `path` is already under `prefix`: the prefix is followed by "/", the query or the end, so
// "/v1admin" is no path under "/v1".
bool begins_with_prefix(std::string_view path, std::string_view prefix)
{
    if (!path.starts_with(prefix))
        return false;
    const std::string_view rest = path.substr(prefix.size());
    return rest.empty() || rest.starts_with('/') || rest.starts_with('?') || prefix.ends_with('/');
}

}  // namespace

std::string join_upstream_path(std::string_view prefix, std::string_view target)
{
    std::string_view path = target;
    if (path.starts_with("http://") || path.starts_with("https://")) {
        const std::string_view rest = path.substr(path.find("://") + 3);
        const auto slash = rest.find('/');
        path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    if (prefix.empty() || begins_with_prefix(path, prefix))
        return std::string(path);
    std::string joined(prefix);
    if (!path.starts_with('/'))
        joined += '/';
    joined += path;
    return joined;
}

bool is_safe_upstream_path(std::string_view joined)
{
    return joined.empty() || joined.starts_with('/');
}

namespace {

// How one segment of a request path (between two "/") may be read by an upstream, or by a proxy or
// framework in front of it. Plain "." and ".." are read alike by all and are resolved; any other
// spelling of a dot segment is read as one by some and as a name by others, so it is refused.
enum class Segment { Empty, Name, Stay, Up, Refused };

// Decodings an upstream may apply one after another ("%252e" is "%2e" once decoded, "." twice);
// a segment still holding escapes after this many is refused.
constexpr int max_decodings = 4;

void append_utf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One level of decoding into `out`: "%XX" in either case, and the "%uXXXX" form some servers
// read. False when `text` holds no escape, so that nothing changed.
bool decode_once(std::string_view text, std::string& out)
{
    out.clear();
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 3;
            changed = true;
            continue;
        }
        if (text[i] == '%' && i + 5 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
            unsigned code = 0;
            bool hex = true;
            for (std::size_t digit = 2; digit < 6; ++digit) {
                const int value = hex_digit_value(text[i + digit]);
                hex = hex && value >= 0;
                code = code * 16 + static_cast<unsigned>(std::max(value, 0));
            }
            if (hex) {
                append_utf8(out, code);
                i += 6;
                changed = true;
                continue;
            }
        }
        out += text[i++];
    }
    return changed;
}

// A NUL, which may end the path early for an upstream, or any other control character (a line
// feed that some write into a header line, a tab that some trim), or an overlong UTF-8 form
// ("%c0%ae" for "."), which no valid text holds and lenient decoders take for the character it
// spells.
bool has_control_or_overlong(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F || byte == 0xC0 || byte == 0xC1 || (byte == 0xE0 && next >= 0x80 && next < 0xA0) ||
            (byte == 0xF0 && next >= 0x80 && next < 0x90))
            return true;
    }
    return false;
}

// What one character of a segment is to a reader that normalizes it (NFKC, or a "best fit" to
// ASCII): a dot (also U+FF0E, U+2024, U+2025...), a blank (which some trim; U+3000 among them), a
// separator (also U+FF0F, U+2215...), the end of the name (";", and a "?" or "#" once decoded),
// nothing at all (a byte that is not UTF-8, a zero-width character: lenient readers drop them), or
// anything else.
enum class Mark { Dot, Blank, Separator, EndOfName, Dropped, Other };

// The mark of the character at `at` and its length in bytes.
std::pair<Mark, std::size_t> mark_at(std::string_view text, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        switch (byte) {
        case '.': return {Mark::Dot, 1};
        case ' ': return {Mark::Blank, 1};
        case '/':
        case '\\': return {Mark::Separator, 1};
        case ';':
        case '?':
        case '#': return {Mark::EndOfName, 1};
        default: return {Mark::Other, 1};
        }
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || at + length > text.size())
        return {Mark::Dropped, 1};
    unsigned code = byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto follower = static_cast<unsigned char>(text[at + i]);
        if ((follower & 0xC0) != 0x80)
            return {Mark::Dropped, 1};
        code = (code << 6) | (follower & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return {Mark::Dropped, 1};
    switch (code) {
    case 0xFF0E: case 0xFE52: case 0x2024: case 0x2025: case 0x2026:
        return {Mark::Dot, length};
    case 0xFF0F: case 0xFF3C: case 0xFE68: case 0x2215: case 0x2044:
        return {Mark::Separator, length};
    case 0xFF1B: case 0xFE54: case 0xFF1F: case 0xFE56: case 0xFF03: case 0xFE5F:
        return {Mark::EndOfName, length};
    case 0x00A0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
        return {Mark::Blank, length};
    case 0x00AD: case 0x034F: case 0x180E: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF:
        return {Mark::Dropped, length};
    default:
        return {code >= 0x2000 && code <= 0x200A ? Mark::Blank : Mark::Other, length};
    }
}

// How the pieces of `text` read, between separators, each before the end of its name ("..;x")
// and without blanks or dropped characters: whether one is made of dots alone, and whether nothing
// is left at all (";x", "%2f", "%20"), which an upstream that merges empty segments does not count
// as a folder.
struct Reading {
    bool dot_segment = false;
    bool nothing = true;
};

Reading read_pieces(std::string_view text)
{
    Reading reading;
    bool dots = false, other = false, ended = false;
    const auto piece_done = [&] {
        reading.nothing = reading.nothing && !dots && !other;
        reading.dot_segment = reading.dot_segment || (dots && !other);
        dots = other = ended = false;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto [mark, length] = mark_at(text, at);
        at += length;
        if (mark == Mark::Separator) {
            piece_done();
            continue;
        }
        if (ended)
            continue;
        dots = dots || mark == Mark::Dot;
        other = other || mark == Mark::Other;
        ended = mark == Mark::EndOfName;
    }
    piece_done();
    return reading;
}

// A segment that some reading leaves without a name counts as no folder: the depth below the
// prefix is the least that any upstream may count.
Segment classify(std::string_view raw)
{
    if (raw.empty())
        return Segment::Empty;
    if (raw == ".")
        return Segment::Stay;
    if (raw == "..")
        return Segment::Up;
    // "...": a name to a server that reads dot segments as the URI rules do, nothing to one that
    // drops trailing dots; no folder for a ".." either way.
    if (raw.find_first_not_of('.') == std::string_view::npos)
        return Segment::Empty;
    bool may_be_nothing = false;
    std::string_view level = raw;
    std::string decoded[2];
    for (int pass = 0;; ++pass) {
        const Reading reading = read_pieces(level);
        if (has_control_or_overlong(level) || reading.dot_segment)
            return Segment::Refused;
        may_be_nothing = may_be_nothing || reading.nothing;
        std::string& next = decoded[pass % 2];
        // No escape left, or only a "%" that begins none.
        if (level.find('%') == std::string_view::npos || !decode_once(level, next))
            return may_be_nothing ? Segment::Empty : Segment::Name;
        if (pass == max_decodings)
            return Segment::Refused;
        level = next;
    }
}

// Calls `visit` with each segment of `path` between "/", empty ones included; stops at the first
// that `visit` answers false for.
template <class Visit>
bool for_each_segment(std::string_view path, Visit visit)
{
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (!visit(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool stays_under_prefix(std::string_view prefix, std::string_view joined)
{
    // The prefix comes from the user's own provider settings: only its depth counts.
    int floor = 0;
    for_each_segment(prefix, [&](std::string_view segment) {
        const Segment kind = classify(segment);
        floor += kind == Segment::Up ? -1 : kind == Segment::Name || kind == Segment::Refused ? 1 : 0;
        return true;
    });
    int depth = 0;
    return for_each_segment(joined.substr(0, joined.find('?')), [&](std::string_view segment) {
        switch (classify(segment)) {
        case Segment::Refused:
            return false;
        case Segment::Up:
            return --depth >= floor;
        case Segment::Name:
            ++depth;
            return true;
        case Segment::Empty:
        case Segment::Stay:
            return true;
        }
        return false;
    });
}

void append_with_stored_query_key(std::string& out, std::string_view joined, std::string_view api_key)
{
    const auto question = joined.find('?');
    out.append(joined.substr(0, question == std::string_view::npos ? joined.size() : question + 1));
    if (question == std::string_view::npos)
        return;
    std::string decoded;
    std::string_view rest = joined.substr(question + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        const std::string_view name = parameter.substr(0, parameter.find('='));
        if (!decode_once(name, decoded))
            decoded.assign(name);
        if (decoded == "key") {
            out.append("key=");
            for (const unsigned char c : api_key) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
                    out += static_cast<char>(c);
                else
                    out += fmt::format("%{:02X}", c);
            }
        } else {
            out.append(parameter);
        }
        if (amp == std::string_view::npos)
            break;
        out += '&';
        rest.remove_prefix(amp + 1);
    }
}

std::string loggable_origin(std::string_view origin)
{
    const auto scheme_end = origin.find("://");
    const auto authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto authority_end = std::min(origin.find_first_of("/?#", authority_start), origin.size());
    const auto at = origin.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority_start)
        return std::string(origin);
    return fmt::format("{}***{}", origin.substr(0, authority_start), origin.substr(at));
}

std::pair<std::string, std::string> gateway_url_for(std::string_view upstream_base_url, unsigned port)
{
    auto parts = split_upstream_url(upstream_base_url);
    std::string url = fmt::format("http://127.0.0.1:{}", port);
    if (!parts.prefix.empty()) {
        if (!parts.prefix.starts_with('/'))
            url += '/';
        url += parts.prefix;
    }
    return {std::move(url), std::move(parts.origin)};
}

}  // namespace orvane::gateway
