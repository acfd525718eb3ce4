// The agents' working folder: where relative paths of the file and shell tools start, and what
// the prompts name.
#pragma once
#include <filesystem>

namespace orvane::db {
class Database;
}

namespace orvane::harness {

// The setting "harness_workdir" when set and not empty, else the home folder, else ".".
// Reads the database; any thread.
std::filesystem::path resolve_harness_workdir(const db::Database& db);

}  // namespace orvane::harness
