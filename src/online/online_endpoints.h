// Where the maker's web service lives and which key signs the program's packages. The one base
// address serves the download page, the packages and their checksum and signature files, the
// announcement, the login and the usage report. Each value is a setting with a compiled-in default;
// the environment override wins over both, so tests point the requests at loopback stand-ins.
#pragma once
#include "db/forward.h"
#include <string>
#include <string_view>

namespace orvane::online {

inline constexpr const char* site_url_setting = "online_service_url";
inline constexpr const char* site_url_variable = "ORVANE_SITE_URL";
inline constexpr const char* update_key_setting = "update_public_key";
inline constexpr const char* update_key_variable = "ORVANE_UPDATE_PUBKEY";
inline constexpr std::string_view default_site_url = "https://www.tarnwell.com";
inline constexpr const char* user_agent = "Orvane/1.0";

struct SiteAddress {
    std::string base;               // scheme and host, without a trailing "/"
    bool from_environment = false;  // ORVANE_SITE_URL replaced the setting
};

// ORVANE_SITE_URL when set and not empty, else the setting `online_service_url` when it has a
// non-empty row, else the built-in address. A setting that cannot be read counts as missing. Any
// thread.
SiteAddress site_address(const db::Database& database);

// The text of the minisign public key the program's packages are checked against:
// ORVANE_UPDATE_PUBKEY, else the setting `update_public_key`, else the key compiled into the
// program. Either form of a key (the ".pub" file's text or its key line) is accepted by the
// verifier; the compiled-in one is the Base64 of the ".pub" file and is decoded here. Any thread.
std::string update_public_key(const db::Database& database);

// Whether `url` may be fetched for the program's own update: https, or plain http to 127.0.0.1
// when the base address came from the environment (the tests' loopback stand-in).
bool allowed_update_address(std::string_view url, const SiteAddress& site);

}  // namespace orvane::online
