#include "shell/front_ends/window_module.h"

#include "core/standard_streams.h"
#include "platform/paths.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace orvane::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* module_name = "liborvane-window.so";

// The log is not open yet when the front end is chosen, and a desktop user who gets the browser
// page instead of a window should learn why: said on standard error.
void say(const std::string& text) { write_standard_stream(StandardStream::Error, fmt::format("{}\n", text)); }

}  // namespace

std::vector<fs::path> shipped_file_candidates(const char* variable, const fs::path& name)
{
    std::vector<fs::path> candidates;
    if (const char* chosen = std::getenv(variable); chosen && *chosen)
        candidates.emplace_back(chosen);
    if (const auto self = platform::current_executable()) {
        candidates.push_back(self->parent_path() / name);
        candidates.push_back(self->parent_path().parent_path() / "lib" / "orvane" / name);
    }
    return candidates;
}

std::unique_ptr<FrontEnd> load_window_front_end(int& argc, char**& argv)
{
    for (const auto& candidate : shipped_file_candidates("ORVANE_WINDOW_MODULE", module_name)) {
        std::error_code missing;
        if (!fs::exists(candidate, missing))
            continue;
        // Never unloaded: its code runs until the program ends.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            say(fmt::format("[window] 无法加载窗口模块 {}，改用浏览器界面: {}", candidate.string(), ::dlerror()));
            return nullptr;
        }
        const auto make = reinterpret_cast<decltype(&orvane_window_front_end)>(::dlsym(module, "orvane_window_front_end"));
        if (!make) {
            say(fmt::format("[window] 窗口模块 {} 缺少入口，改用浏览器界面", candidate.string()));
            return nullptr;
        }
        std::unique_ptr<FrontEnd> window(make(&argc, &argv));
        if (!window)
            say("[window] 无法打开显示器，改用浏览器界面");
        return window;
    }
    say(fmt::format("[window] 找不到窗口模块 {}，改用浏览器界面", module_name));
    return nullptr;
}

}  // namespace orvane::shell
