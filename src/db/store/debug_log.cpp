// Opened per line so that no descriptor outlives the call; O_APPEND keeps each line whole. The file
// is bounded as the program's own log is: past 5 MiB it becomes "tarnwell_debug.1.log" (the older
// ones move up, and the third older one is dropped), and a new file begins.
#include "db/store/debug_log.h"

#include "core/files/in_place_write.h"
#include "platform/paths.h"
#include "platform/private_temp.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::db {

namespace {

constexpr off_t debug_log_bytes = 5 << 20;
constexpr int debug_log_older_files = 3;

std::mutex& rotation_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string older_name(int number) { return fmt::format("tarnwell_debug.{}.log", number); }

// Moves the current file to ".1" and each older one up by one; the oldest is replaced. Failures
// leave a file where it was: the log then grows by one more line.
void rotate_debug_log()
{
    const auto folder = platform::private_temp_dir();
    if (!folder)
        return;
    for (int number = debug_log_older_files; number >= 1; --number) {
        const auto from = *folder / (number == 1 ? std::string(debug_log_name) : older_name(number - 1));
        std::error_code ignored;
        std::filesystem::rename(from, *folder / older_name(number), ignored);
    }
}

}  // namespace

void write_debug_log(std::string_view message)
{
    std::string line(message);
    line += '\n';
    // Two threads must not both move the files along for one full file.
    const std::lock_guard lock(rotation_mutex());
    auto descriptor = platform::open_private_temp_file(debug_log_name, O_WRONLY | O_APPEND | O_CREAT);
    if (!descriptor)
        return;
    struct stat info {};
    if (::fstat(*descriptor, &info) == 0 && info.st_size > 0 &&
        info.st_size + static_cast<off_t>(line.size()) > debug_log_bytes) {
        ::close(*descriptor);
        rotate_debug_log();
        descriptor = platform::open_private_temp_file(debug_log_name, O_WRONLY | O_APPEND | O_CREAT);
        if (!descriptor)
            return;
    }
    (void)write_all(*descriptor, line);  // a lost line of the debug log is no failure
    ::close(*descriptor);
}

}  // namespace orvane::db
