/*
 * Appends timestamped lines to the shared startup log and builds the path of a server's own error
 * log, both under the application data folder.
 */
#include "mcp/startup_log.h"

#include "core/files/bounded_log.h"
#include "platform/paths.h"

#include <chrono>
#include <fmt/format.h>

namespace orvane::mcp {

void append_mcp_startup_log(std::string_view message)
{
    const auto folder = platform::app_data_dir();
    std::error_code ignored;
    // The error_code overload does not throw when the folder cannot be made; the append below is
    // tried all the same.
    std::filesystem::create_directories(folder, ignored);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    append_to_bounded_log(folder / "mcp_startup.log", fmt::format("[{}] {}\n", seconds, message),
                          {max_startup_log_bytes, kept_startup_logs});
}

std::filesystem::path mcp_stderr_log_path(std::string_view server_id)
{
    std::string safe;
    // Goes byte by byte, so a UTF-8 "a/é" becomes "a___": one underscore for the slash, two for
    // the two-byte letter.
    for (unsigned char c : server_id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        safe += (plain || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
    }
    return platform::app_data_dir() / fmt::format("mcp_stderr.{}.log", safe);
}

}  // namespace orvane::mcp
