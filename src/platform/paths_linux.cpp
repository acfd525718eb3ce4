// The program's folders from HOME and the XDG variables. Relative XDG values are ignored, as the
// XDG base directory rules require.
#include "platform/paths.h"

#include "core/files/regular_file.h"
#include <cstdlib>
#include <sstream>
#include <optional>
#include <string_view>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is set to an absolute path.
std::optional<fs::path> absolute_from_environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

fs::path passwd_home()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return fs::path("/");
}

// One entry of ${XDG_CONFIG_HOME}/user-dirs.dirs: a line `XDG_NAME_DIR="$HOME/Folder"` or with an
// absolute path. Missing, malformed or unreadable: nullopt.
std::optional<fs::path> user_dir(std::string_view key)
{
    // A few lines; a pipe or device in the file's place is refused unopened.
    constexpr std::uintmax_t max_user_dirs_bytes = 64u << 10;
    const auto file = read_regular_file(config_home() / "user-dirs.dirs", max_user_dirs_bytes);
    if (!file)
        return std::nullopt;
    std::istringstream lines(*file);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (!text.starts_with(key) || text.substr(key.size(), 2) != "=\"")
            continue;
        text.remove_prefix(key.size() + 2);
        const auto end = text.find('"');
        if (end == std::string_view::npos)
            return std::nullopt;
        text = text.substr(0, end);
        if (text.starts_with("$HOME")) {
            std::string_view rest = text.substr(5);
            while (rest.starts_with('/'))
                rest.remove_prefix(1);
            return rest.empty() ? home_dir() : home_dir() / fs::path(rest);
        }
        if (text.starts_with('/'))
            return fs::path(text);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

fs::path home_dir()
{
    if (auto home = absolute_from_environment("HOME"))
        return *home;
    return passwd_home();
}

fs::path config_home()
{
    return absolute_from_environment("XDG_CONFIG_HOME").value_or(home_dir() / ".config");
}

fs::path data_home()
{
    return absolute_from_environment("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share");
}

fs::path cache_home()
{
    return absolute_from_environment("XDG_CACHE_HOME").value_or(home_dir() / ".cache");
}

fs::path app_data_dir()
{
    return data_home() / app_identifier;
}

fs::path log_dir()
{
    return app_data_dir() / "logs";
}

fs::path managed_tools_dir()
{
    return data_home() / "Orvane" / "tools";
}

fs::path documents_dir()
{
    return user_dir("XDG_DOCUMENTS_DIR").value_or(home_dir() / "Documents");
}

fs::path downloads_dir()
{
    return user_dir("XDG_DOWNLOAD_DIR").value_or(home_dir() / "Downloads");
}

}  // namespace orvane::platform
