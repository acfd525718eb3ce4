// The rule for npm registry package names, and for a package text that names one with an optional
// version or tag ("@scope/name@1.2.3", "name@latest"). Text from the page reaches npm only after
// passing it, so a path, a URL, a git address or an option can never be installed in its place.
#pragma once
#include "core/result.h"
#include <string>
#include <string_view>

namespace orvane::tools {

inline constexpr std::size_t max_npm_package_name = 214;

// A registry name: "name" or "@scope/name", at most 214 bytes in all; scope and name each made of
// ASCII letters, digits and "-", ".", "_", "~", not empty and not beginning with ".", "_" or "-".
// Upper-case letters are accepted: older packages on the registry carry them. Any thread.
bool is_npm_package_name(std::string_view name);

// What follows "@" after a name: a version, a range ("^1.2", ">=1 <2", "1.x || 2.x") or a tag
// ("latest", "next"), at most 64 bytes of ASCII letters, digits, blanks and ".+-_~^*<>=|", beginning
// with a letter, a digit or one of "^~<>=*". Never a path, a URL or an option.
bool is_npm_version_spec(std::string_view spec);

struct NpmPackageSpec {
    std::string name;     // the registry name
    std::string version;  // the version, range or tag; empty when none was given
};

// Splits "name", "name@spec", "@scope/name" or "@scope/name@spec" and checks both parts. Refuses
// anything else with "npm 包名无效: {text}（…）", the text as given.
Result<NpmPackageSpec> parse_npm_package_spec(std::string_view text);

// The name as one path component: a scoped "@scope/name" becomes "scope__name", others stay as
// they are. For temporary files and folders named after a package.
std::string flat_npm_package_name(std::string_view name);

}  // namespace orvane::tools
