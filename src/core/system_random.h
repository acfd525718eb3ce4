// Bytes from the kernel's random source, for secrets and identifiers that must not be guessed.
#pragma once
#include <cstdint>
#include <span>

namespace orvane {

// Fills `bytes` from getrandom(2), waiting for the pool to be ready at boot. Throws
// std::runtime_error when the kernel refuses, since no safe value could stand in. Any thread.
void fill_system_random(std::span<unsigned char> bytes);

// 64 random bits from the same source.
std::uint64_t system_random_u64();

}  // namespace orvane
