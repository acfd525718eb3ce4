// The update check: which version of the program the maker's download page offers, and where its
// Linux package lies. Nothing is compared with the running program; the page does that.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::online {

struct LatestVersion {
    std::string version;       // without a leading "v"; empty when the page names none
    std::string download_url;  // empty when the page names no package and no version
};
void to_json(json& out, const LatestVersion& latest);  // keys in alphabetical order

// The download page's address under `base` (scheme and host).
std::string download_page_url(std::string_view base);

// Picks the version and the package link out of the page text. The version is the first match of
// the product name with separators and a version (two or three numbers), else the first "vN.N.N";
// the link is the first absolute ".deb" link, else the first relative "wp-content/downloads/…deb"
// link under `base`, else the package name built from the version. Version and link are found
// independently. Pure; any thread.
LatestVersion find_latest_version(std::string_view page, std::string_view base);

// GETs the download page (whatever its status: an error page is scanned like the real one) and
// reads it, remembering the version offered with the link for the download. Fails with the HTTP
// client's text. Blocking: call it from a task.
Result<LatestVersion> check_latest_version(const std::string& base);

// The version that a check in this run last offered with `download_url` (the page's own word for
// what the package there is), so that the download can hold the package to it. Any thread.
std::optional<std::string> offered_version(std::string_view download_url);

// -1, 0 or 1 as `a` is older, the same or newer than `b`: dotted decimal numbers, a leading "v"
// allowed, missing parts 0 (0.3 == 0.3.0); nothing when either is anything else. Pure.
std::optional<int> compare_dotted_versions(std::string_view a, std::string_view b);

}  // namespace orvane::online
