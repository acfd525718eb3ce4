// Opened per line so that no descriptor outlives the call; O_APPEND keeps each line whole.
#include "db/store/debug_log.h"

#include "core/files/in_place_write.h"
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
    (void)write_all(*descriptor, line);  // a lost line of the debug log is no failure
    ::close(*descriptor);
}

}  // namespace orvane::db
