#include "tools/config/tool_files.h"

#include "platform/paths.h"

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

std::string base_url_without_v1(std::string_view base_url)
{
    std::string_view url = base_url;
    while (url.ends_with('/'))
        url.remove_suffix(1);
    if (url.ends_with("/v1"))
        return std::string(url.substr(0, url.size() - 3));
    return std::string(base_url);
}

}  // namespace orvane::tools
