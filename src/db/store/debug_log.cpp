// The file is bounded as the program's own log is (5 MiB, three older files; see bounded_log.h) and
// lies in the private temporary folder, checked afresh for each line.
#include "db/store/debug_log.h"

#include "core/files/bounded_log.h"
#include "platform/private_temp.h"

#include <string>

namespace orvane::db {

void write_debug_log(std::string_view message)
{
    const auto folder = platform::private_temp_dir();
    if (!folder)
        return;
    std::string line(message);
    line += '\n';
    append_to_bounded_log(*folder / debug_log_name, line);
}

}  // namespace orvane::db
