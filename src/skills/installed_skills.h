// The skills installed in the program's skills folder, as the chat and the skills view list them,
// and the records of their use.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {
class Database;
}

namespace orvane::skills {

struct InstalledSkill {
    std::string slug;
    bool saved_only = false;  // stored but not installed for use: ".saved_only" in it, or no SKILL.md
};

// app_data_dir()/skills; "./skills" when the data folder is unknown.
std::filesystem::path skills_dir();

// Every entry of the skills folder whose name is valid UTF-8, sorted by slug bytewise. A missing
// folder gives an empty list; a folder that cannot be listed fails with "读取失败: {}". Any thread.
Result<std::vector<InstalledSkill>> get_installed_skills();

// Records one use of a skill by a tool. Never fails the caller; may run on any thread.
void log_skill_invoke(const db::Database& db, std::string_view tool_id, std::string_view slug, std::string_view name);

// Embeds the installed skills' descriptions into the memory store, in the background; the chat
// starts it once per process and never waits for it.
void index_skill_embeddings(const db::Database& db);

}  // namespace orvane::skills
