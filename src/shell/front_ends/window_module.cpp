#include "shell/front_ends/window_module.h"

#include "platform/paths.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace orvane::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* module_name = "liborvane-window.so";

std::vector<fs::path> module_candidates()
{
    std::vector<fs::path> candidates;
    if (const char* chosen = std::getenv("ORVANE_WINDOW_MODULE"); chosen && *chosen)
        candidates.emplace_back(chosen);
    if (const auto self = platform::current_executable()) {
        candidates.push_back(self->parent_path() / module_name);
        candidates.push_back(self->parent_path().parent_path() / "lib" / "orvane" / module_name);
    }
    return candidates;
}

}  // namespace

std::unique_ptr<FrontEnd> load_window_front_end(int& argc, char**& argv)
{
    for (const auto& candidate : module_candidates()) {
        std::error_code missing;
        if (!fs::exists(candidate, missing))
            continue;
        // Never unloaded: its code runs until the program ends.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            spdlog::warn("[window] 无法加载窗口模块 {}: {}", candidate.string(), ::dlerror());
            return nullptr;
        }
        const auto make = reinterpret_cast<decltype(&orvane_window_front_end)>(::dlsym(module, "orvane_window_front_end"));
        if (!make) {
            spdlog::warn("[window] 窗口模块 {} 缺少入口", candidate.string());
            return nullptr;
        }
        return std::unique_ptr<FrontEnd>(make(&argc, &argv));
    }
    spdlog::warn("[window] 找不到窗口模块 {}，改用浏览器界面", module_name);
    return nullptr;
}

}  // namespace orvane::shell
