/*
 * Turns secrets into the text kept in the database and back. encrypt_api_key picks a key, seals
 * the plain text with it and writes the bytes as hex after the prefix; read_stored_key undoes the
 * hex, tries the install key, then the machine key, and last the older XOR pad. Both keys are
 * digests of one text built from computer name, user name and label, so they must be derived alike
 * when storing and when reading. The label, secret and pad form arrive in ScrambleKeys; nothing
 * here queries the database.
 */
#include "db/tools/api_key_scramble.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvane::db {

namespace {

// HMAC-SHA-256 of `text` keyed by the install's secret.
std::array<std::uint8_t, 32> keyed_digest(const InstallSecret& secret, std::string_view text)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest.data(), &length);
    return digest;
}

// A variable set to the empty text counts as set, so the callers take it and try no further
// fallback.
std::optional<std::string> environment_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_utf8(value))
        return std::nullopt;
    return std::string(value);
}

// Windows always sets COMPUTERNAME; here the kernel's host name stands in when neither variable
// is exported, so the key does not depend on how the program was started.
std::string computer_name()
{
    if (auto name = environment_text("COMPUTERNAME"))
        return *name;
    if (auto name = environment_text("HOSTNAME"))
        return *name;
    struct utsname system {};
    if (::uname(&system) == 0 && system.nodename[0] != '\0' && is_utf8(system.nodename))
        return system.nodename;
    return "unknown";
}

std::string user_name()
{
    if (auto name = environment_text("USERNAME"))
        return *name;
    if (auto name = environment_text("USER"))
        return *name;
    // The account record lives in storage owned by the C library; returning a std::string copies
    // the name out before another lookup can overwrite it.
    if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name && is_utf8(account->pw_name))
        return account->pw_name;
    return "unknown";
}

// Computer "pc", user "ann" and label "x" give "pcannx2", the last digit being the computer name's
// length in bytes. Any change to this order or content changes both derived keys, and values
// already stored stop reading back.
std::string key_text(std::string_view label)
{
    const std::string computer = computer_name();
    return computer + user_name() + std::string(label) + std::to_string(computer.size());
}

// The older form: every byte XORed with the pad byte of its position modulo 32.
std::string scramble(std::string_view bytes, const std::array<std::uint8_t, 32>& key)
{
    // XOR undoes itself, so the same call scrambles and unscrambles; byte 32 meets key[0] again.
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ key[i % key.size()]);
    return out;
}

// The sealed form's bytes: a version byte, the nonce, then the key's bytes encrypted with the tag
// after them.
constexpr std::uint8_t sealed_version = 0x02;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 1 + 24 + 16 = 41 bytes: a 10-byte key seals to 51 bytes, stored as the prefix and 102 hex
// digits.
constexpr std::size_t sealed_overhead = 1 + nonce_size + tag_size;

// libsodium's set-up: thread-safe, once per process.
void sodium_ready()
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

// Used for storing and by is_sealed_key, so both agree on which key is current.
std::array<std::uint8_t, 32> sealing_key(const ScrambleKeys& keys)
{
    return keys.secret ? derive_install_key(keys.label, *keys.secret) : derive_machine_key(keys.label);
}

std::string seal(std::string_view plain, const std::array<std::uint8_t, 32>& key)
{
    sodium_ready();
    std::string out(sealed_overhead + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = sealed_version;
    // A fresh nonce for each call: sealing the same text twice gives different results, so stored
    // values cannot be compared to find equal keys.
    randombytes_buf(bytes + 1, nonce_size);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + 1 + nonce_size, &written,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                               nullptr, 0, nullptr, bytes + 1, key.data());
    return out;
}

std::optional<std::string> open_sealed(std::string_view sealed, const std::array<std::uint8_t, 32>& key)
{
    // The length test comes first: it keeps sealed[0] in range and the subtraction below from
    // wrapping. Exactly 41 bytes is accepted and can open to an empty text.
    if (sealed.size() < sealed_overhead || static_cast<std::uint8_t>(sealed[0]) != sealed_version)
        return std::nullopt;
    sodium_ready();
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - sealed_overhead, '\0');
    unsigned long long length = 0;
    // The length passed includes the tag: 51 sealed bytes give 26, ten of text and sixteen of tag.
    // A wrong key or altered bytes fail the tag check and give none.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
                                                   bytes + 1 + nonce_size, sealed.size() - 1 - nonce_size, nullptr, 0,
                                                   bytes + 1, key.data()) != 0)
        return std::nullopt;
    return plain;
}

