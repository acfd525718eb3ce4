// Provider API keys (and secret settings) are stored scrambled: "enc:" and the hex of the key's
// UTF-8 bytes XORed with a 32-byte key made from the computer name, the user name, a label and the
// install's own secret (a file beside the database, never in it), so the stored value reads back
// only in the same install. The database records which form its values are in (a setting holding a
// check value of the secret), so a value is read with one key only: values stored before the
// secret existed (the machine key: the same text without the secret) read back until the opening
// stores them again, and values of a secret that is lost read back as none rather than as garbage.
// This hides keys from a copy of the database; it is not encryption against someone who can run
// code as the user.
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

// The setting that marks the stored values as scrambled with the install's secret: it holds
// secret_check of that secret. Without a row they are in the machine key's form.
inline constexpr const char* scramble_secret_setting = "api_key_scramble_secret_check";

inline constexpr std::string_view scrambled_prefix = "enc:";

// What stored values are scrambled with: the label, and the install's secret when the database
// records that its values are in that form and this install's secret is the one recorded.
struct ScrambleKeys {
    std::string label = std::string(default_scramble_label);
    std::optional<InstallSecret> secret;  // none: the machine key
    // The values are recorded as scrambled with a secret this install does not have (its file was
    // lost, replaced or cannot be read): none reads back, and none may be stored.
    bool secret_lost = false;
};

// The text that tells the secret apart without giving it away: the hex of the first 16 bytes of
// HMAC-SHA-256 of a fixed text keyed with the secret. Any thread.
std::string secret_check(const InstallSecret& secret);

// SHA-256 of the key text: the computer name (COMPUTERNAME, else HOSTNAME, else the kernel's host
// name, else "unknown"), the user name (USERNAME, else USER, else the account's name, else
// "unknown"), `label`, and the computer name's length in UTF-8 bytes in decimal. The key of values
// stored without an install secret. Any thread.
std::array<std::uint8_t, 32> derive_machine_key(std::string_view label);

// HMAC-SHA-256 of the same key text keyed with the install's secret. Any thread.
std::array<std::uint8_t, 32> derive_install_key(std::string_view label, const InstallSecret& secret);

// The empty text and a text already starting with "enc:" come back unchanged; any other text comes
// back scrambled with the install key (the machine key when `keys` has no secret). Never fails;
// callers refuse to store with keys whose secret is lost.
std::string encrypt_api_key(std::string_view plain, const ScrambleKeys& keys);

// Unscrambles "enc:" + an even number of hex digits (either case) with the install key (the
// machine key when `keys` has no secret), when the result is valid UTF-8; every other text, a
// value that does not read back (another install's, or another computer's) and every value when
// the secret is lost come back unchanged.
std::string decrypt_api_key(std::string_view stored, const ScrambleKeys& keys);

// The key a caller may hand to a provider: none for an absent or empty key, and none for a value
// still in stored form, which did not unscramble (the database came from another computer or user).
std::optional<std::string> usable_api_key(const std::optional<std::string>& handed_out);

}  // namespace orvane::db
