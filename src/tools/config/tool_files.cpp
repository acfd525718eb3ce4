#include "tools/config/tool_files.h"

#include "platform/paths.h"

#include <initializer_list>

namespace orvane::tools {

namespace fs = std::filesystem;

fs::path codex_toml_file()
{
    return platform::home_dir() / ".codex" / "config.toml";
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
    const fs::path folder = platform::config_home() / "opencode";
    std::error_code error;
    if (fs::exists(folder / "opencode.jsonc", error))
        return folder / "opencode.jsonc";
    return folder / "opencode.json";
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
