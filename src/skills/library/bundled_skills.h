// The built-in skills the page's panel shows: from "skills.json" beside the program, else from the
// one in the data folder, else from the compiled-in table.
#pragma once
#include "skills/library/skill_records.h"
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::skills {

// The first source that yields a list, each entry with source "bundled". Never fails: a missing,
// unreadable or refused file passes to the next source. `resource_dir` is where the program's own
// files lie (none: skipped). Any thread.
std::vector<SkillEntry> get_bundled_skills(const std::optional<std::filesystem::path>& resource_dir);

// The folder of the running program, as the resource folder.
std::optional<std::filesystem::path> program_resource_dir();

}  // namespace orvane::skills
