// FNV-1a, 64 bits: a cheap, stable hash of bytes for names and checks that no adversary picks
// (not for secrets or integrity against tampering).
#pragma once
#include <cstdint>
#include <string_view>

namespace orvane {

constexpr std::uint64_t fnv1a_64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hash;
}

}  // namespace orvane
