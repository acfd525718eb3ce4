// Builds the Content-Security-Policy header of an HTML page from the configured policy, the page's
// script and style hashes, and the nonce placeholders in the page.
#pragma once
#include <functional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::context {

enum class HashKind { Script, Style };

// A hash source exactly as it goes into the policy: "'sha256-…='".
struct CspSourceHash {
    HashKind kind = HashKind::Script;
    std::string source;
    bool operator==(const CspSourceHash&) const = default;
};

// The texts a page writes where the shell is to put a fresh nonce (e.g. <script nonce="…">).
inline constexpr std::string_view script_nonce_placeholder = "__ORVANE_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__ORVANE_STYLE_NONCE__";

// Rewrites `page` (each nonce placeholder becomes a fresh random number in decimal) and returns the
// header. "script-src" (and "style-src" likewise), when the policy has it and the page has
// placeholders or hashes of that kind, gets after its own sources "'self'" if missing, one
// "'nonce-N'" per replaced placeholder, then the hashes. Every directive is written as its name and
// sources joined by blanks and followed by "; ". `next_nonce` gives the numbers (random by default).
std::string build_content_security_policy(std::string_view policy, std::span<const CspSourceHash> hashes,
                                          std::string& page,
                                          const std::function<std::uint64_t()>& next_nonce = {});

}  // namespace orvane::context
