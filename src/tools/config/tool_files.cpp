/*
 * Works out where the tools' config files lie and trims provider URLs to what a tool expects.
 * Environment variables are read anew on each call, and path_variable reduces unset and empty to
 * none so that callers can supply a default. Only the OpenCode lookup also asks the disk, so its
 * answer can change once a file appears.
 */
#include "tools/config/tool_files.h"

#include "platform/paths.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// A variable of the program's environment naming a path; none when unset or empty.
std::optional<fs::path> path_variable(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value counts as unset; otherwise CODEX_HOME="" would give the relative path
    // "config.toml".
    if (!value || !*value)
        return std::nullopt;
    return fs::path(value);
}

bool file_exists(const fs::path& path)
{
    // With the error_code overload a folder that cannot be searched reads as "no such file"
    // instead of throwing.
    std::error_code error;
    return fs::exists(path, error);
}

// opencode.jsonc in `folder` when that file exists (it is read last, so it wins), else opencode.json.
fs::path opencode_file_in(const fs::path& folder)
{
    return file_exists(folder / "opencode.jsonc") ? folder / "opencode.jsonc" : folder / "opencode.json";
}

}  // namespace

fs::path claude_config_dir()
{
    return path_variable("CLAUDE_CONFIG_DIR").value_or(platform::home_dir() / ".claude");
}

fs::path claude_settings_file()
{
    return claude_config_dir() / "settings.json";
}

fs::path claude_state_file()
{
    if (const auto folder = path_variable("CLAUDE_CONFIG_DIR"))
        return *folder / ".claude.json";
    return platform::home_dir() / ".claude.json";
}

fs::path codex_home()
{
    return path_variable("CODEX_HOME").value_or(platform::home_dir() / ".codex");
}

fs::path codex_toml_file()
{
    return codex_home() / "config.toml";
}

fs::path gemini_settings_file()
{
    return platform::home_dir() / ".gemini" / "settings.json";
}

fs::path gemini_env_file()
{
    return platform::home_dir() / ".gemini" / ".env";
}

fs::path opencode_config_file()
{
    if (const auto folder = path_variable("OPENCODE_CONFIG_DIR"))
        return opencode_file_in(*folder);
    // This folder counts only when it already holds a config file, while the one from
    // OPENCODE_CONFIG_DIR is taken even when empty.
    const fs::path home_folder = platform::home_dir() / ".opencode";
    if (file_exists(home_folder / "opencode.jsonc") || file_exists(home_folder / "opencode.json"))
        return opencode_file_in(home_folder);
    if (const auto file = path_variable("OPENCODE_CONFIG"))
        return *file;
    return opencode_file_in(platform::config_home() / "opencode");
}

std::string shown_path(const fs::path& path)
{
    // A comparison of path text only: no link is resolved and the file need not exist.
    const fs::path relative = path.lexically_relative(platform::home_dir());
    if (relative.empty() || relative.string().starts_with(".."))
        return path.string();
    return "~/" + relative.string();
}

namespace {

// `base_url` without the first of `endings` it ends in, slashes after it aside; else as it is.
std::string without_final(std::string_view base_url, std::initializer_list<std::string_view> endings)
{
    std::string_view url = base_url;
    while (url.ends_with('/'))
        url.remove_suffix(1);
    for (const auto ending : endings)
        if (url.ends_with(ending))
            return std::string(url.substr(0, url.size() - ending.size()));
    return std::string(base_url);
}

}  // namespace

std::string base_url_without_v1(std::string_view base_url)
{
    return without_final(base_url, {"/v1"});
}

std::string gemini_base_url(std::string_view base_url)
{
    return without_final(base_url, {"/v1", "/v1beta", "/v1alpha"});
}

}  // namespace orvane::tools
