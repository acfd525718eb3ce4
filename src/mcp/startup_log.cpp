#include "mcp/startup_log.h"

#include "platform/paths.h"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <fmt/format.h>
#include <unistd.h>

namespace orvane::mcp {

namespace {

std::filesystem::path rotated_log(const std::filesystem::path& folder, int number)
{
    return folder / fmt::format("mcp_startup.{}.log", number);
}

}  // namespace

void append_mcp_startup_log(std::string_view message)
{
    const auto folder = platform::app_data_dir();
    const auto path = folder / "mcp_startup.log";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string line = fmt::format("[{}] {}\n", seconds, message);
    // One writer at a time, so a rotation never loses a line another launch appends.
    static std::mutex writing;
    std::lock_guard lock(writing);
    const auto size = std::filesystem::file_size(path, ignored);
    if (!ignored && size > 0 && size + line.size() > max_startup_log_bytes) {
        std::filesystem::remove(rotated_log(folder, kept_startup_logs), ignored);
        for (int number = kept_startup_logs - 1; number >= 1; --number)
            std::filesystem::rename(rotated_log(folder, number), rotated_log(folder, number + 1), ignored);
        std::filesystem::rename(path, rotated_log(folder, 1), ignored);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::filesystem::path mcp_stderr_log_path(std::string_view server_id)
{
    std::string safe;
    for (unsigned char c : server_id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        safe += (plain || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
    }
    return platform::app_data_dir() / fmt::format("mcp_stderr.{}.log", safe);
}

}  // namespace orvane::mcp
