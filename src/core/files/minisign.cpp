/*
 * Reads a Minisign public key and checks a signature file against a message held in memory. One
 * strict base64 decoder fills fixed-size arrays; the key and the message signature both start with
 * two algorithm bytes and eight key id bytes. Verification checks the format, then the key id,
 * then the message signature, then the signature over the trusted comment, and gives that comment
 * back only when all of them pass. The version test is plain text matching, meant for a comment
 * that has already been verified.
 */
#include "core/files/minisign.h"

#include "core/text/text_lines.h"

#include <sodium.h>

#include <algorithm>

#include <string>
#include <vector>

namespace orvane {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The result points into the caller's buffer, so it must not outlive it.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Decodes standard base64 that must give exactly `size` bytes.
bool decode_exact(std::string_view text, std::uint8_t* out, std::size_t size)
{
    std::size_t decoded = 0;
    const char* end = nullptr;
    // Text that decodes to more than `size` bytes fails here, as the output has no room for it.
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Given an end pointer, libsodium may succeed after stopping at a foreign character, so the
    // end is compared as well; the size check catches input that is too short.
    return decoded == size && end == text.data() + text.size();
}

// sodium_init answers 1 when the library is already set up, so repeated calls still count as
// ready.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    std::string_view encoded;
    for (auto line : split_lines(trim(text), FinalReturn::Dropped)) {
        line = trim(line);
        if (line.empty() || line.starts_with(untrusted_prefix))
            continue;
        // The first line that is neither blank nor a comment is taken as the key; what follows it
        // is not looked at.
        encoded = line;
        break;
    }
    // 42 bytes: 2 of algorithm, 8 of key id, 32 of key.
    std::array<std::uint8_t, 42> raw{};
    if (encoded.empty() || !decode_exact(encoded, raw.data(), raw.size()) || raw[0] != 'E' || raw[1] != 'd')
        return fail("公钥格式无效");
    MinisignPublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                    std::string_view signature_file)
{
    if (!sodium_ready())
        return fail("签名校验失败", "sodium_init");
    // Lines after the fourth are ignored.
    const auto lines = split_lines(signature_file, FinalReturn::Dropped);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail("签名格式无效", "expected four lines");
    // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature. The comment's signature below is a
    // bare 64 bytes without such a head.
    std::array<std::uint8_t, 74> signature{};
    std::array<std::uint8_t, 64> comment_signature{};
    if (!decode_exact(trim(lines[1]), signature.data(), signature.size()) ||
        !decode_exact(trim(lines[3]), comment_signature.data(), comment_signature.size()))
        return fail("签名格式无效", "base64");
    const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
    if (!prehashed && !(signature[0] == 'E' && signature[1] == 'd'))
        return fail("签名格式无效", "unknown algorithm");
    // A matching id proves nothing by itself; it gives a clearer error when another key signed.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature.begin() + 2))
        return fail("签名不是由此公钥生成", "key id");

    const std::uint8_t* ed25519 = signature.data() + 10;
    int verified;
    if (prehashed) {
        // The digest length is an input to BLAKE2b, so a shorter buffer would give a different
        // hash, not a prefix of this one.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(ed25519, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(ed25519, reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), key.key.data());
    }
    if (verified != 0)
        return fail("签名校验失败", "signature");

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    const auto comment = lines[2].substr(trusted_prefix.size());
    // The signature is raw binary and may hold zero bytes, hence the explicit length.
    std::string signed_comment(reinterpret_cast<const char*>(ed25519), 64);
    signed_comment.append(comment);
    if (crypto_sign_verify_detached(comment_signature.data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail("签名校验失败", "trusted comment");
    return std::string(comment);
}

// Goes on to later occurrences after a rejected one: for 1.2.3 in "11.2.3 1.2.3" the match at 1
// follows a digit and is skipped, and the one at 7 is accepted.
bool trusted_comment_names_version(std::string_view comment, std::string_view version)
{
    // An empty text is found at every position and would match almost any comment.
    if (version.empty())
        return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto alnum = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (auto at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
        const auto end = at + version.size();
        const char before = at > 0 ? comment[at - 1] : ' ';
        const char after = end < comment.size() ? comment[end] : ' ';
        const char next = end + 1 < comment.size() ? comment[end + 1] : ' ';
        if (digit(before) || before == '.')
            continue;
        // A following digit, ".4", a pre-release "-rc" or build "+5" makes it another version.
        if (digit(after) || (after == '.' && digit(next)) || (after == '-' && alnum(next)) || after == '+')
            continue;
        return true;
    }
    return false;
}

}  // namespace orvane
