// Bodies of the workspace commands: the workspace folder and its files, git in a folder, and the
// scheduled jobs. Git and file failures travel as the records and texts of src/workspace.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

// workspace.cpp
Result<ordered_json> get_workspace_dir(Context& context, const json& args);
Result<ordered_json> get_workspace_dir_config(Context& context, const json& args);
Result<ordered_json> set_workspace_dir(Context& context, const json& args);
Result<ordered_json> save_editor_file(Context& context, const json& args);
Result<ordered_json> read_dir_entries(Context& context, const json& args);
Result<ordered_json> read_file_content(Context& context, const json& args);
Result<ordered_json> write_file_content(Context& context, const json& args);
Result<ordered_json> pick_folder(Context& context, const json& args);

// git.cpp
Result<ordered_json> get_git_status(Context& context, const json& args);
Result<ordered_json> get_git_log(Context& context, const json& args);
Result<ordered_json> git_diff_file(Context& context, const json& args);
Result<ordered_json> get_git_branches(Context& context, const json& args);
Result<ordered_json> get_github_url(Context& context, const json& args);
Result<ordered_json> git_commit(Context& context, const json& args);
Result<ordered_json> git_init(Context& context, const json& args);
Result<ordered_json> git_pull(Context& context, const json& args);
Result<ordered_json> git_push(Context& context, const json& args);
Result<ordered_json> git_clone(Context& context, const json& args);

// cron_jobs.cpp
Result<ordered_json> get_cron_jobs(Context& context, const json& args);
Result<ordered_json> add_cron_job(Context& context, const json& args);
Result<ordered_json> delete_cron_job(Context& context, const json& args);
Result<ordered_json> toggle_cron_job(Context& context, const json& args);

}  // namespace orvane::commands
