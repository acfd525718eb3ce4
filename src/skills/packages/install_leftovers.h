// What a skill installation leaves behind when the process is killed during it: the half-unpacked
// tree in the staging folder and the private copy of an uploaded package. The next start removes
// them, as it removes the configuration writers' temporary siblings.
#pragma once
#include <filesystem>
#include <string_view>

namespace orvane::skills {

// The names installations give what they make: "pkg-" and six characters in skill_staging_dir(),
// "skill_upload_" and six characters in the private temporary folder.
inline constexpr std::string_view staging_folder_prefix = "pkg-";
inline constexpr std::string_view upload_folder_prefix = "skill_upload_";

// In a staging folder, a reinstall moves the installed skill aside to `set_aside_folder_name`
// before it moves the new one in, after writing the skill's folder name to `set_aside_name_file`.
inline constexpr std::string_view set_aside_folder_name = "previous";
inline constexpr std::string_view set_aside_name_file = "previous.name";

// The folder beside the skills folder (same file system, so a finished skill moves by a rename)
// where packages are unpacked; no listing of skills shows it.
std::filesystem::path skill_staging_dir();

// Removes every staging folder and uploaded copy found under those names: only folders of this
// user (a link, a file or another owner's folder is left alone). It cannot tell a leftover from an
// installation in progress, so it runs at start-up only, before any command can start one. First
// a set-aside skill whose folder in the skills folder is missing (a kill between the two renames
// of a reinstall) is moved back; a set-aside skill that cannot be put back keeps its staging
// folder. Logs what it restored and removed. Any thread.
void sweep_skill_install_leftovers();

}  // namespace orvane::skills
