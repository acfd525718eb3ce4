// Whether a file path lies within the folder scopes of a file-facility call.
#include "context/permissions.h"

#include "platform/paths.h"

#include <fnmatch.h>

namespace orvane::context {

namespace fs = std::filesystem;

namespace {

constexpr int max_link_depth = 40;

// The path with "." and ".." taken out and every symbolic link on it resolved, dangling ones too
// (a write through a dangling link would create its target); none for a relative path, a link loop
// or a link that cannot be read.
std::optional<fs::path> settled(const fs::path& path, int depth = 0)
{
    if (!path.is_absolute() || depth > max_link_depth)
        return std::nullopt;
    const auto relative = path.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    fs::path current = path.root_path();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        auto next = current / part;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(next, error))) {
            auto target = fs::read_symlink(next, error);
            if (error)
                return std::nullopt;
            auto resolved = target.is_absolute() ? target : current / target;
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                resolved /= parts[j];
            return settled(resolved, depth + 1);
        }
        current = std::move(next);
    }
    return current;
}

std::vector<std::string> names_of(const fs::path& path)
{
    std::vector<std::string> names;
    for (const auto& part : path.relative_path())
        if (!part.empty() && part != ".")
            names.push_back(part.string());
    return names;
}

// Pattern names against path names; "**" takes any number of names, other names are globs.
bool names_match(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& names, std::size_t n)
{
    if (p == pattern.size())
        return n == names.size();
    if (pattern[p] == "**") {
        for (std::size_t skip = n; skip <= names.size(); ++skip)
            if (names_match(pattern, p + 1, names, skip))
                return true;
        return false;
    }
    return n < names.size() && fnmatch(pattern[p].c_str(), names[n].c_str(), FNM_PERIOD) == 0
           && names_match(pattern, p + 1, names, n + 1);
}

// A pattern with its leading variable replaced by the folder; none for an unknown variable or a
// pattern that is neither absolute nor variable.
std::optional<fs::path> expand(std::string_view pattern, const ScopeFolders& folders)
{
    struct Variable { std::string_view name; const fs::path* folder; };
    const Variable variables[] = {{"$HOME", &folders.home}, {"$DOCUMENT", &folders.documents},
                                  {"$DOWNLOAD", &folders.downloads}, {"$APPDATA", &folders.app_data}};
    if (!pattern.starts_with('$'))
        return pattern.starts_with('/') ? std::optional<fs::path>(fs::path(pattern)) : std::nullopt;
    for (const auto& variable : variables)
        if (pattern.starts_with(variable.name)) {
            auto rest = pattern.substr(variable.name.size());
            if (!rest.empty() && rest.front() != '/')
                continue;
            // The folder is settled like the path, so a home behind a symbolic link still matches.
            auto folder = settled(*variable.folder);
            if (!folder)
                return std::nullopt;
            return *folder / fs::path(rest).relative_path();
        }
    return std::nullopt;
}

bool entry_matches(const ScopeValue& entry, const std::vector<std::string>& names, const ScopeFolders& folders)
{
    const std::string* pattern = entry.text_at("path");
    if (!pattern)
        return false;
    auto expanded = expand(*pattern, folders);
    return expanded && names_match(names_of(expanded->lexically_normal()), 0, names, 0);
}

}  // namespace

bool path_in_scope(const std::vector<const PermissionScope*>& scopes, const fs::path& path, const ScopeFolders& folders)
{
    auto target = settled(path);
    if (!target)
        return false;
    auto names = names_of(*target);
    bool allowed = false;
    for (const auto* scope : scopes) {
        for (const auto& entry : scope->denied_entries)
            if (entry_matches(entry, names, folders))
                return false;
        for (const auto& entry : scope->allowed_entries)
            allowed = allowed || entry_matches(entry, names, folders);
    }
    return allowed;
}

bool path_in_scope(const std::vector<const PermissionScope*>& scopes, const fs::path& path)
{
    return path_in_scope(scopes, path,
                         {platform::home_dir(), platform::documents_dir(), platform::downloads_dir(), platform::app_data_dir()});
}

}  // namespace orvane::context
