// Diagnostic records. Until `setup_logging` runs, every record is dropped (the program's start-up
// order relies on that); afterwards Info and above go to standard output and a rotating file.
// Use spdlog directly in .cpp files; this header only sets it up.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Installs a default logger that drops everything. Called first thing in `main` and by tests.
void drop_logs_until_setup();

// Level Info, standard output plus "orvane.log" (rotating, 5 MiB × 3) in `log_folder`, created if
// missing. Fails when the folder or the file cannot be made. A record is in the file when the call
// that logs it returns, unless the file did not take it within half a second (a stalled file
// system): it is then written later, or, past 8 MiB waiting, dropped, and the dropped and refused
// records are named in the file at its next write that succeeds. The log's own failures go to
// standard error through the bounded writer.
Result<> setup_logging(const std::filesystem::path& log_folder);

// Masks a secret for a log line: the first four characters and "…", or "***" for one of eight
// characters or fewer.
std::string mask_secret(std::string_view secret);

}  // namespace orvane
