// Provider API keys are stored scrambled: "enc:" and the hex of the key's UTF-8 bytes XORed with a
// 32-byte machine key (SHA-256 of computer name, user name, a label and the name's length). The
// stored value reads back only for the same computer and user. This hides keys from a casual look
// at the file; it is not encryption against someone who can run code as the user.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::db {

// The setting that holds the label; without a row the default label applies, so values stored
// before the setting existed keep reading back.
inline constexpr const char* scramble_label_setting = "api_key_scramble_label";
inline constexpr std::string_view default_scramble_label = "orvane-keys";

inline constexpr std::string_view scrambled_prefix = "enc:";

// SHA-256 of: the computer name (COMPUTERNAME, else HOSTNAME, else the kernel's host name, else
// "unknown"), the user name (USERNAME, else USER, else the account's name, else "unknown"),
// `label`, and the computer name's length in UTF-8 bytes in decimal. Any thread.
std::array<std::uint8_t, 32> derive_machine_key(std::string_view label);

// The empty text and a text already starting with "enc:" come back unchanged; any other text comes
// back scrambled. Never fails.
std::string encrypt_api_key(std::string_view plain, std::string_view label = default_scramble_label);

// Unscrambles "enc:" + an even number of hex digits (either case) when the result is valid UTF-8;
// every other text, and a value that does not unscramble to UTF-8, comes back unchanged.
std::string decrypt_api_key(std::string_view stored, std::string_view label = default_scramble_label);

// The key a caller may hand to a provider: none for an absent or empty key, and none for a value
// still in stored form, which did not unscramble (the database came from another computer or user).
std::optional<std::string> usable_api_key(const std::optional<std::string>& handed_out);

}  // namespace orvane::db
