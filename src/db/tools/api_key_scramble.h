// Provider API keys (and secret settings) are stored scrambled: "enc:" and the hex of the key's
// UTF-8 bytes XORed with a 32-byte key made from the computer name, the user name, a label and the
// install's own secret (a file beside the database, never in it), so the stored value reads back
// only in the same install. Values scrambled before the secret existed (the machine key: the same
// text without the secret) still read back. This hides keys from a copy of the database; it is not
// encryption against someone who can run code as the user.
#pragma once
#include "db/tools/install_secret.h"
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

// What stored values are scrambled with: the label, and the install's secret when it could be read
// or made (without it, values are scrambled with the machine key alone, as before it existed).
struct ScrambleKeys {
    std::string label = std::string(default_scramble_label);
    std::optional<InstallSecret> secret;
};

// SHA-256 of the key text: the computer name (COMPUTERNAME, else HOSTNAME, else the kernel's host
// name, else "unknown"), the user name (USERNAME, else USER, else the account's name, else
// "unknown"), `label`, and the computer name's length in UTF-8 bytes in decimal. The key of values
// stored without an install secret. Any thread.
std::array<std::uint8_t, 32> derive_machine_key(std::string_view label);

// HMAC-SHA-256 of the same key text keyed with the install's secret. Any thread.
std::array<std::uint8_t, 32> derive_install_key(std::string_view label, const InstallSecret& secret);

// The empty text and a text already starting with "enc:" come back unchanged; any other text comes
// back scrambled with the install key (the machine key when `keys` has no secret). Never fails.
std::string encrypt_api_key(std::string_view plain, const ScrambleKeys& keys);

// Unscrambles "enc:" + an even number of hex digits (either case) with the install key, else with
// the machine key (a value stored before the secret existed), taking the first result that is
// valid UTF-8; every other text, and a value that reads back with neither (another install's, or
// another computer's), comes back unchanged.
std::string decrypt_api_key(std::string_view stored, const ScrambleKeys& keys);

// Whether `stored` reads back with the machine key but not with the install key: a value stored
// before the secret existed, to be stored again scrambled the new way. False without a secret.
bool scrambled_without_secret(std::string_view stored, const ScrambleKeys& keys);

// The key a caller may hand to a provider: none for an absent or empty key, and none for a value
// still in stored form, which did not unscramble (the database came from another computer or user).
std::optional<std::string> usable_api_key(const std::optional<std::string>& handed_out);

}  // namespace orvane::db
