#include "core/process/process_list.h"

#include <charconv>
#include <filesystem>
#include <string>

namespace orvane {

std::optional<std::vector<pid_t>> list_process_ids()
{
    std::error_code error;
    std::filesystem::directory_iterator entry("/proc", error);
    if (error)
        return std::nullopt;
    std::vector<pid_t> ids;
    for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        pid_t id = 0;
        const auto [rest, failure] = std::from_chars(name.data(), name.data() + name.size(), id);
        // Only the folders named by a number alone are processes ("self", "sys" … are not).
        if (failure == std::errc() && rest == name.data() + name.size() && id > 0)
            ids.push_back(id);
    }
    return ids;
}

}  // namespace orvane
