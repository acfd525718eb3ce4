#include "db/tools/api_key_scramble.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <pwd.h>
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
    if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name && is_utf8(account->pw_name))
        return account->pw_name;
    return "unknown";
}

std::string key_text(std::string_view label)
{
    const std::string computer = computer_name();
    return computer + user_name() + std::string(label) + std::to_string(computer.size());
}

std::string scramble(std::string_view bytes, const std::array<std::uint8_t, 32>& key)
{
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ key[i % key.size()]);
    return out;
}

std::array<std::uint8_t, 32> storing_key(const ScrambleKeys& keys)
{
    return keys.secret ? derive_install_key(keys.label, *keys.secret) : derive_machine_key(keys.label);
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
        bytes += static_cast<char>((high << 4) | low);
    }
    return bytes;
}

std::optional<std::string> unscrambled(std::string_view bytes, const std::array<std::uint8_t, 32>& key)
{
    std::string plain = scramble(bytes, key);
    if (!is_utf8(plain))
        return std::nullopt;
    return plain;
}

}  // namespace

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
    if (plain.empty() || plain.starts_with(scrambled_prefix))
        return std::string(plain);
    const std::string scrambled = scramble(plain, storing_key(keys));
    std::string out(scrambled_prefix);
    append_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(scrambled.data()), scrambled.size()));
    return out;
}

std::string decrypt_api_key(std::string_view stored, const ScrambleKeys& keys)
{
    const auto bytes = scrambled_bytes(stored);
    if (!bytes || keys.secret_lost)
        return std::string(stored);
    if (auto plain = unscrambled(*bytes, storing_key(keys)))
        return std::move(*plain);
    return std::string(stored);
}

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
