/*
 * Judges an address by its parsed bytes, not its spelling: IPv4 is tried first, then IPv6, and an
 * IPv4 address embedded in an IPv6 one goes through the same IPv4 rule.
 */
#include "harness/web/internal_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace orvane::harness {

namespace {

bool is_internal_ipv4(std::uint8_t a, std::uint8_t b)
{
    // The first two octets decide, since none of these ranges is narrower than /16; 172.16/12, for
    // example, spans second octets 16 to 31.
    return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace

bool is_internal_address(std::string_view address)
{
    const std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return is_internal_ipv4(bytes[0], bytes[1]);
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return true;
    const auto zero_until = [&](std::size_t end) {
        for (std::size_t i = 0; i < end; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };
    if (zero_until(15) && bytes[15] <= 1)
        return true;  // :: and ::1
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80)
        return true;  // fe80::/10, link-local
    if ((bytes[0] & 0xfe) == 0xfc)
        return true;  // fc00::/7, unique-local
    const bool mapped = zero_until(10) && bytes[10] == 0xff && bytes[11] == 0xff;
    if (mapped || zero_until(12))
        return is_internal_ipv4(bytes[12], bytes[13]);
    return false;
}

}  // namespace orvane::harness