// The sealed value opened with the install key, else the machine key (a value stored while the
// install had no secret).
std::optional<std::string> open_with_either(std::string_view sealed, const ScrambleKeys& keys)
{
    if (keys.secret)
        if (auto plain = open_sealed(sealed, derive_install_key(keys.label, *keys.secret)))
            return plain;
    return open_sealed(sealed, derive_machine_key(keys.label));
}

// The bytes of "enc:" + an even number of hex digits; none for any other text.
std::optional<std::string> scrambled_bytes(std::string_view stored)
{
    if (!stored.starts_with(scrambled_prefix))
        return std::nullopt;
    const std::string_view digits = stored.substr(scrambled_prefix.size());
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit_value(digits[i]);
        const int low = hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "4f" gives 4 and 15, joined to 0x4f. The prefix with no digits yields empty bytes, not
        // none.
        bytes += static_cast<char>((high << 4) | low);
    }
    return bytes;
}

std::optional<std::string> unpadded(std::string_view bytes, const ScrambleKeys& keys)
{
    std::array<std::uint8_t, 32> key{};
    switch (keys.pad) {
    case PadForm::MachineKey: key = derive_machine_key(keys.label); break;
    case PadForm::InstallKey:
        if (!keys.secret)
            return std::nullopt;
        key = derive_install_key(keys.label, *keys.secret);
        break;
    case PadForm::Unknown: return std::nullopt;
    }
    std::string plain = scramble(bytes, key);
    // The pad carries no tag, so a wrong key shows only when the result is not valid UTF-8.
    if (!is_utf8(plain))
        return std::nullopt;
    return plain;
}

}  // namespace

// Needs no install secret, so it still gives a key when that cannot be read.
std::array<std::uint8_t, 32> derive_machine_key(std::string_view label)
{
    const std::string text = key_text(label);
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

std::array<std::uint8_t, 32> derive_install_key(std::string_view label, const InstallSecret& secret)
{
    return keyed_digest(secret, key_text(label));
}

std::string encrypt_api_key(std::string_view plain, const ScrambleKeys& keys)
{
    // Passing a sealed value again leaves it unchanged, which prevents double sealing; the empty
    // text stays empty and so still means no key.
    if (plain.empty() || plain.starts_with(scrambled_prefix))
        return std::string(plain);
    const std::string sealed = seal(plain, sealing_key(keys));
    std::string out(scrambled_prefix);
    append_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
    return out;
}

// Text without the prefix is taken as plain and returned as is. The sealed form must be tried
// before the pad, which has no check of its own and could turn sealed bytes into a wrong text.
std::optional<std::string> read_stored_key(std::string_view stored, const ScrambleKeys& keys)
{
    if (!stored.starts_with(scrambled_prefix))
        return std::string(stored);
    const auto bytes = scrambled_bytes(stored);
    if (!bytes)
        return std::nullopt;
    // A pad-form value passes the sealed form's check only by a 128-bit tag matching by chance.
    if (auto plain = open_with_either(*bytes, keys))
        return plain;
    return unpadded(*bytes, keys);
}

// On failure the stored text itself comes back, still with its prefix; usable_api_key recognises
// that and answers none.
std::string decrypt_api_key(std::string_view stored, const ScrambleKeys& keys)
{
    return read_stored_key(stored, keys).value_or(std::string(stored));
}

// Tries only the key that storing would use now. Once a secret exists, a value sealed with the
// machine key therefore answers false, and settle_stored_key_form seals it again.
bool is_sealed_key(std::string_view stored, const ScrambleKeys& keys)
{
    const auto bytes = scrambled_bytes(stored);
    return bytes && open_sealed(*bytes, sealing_key(keys)).has_value();
}

// Sixteen digest bytes become 32 hex digits, which identify the secret without storing it. The
// fixed text must not change: recorded checks would no longer match, and scramble_keys would
// report the pad form as Unknown.
std::string secret_check(const InstallSecret& secret)
{
    const auto digest = keyed_digest(secret, "orvane install secret check");
    std::string out;
    append_hex(out, std::span(digest).first(16));
    return out;
}

std::optional<std::string> usable_api_key(const std::optional<std::string>& handed_out)
{
    if (!handed_out || handed_out->empty() || handed_out->starts_with(scrambled_prefix))
        return std::nullopt;
    return handed_out;
}

}  // namespace orvane::db
