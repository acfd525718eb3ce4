// Provider API keys (and secret settings) are stored scrambled: "enc:" and the hex of the key
// sealed with XChaCha20-Poly1305 under a key made from the computer name, the user name, a label
// and the install's own secret (a file beside the database, never in it), each value with a random
// nonce of its own, so the stored value reads back only in the same install and one known value
// tells nothing of another. Older values were the key's bytes XORed with a repeating 32-byte pad;
// the database records which secret those are in (a setting holding a check value of the secret),
// the opening stores them again sealed, and a value that does not read back (another install's, or
// of a secret file that is lost) reads as no key at all and stays stored until a new one is entered.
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

// The setting that marks the values of the older pad form as scrambled with the install's secret:
// it holds secret_check of that secret. Without a row they are in the machine key's form.
inline constexpr const char* scramble_secret_setting = "api_key_scramble_secret_check";

inline constexpr std::string_view scrambled_prefix = "enc:";

// The key the values of the older, repeating-pad form were scrambled with.
enum class PadForm {
    MachineKey,  // stored before the install had a secret
    InstallKey,  // stored with this install's secret
    Unknown,     // recorded as of a secret this install does not have: none reads back
};

// What stored values are read and stored with.
struct ScrambleKeys {
    std::string label = std::string(default_scramble_label);
    // This install's secret when it can be read; sealed values are stored with it (the machine key
    // when there is none).
    std::optional<InstallSecret> secret;
    PadForm pad = PadForm::MachineKey;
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
// back sealed with the install key (the machine key when `keys` has no secret) and a fresh nonce,
// so the same key stored twice gives two texts. Never fails; what is stored goes through
// seal_for_storing, which refuses where the install has no secret.
std::string encrypt_api_key(std::string_view plain, const ScrambleKeys& keys);

// The plain key of a stored value: a text without "enc:" as it is, a sealed value that opens under
// the install or the machine key, or a pad-form value ("enc:" + an even number of hex digits,
// either case) that unscrambles under the key `keys.pad` names to valid UTF-8. None for a value in
// stored form that does not read back. Any thread.
std::optional<std::string> read_stored_key(std::string_view stored, const ScrambleKeys& keys);

// read_stored_key, with a value that does not read back coming back unchanged (the configuration
// export keeps such a value as it is, so a backup loses nothing).
std::string decrypt_api_key(std::string_view stored, const ScrambleKeys& keys);

// Whether `stored` is sealed with the key encrypt_api_key stores with now, so the opening need not
// store it again.
bool is_sealed_key(std::string_view stored, const ScrambleKeys& keys);

// The key a caller may hand to a provider: none for an absent or empty key, and none for a value
// still in stored form, which did not unscramble (the database came from another computer or user).
std::optional<std::string> usable_api_key(const std::optional<std::string>& handed_out);

}  // namespace orvane::db
