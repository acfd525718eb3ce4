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

// The folder beside the skills folder (same file system, so a finished skill moves by a rename)
// where packages are unpacked; no listing of skills shows it.
std::filesystem::path skill_staging_dir();

// Removes every staging folder and uploaded copy found under those names: only folders of this
// user (a link, a file or another owner's folder is left alone). It cannot tell a leftover from an
// installation in progress, so it runs at start-up only, before any command can start one. Logs
// what it removed. Any thread.
void sweep_skill_install_leftovers();

}  // namespace orvane::skills
