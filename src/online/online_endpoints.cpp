/*
 * Decides which site address and which update key are in force, and which addresses an update may
 * come from. Site and key are looked up alike: an environment variable first, then the stored
 * setting, then the built-in value, with an empty one passed over. The site also records whether
 * it came from the environment, which allowed_update_address needs later.
 */
#include "online/online_endpoints.h"

#include "db/store/settings.h"

#include <sodium.h>

#include <cstdlib>

namespace orvane::online {

namespace {

std::string without_trailing_slashes(std::string text)
{
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

// A failed read and a missing setting both give an empty string, so the callers go on to their
// built-in value.
std::string setting_or_empty(const db::Database& database, std::string_view key)
{
    auto stored = db::read_setting(database, key);
    return stored && *stored ? **stored : std::string();
}

// The compiled-in key is the Base64 of a whole ".pub" file, as the build setting holds it.
std::string decoded_builtin_key()
{
    const std::string_view encoded = ORVANE_UPDATE_PUBKEY;
    // Base64 turns four characters into at most three bytes, so the encoded length is room enough;
    // the resize below cuts the rest.
    std::string decoded(encoded.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.data(),
                          encoded.size(), "\n\r ", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::string(encoded);  // handed on as it is: the verifier then refuses it
    decoded.resize(length);
    return decoded;
}

}  // namespace

SiteAddress site_address(const db::Database& database)
{
    if (const char* value = std::getenv(site_url_variable); value && *value)
        return {without_trailing_slashes(value), true};
    if (auto stored = setting_or_empty(database, site_url_setting); !stored.empty())
        return {without_trailing_slashes(std::move(stored)), false};
    return {std::string(default_site_url), false};
}

std::string update_public_key(const db::Database& database)
{
    if (const char* value = std::getenv(update_key_variable); value && *value)
        return value;
    if (auto stored = setting_or_empty(database, update_key_setting); !stored.empty())
        return stored;
    return decoded_builtin_key();
}

bool allowed_update_address(std::string_view url, const SiteAddress& site)
{
    // The prefix alone is 8 characters long, so at least one more must follow it.
    if (url.starts_with("https://") && url.size() > 8)
        return true;
    return site.from_environment && url.starts_with("http://127.0.0.1:");
}

}  // namespace orvane::online
