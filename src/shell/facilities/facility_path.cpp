// "plugin:path|…": path arithmetic on text (nothing is read from disk but the working folder) and
// the program's and the user's folders by name.
#include "shell/facilities/facility.h"

#include "platform/paths.h"

#include <fmt/format.h>

#include <map>

namespace orvane::shell {

namespace fs = std::filesystem;

namespace {

// Lexically normal, without a trailing separator except for the root itself.
std::string normal_text(const fs::path& path)
{
    // Collapses "." and ".." by text alone, then strips the separator that normalizing keeps:
    // "a/b/../c/" becomes "a/c/" and then "a/c".
    std::string text = path.lexically_normal().string();
    // The size test keeps "/" whole; without it the root would shrink to empty text and be
    // answered as ".".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? "." : text;
}

// Items that are not strings are skipped, and a missing or non-array `paths` gives an empty list,
// for which "join" answers ".".
std::vector<std::string> path_list(const json& args)
{
    std::vector<std::string> paths;
    if (args.contains("paths") && args["paths"].is_array())
        for (const auto& item : args["paths"])
            if (item.is_string())
                paths.push_back(item.get<std::string>());
    return paths;
}

Result<fs::path> named_directory(const std::string& name, const std::string& identifier)
{
    using Folder = fs::path (*)();
    // Holds function pointers, so a folder is worked out at each lookup and not when the table is
    // built. The keys view string literals, which outlive the map.
    static const std::map<std::string_view, Folder> folders = {
        {"home", &platform::home_dir},
        {"document", &platform::documents_dir},
        {"download", &platform::downloads_dir},
        {"appData", &platform::app_data_dir},
        {"appLocalData", &platform::app_data_dir},
        {"appLog", &platform::log_dir},
        {"config", &platform::config_home},
        {"data", &platform::data_home},
        {"localData", &platform::data_home},
        {"cache", &platform::cache_home},
        {"desktop", [] { return platform::home_dir() / "Desktop"; }},
    };
    if (const auto found = folders.find(name); found != folders.end())
        return found->second();
    // Names that need the identifier, or are kept out of the table, are tried after it; an empty
    // name falls through to the error.
    if (name == "appConfig")
        return platform::config_home() / identifier;
    if (name == "appCache")
        return platform::cache_home() / identifier;
    if (name == "temp")
        return platform::private_temp_dir();
    return fail(fmt::format("未知的文件夹: {}", name));
}

}  // namespace

void path_facility(Shell& shell, FacilityCall& call)
{
    const std::string& command = call.command;
    // A missing path becomes an empty one, which is relative, and which normal_text turns into
    // ".".
    const fs::path path = text_arg(call.args, "path").value_or("");
    if (command == "basename") {
        // Normalizing first matters for a trailing separator: "/a/b.txt/" has an empty filename,
        // while "/a/b.txt" gives "b.txt".
        std::string name = fs::path(normal_text(path)).filename().string();
        // The ending is cut as given, dot included, and only from a longer name: "b.txt" with
        // ".txt" gives "b", but a file named ".txt" keeps its name.
        if (const auto ext = text_arg(call.args, "ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
            name.resize(name.size() - ext->size());
        return call.responder.resolve(name);
    }
    // The outer normal_text covers a path without a folder: the parent of "a" is empty and is
    // answered as ".".
    if (command == "dirname")
        return call.responder.resolve(normal_text(fs::path(normal_text(path)).parent_path()));
    if (command == "extname") {
        const std::string extension = fs::path(normal_text(path)).extension().string();
        // The dot is dropped: "b.tar.gz" gives "gz". A name such as ".profile" counts as having no
        // extension.
        return call.responder.resolve(extension.empty() ? "" : extension.substr(1));
    }
    if (command == "is_absolute")
        return call.responder.resolve(path.is_absolute());
    if (command == "normalize")
        return call.responder.resolve(normal_text(path));
    if (command == "join" || command == "resolve") {
        fs::path joined;
        if (command == "resolve") {
            std::error_code ignored;
            // On failure this overload returns an empty path instead of throwing, so the parts are
            // then joined alone.
            joined = fs::current_path(ignored);
        }
        // An absolute part replaces what was joined before it: "/a", "b", "/c" gives "/c".
        for (const auto& part : path_list(call.args))
            joined /= part;
        return call.responder.resolve(normal_text(joined));
    }
    if (command == "resolve_directory") {
        auto folder = named_directory(text_arg(call.args, "directory").value_or(""), shell.settings().identifier);
        if (!folder)
            return call.responder.reject(folder.error().text);
        // With no `path`, appending the empty one leaves a trailing separator, which normal_text
        // removes.
        return call.responder.resolve(normal_text(*folder / path));
    }
    answer_unknown(call);
}

}  // namespace orvane::shell
