#include "core/process/process_list.h"

#include "core/files/regular_file.h"
#include "core/process/descriptor.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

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

std::optional<std::string> read_process_file(pid_t pid, std::string_view name)
{
    constexpr std::size_t limit = 1u << 20;
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    // The command line and the environment are read from the process's memory, under its memory
    // lock: bounded as any read. Its stat and status are not, and are read directly, as a listing
    // of every process reads them by the hundred.
    if (name != "stat" && name != "status") {
        auto text = read_regular_file(path, limit);
        if (!text)
            return std::nullopt;
        return std::move(*text);
    }
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::optional<std::uint64_t> process_start_time(pid_t pid)
{
    const auto line = read_process_file(pid, "stat");
    if (!line)
        return std::nullopt;
    // "pid (comm) state ... starttime": the command may hold blanks and parentheses.
    const auto close = line->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line->substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field)
        rest >> skipped;
    std::uint64_t start = 0;
    if (!(rest >> start))
        return std::nullopt;
    return start;
}

}  // namespace orvane
