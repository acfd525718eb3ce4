/*
 * Turns kernel randomness into URL-safe text and compares such secrets without stopping at the
 * first difference.
 */
#include "shell/bridge/random_token.h"

#include "core/system_random.h"

#include <cstdint>
#include <vector>

namespace orvane::shell {

std::string random_url_safe_token(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    // Without the kernel's randomness there is no safe key to hand out: this throws.
    fill_system_random(raw);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : raw) {
        bits = (bits << 8) | byte;
        count += 8;
        // At most 4 bits wait from earlier bytes, so at most 12 are pending here; older ones
        // shifted up are masked off.
        while (count >= 6) {
            count -= 6;
            text += alphabet[(bits >> count) & 0x3F];
        }
    }
    // Pads the rest with zero bits: 32 bytes give 42 characters and 4 bits over, which make the
    // 43rd.
    if (count > 0)
        text += alphabet[(bits << (6 - count)) & 0x3F];
    return text;
}

bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace orvane::shell
