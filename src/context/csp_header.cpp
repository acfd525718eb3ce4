/*
 * Parses the configured policy into directives, extends script-src and style-src, and writes the
 * list back as one header in the same order. Each extension rewrites the page and the directive
 * together, so the nonces in the header are the ones in the markup; the page has to be sent as it
 * stands after the call. Hashes come from the caller and are only filtered by kind here.
 */
#include "context/csp_header.h"

#include <algorithm>
#include <random>
#include <vector>

namespace orvane::context {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    // After a last word that reaches the end, start is npos, from which the search finds nothing,
    // so the loop ends.
    while ((start = text.find_first_not_of(" \t\r\n\f", start)) != text.npos) {
        auto end = text.find_first_of(" \t\r\n\f", start);
        words.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
        start = end;
    }
    return words;
}

std::vector<Directive> parse_policy(std::string_view policy)
{
    std::vector<Directive> directives;
    std::size_t start = 0;
    // "<=" admits the empty piece after a trailing ";": in "img-src *;" start becomes 10, the
    // size, which substr still accepts.
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        auto words = split_blanks(policy.substr(start, end == policy.npos ? policy.npos : end - start));
        // Blank pieces, as between ";;", are dropped, so front() always has a word to name the
        // directive.
        if (!words.empty())
            directives.push_back({words.front(), {words.begin() + 1, words.end()}});
        if (end == policy.npos)
            break;
        start = end + 1;
    }
    return directives;
}

// Replaces each placeholder in `page` by a fresh number, returning the numbers in order.
std::vector<std::uint64_t> replace_nonces(std::string& page, std::string_view placeholder,
                                          const std::function<std::uint64_t()>& next_nonce)
{
    std::vector<std::uint64_t> nonces;
    for (auto at = page.find(placeholder); at != page.npos; at = page.find(placeholder, at)) {
        nonces.push_back(next_nonce());
        auto text = std::to_string(nonces.back());
        page.replace(at, placeholder.size(), text);
        // Skips the inserted digits, so the scan goes on with the rest of the page.
        at += text.size();
    }
    return nonces;
}

void extend(std::vector<Directive>& directives, std::string_view name, std::string_view placeholder, HashKind kind,
            std::span<const CspSourceHash> hashes, std::string& page, const std::function<std::uint64_t()>& next_nonce)
{
    // Only the first directive of that name is extended; without one, the placeholders stay in the
    // page.
    auto directive = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (directive == directives.end())
        return;
    auto nonces = replace_nonces(page, placeholder, next_nonce);
    std::vector<std::string> hash_sources;
    for (const auto& hash : hashes)
        if (hash.kind == kind)
            hash_sources.push_back(hash.source);
    // With nothing to add, the directive stays as configured, without an added 'self'.
    if (nonces.empty() && hash_sources.empty())
        return;
    auto& sources = directive->sources;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.emplace_back("'self'");
    for (auto nonce : nonces)
        sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    sources.insert(sources.end(), hash_sources.begin(), hash_sources.end());
}

std::uint64_t random_nonce()
{
    // The system's random source each time: a nonce must not be predictable from earlier ones.
    std::random_device device;
    // Two 32-bit draws fill the high and low halves.
    return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace

std::string build_content_security_policy(std::string_view policy, std::span<const CspSourceHash> hashes,
                                          std::string& page, const std::function<std::uint64_t()>& next_nonce)
{
    // Binding to a const reference keeps the chosen function alive until this call ends, even when
    // it is a temporary.
    const std::function<std::uint64_t()>& nonce = next_nonce ? next_nonce : std::function<std::uint64_t()>(random_nonce);
    auto directives = parse_policy(policy);
    extend(directives, "script-src", script_nonce_placeholder, HashKind::Script, hashes, page, nonce);
    extend(directives, "style-src", style_nonce_placeholder, HashKind::Style, hashes, page, nonce);
    std::string header;
    for (const auto& directive : directives) {
        header += directive.name;
        for (const auto& source : directive.sources)
            header.append(" ").append(source);
        header += "; ";
    }
    return header;
}

}  // namespace orvane::context
