// How a stored embedding holds its values: 32-bit IEEE floats, 4 little-endian bytes each, on every
// machine.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvane::db {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

inline float read_float_le(const std::byte* bytes)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = std::byteswap(bits);
    return std::bit_cast<float>(bits);
}

inline void write_float_le(float value, std::byte* bytes)
{
    auto bits = std::bit_cast<std::uint32_t>(value);
    if constexpr (std::endian::native == std::endian::big)
        bits = std::byteswap(bits);
    std::memcpy(bytes, &bits, 4);
}

}  // namespace orvane::db
