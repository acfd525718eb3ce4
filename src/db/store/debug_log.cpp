// Opened per line so that no descriptor outlives the call; O_APPEND keeps each line whole.
#include "db/store/debug_log.h"

#include "platform/private_temp.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace orvane::db {

void write_debug_log(std::string_view message)
{
    auto descriptor = platform::open_private_temp_file(debug_log_name, O_WRONLY | O_APPEND | O_CREAT);
    if (!descriptor)
        return;
    std::string line(message);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(*descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(*descriptor);
}

}  // namespace orvane::db
