/*
 * Checks package texts byte by byte and splits them into a name and an optional version.
 * parse_npm_package_spec cuts the text at the version's "@" and hands each half to its own
 * checker, so a caller gets a spec only when both halves passed. The functions work on the given
 * text alone: they share no state and don't ask a registry whether the package exists.
 */
#include "tools/npm/npm_package_name.h"

#include <fmt/format.h>

namespace orvane::tools {

namespace {

constexpr std::size_t max_version_spec = 64;

// Compares ASCII ranges directly, since std::isalnum depends on the locale and is undefined for
// negative char values; the bytes of a multi-byte UTF-8 character fail here.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One part of a name: the scope without "@", or the name after the scope.
bool is_name_part(std::string_view part)
{
    if (part.empty() || part.front() == '.' || part.front() == '_' || part.front() == '-')
        return false;
    for (char c : part)
        if (!is_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~')
            return false;
    return true;
}

}  // namespace

bool is_npm_package_name(std::string_view name)
{
    if (name.empty() || name.size() > max_npm_package_name)
        return false;
    if (name.front() != '@')
        return is_name_part(name);
    const auto slash = name.find('/');
    if (slash == std::string_view::npos)
        return false;
    // Only the first "/" splits, so "@a/b/c" leaves "b/c", refused for its slash; "@/b" is refused
    // for its empty scope.
    return is_name_part(name.substr(1, slash - 1)) && is_name_part(name.substr(slash + 1));
}

bool is_npm_version_spec(std::string_view spec)
{
    if (spec.empty() || spec.size() > max_version_spec)
        return false;
    const char first = spec.front();
    if (!is_alnum(first) && std::string_view("^~<>=*").find(first) == std::string_view::npos)
        return false;
    for (char c : spec)
        if (!is_alnum(c) && std::string_view(" .+-_~^*<>=|").find(c) == std::string_view::npos)
            return false;
    return true;
}

Result<NpmPackageSpec> parse_npm_package_spec(std::string_view text)
{
    const auto refuse = [&] {
        return fail(fmt::format("npm 包名无效: {}（须是 npm 仓库中的包名，可带 @scope/ 前缀和 @版本或标签，"
                                "包名最长 {} 个字符）",
                                text, max_npm_package_name));
    };
    // The version starts at the first "@" after the scope's own.
    const auto at = text.find('@', text.starts_with('@') ? 1 : 0);
    NpmPackageSpec spec{std::string(text.substr(0, at)), {}};
    if (at != std::string_view::npos) {
        spec.version = std::string(text.substr(at + 1));
        // "name@" gives an empty version and is refused here, so an empty version in the result
        // means that no "@" followed the name.
        if (!is_npm_version_spec(spec.version))
            return refuse();
    }
    if (!is_npm_package_name(spec.name))
        return refuse();
    return spec;
}

std::string flat_npm_package_name(std::string_view name)
{
    if (!name.starts_with('@'))
        return std::string(name);
    std::string flat(name.substr(1));
    // Replaces one "/", all that a name accepted by is_npm_package_name can hold.
    if (const auto slash = flat.find('/'); slash != std::string::npos)
        flat.replace(slash, 1, "__");
    return flat;
}

}  // namespace orvane::tools
