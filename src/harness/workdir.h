// The agents' working folder: where relative paths of the file and shell tools start, and what
// the prompts name.
#pragma once
#include <filesystem>
#include <string>

namespace orvane::db {
class Database;
}

namespace orvane::harness {

// The setting "harness_workdir" when set and not empty, else the home folder, else the current
// folder, else ".". Not checked against the disk. Reads the database; any thread.
std::filesystem::path resolve_harness_workdir(const db::Database& db);

// The folder used when none is stored, as text: the home folder, else the current folder, else ".".
std::string default_harness_workdir_text();

}  // namespace orvane::harness
