#include "db/tools/api_key_scramble.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <cstdlib>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvane::db {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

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

std::string scramble(std::string_view bytes, std::string_view label)
{
    const auto key = derive_machine_key(label);
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ key[i % key.size()]);
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> derive_machine_key(std::string_view label)
{
    const std::string computer = computer_name();
    const std::string text = computer + user_name() + std::string(label) + std::to_string(computer.size());
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

std::string encrypt_api_key(std::string_view plain, std::string_view label)
{
    if (plain.empty() || plain.starts_with(scrambled_prefix))
        return std::string(plain);
    const std::string scrambled = scramble(plain, label);
    std::string out(scrambled_prefix);
    out.reserve(scrambled_prefix.size() + 2 * scrambled.size());
    for (const char byte : scrambled) {
        out += hex_digits[static_cast<std::uint8_t>(byte) >> 4];
        out += hex_digits[static_cast<std::uint8_t>(byte) & 0x0F];
    }
    return out;
}

std::string decrypt_api_key(std::string_view stored, std::string_view label)
{
    if (!stored.starts_with(scrambled_prefix))
        return std::string(stored);
    const std::string_view digits = stored.substr(scrambled_prefix.size());
    if (digits.size() % 2 != 0)
        return std::string(stored);
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit_value(digits[i]);
        const int low = hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::string(stored);
        bytes += static_cast<char>((high << 4) | low);
    }
    std::string plain = scramble(bytes, label);
    if (!is_utf8(plain))
        return std::string(stored);
    return plain;
}

std::optional<std::string> usable_api_key(const std::optional<std::string>& handed_out)
{
    if (!handed_out || handed_out->empty() || handed_out->starts_with(scrambled_prefix))
        return std::nullopt;
    return handed_out;
}

}  // namespace orvane::db
