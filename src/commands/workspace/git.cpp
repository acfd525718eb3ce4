// The git panel's commands: each answers its record; get_git_status and get_github_url fail as a
// command when git did not answer.
#include "commands/workspace/workspace_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "workspace/git_ops.h"

namespace orvane::commands {

namespace {

const std::string& dir_of(const json& args) { return text_argument(args, "dir"); }

}  // namespace

// All tasks: a slow hook or a large repository holds only its own answer.
Result<ordered_json> get_git_status(Context& context, const json& args)
{
    return workspace::git_status(dir_of(args), context.cancel);
}

Result<ordered_json> get_git_log(Context& context, const json& args)
{
    return workspace::git_log(dir_of(args), args.at("count").get<std::uint64_t>(), context.cancel);
}

Result<ordered_json> git_diff_file(Context& context, const json& args)
{
    return workspace::git_diff_file(dir_of(args), text_argument(args, "path"), context.cancel);
}

Result<ordered_json> get_git_branches(Context& context, const json& args)
{
    return workspace::git_branches(dir_of(args), context.cancel);
}

Result<ordered_json> get_github_url(Context& context, const json& args)
{
    return ordered_json(TRY(workspace::github_url(dir_of(args), context.cancel)));
}

Result<ordered_json> git_commit(Context& context, const json& args)
{
    return workspace::git_commit(dir_of(args), text_argument(args, "message"), context.cancel);
}

Result<ordered_json> git_init(Context& context, const json& args) { return workspace::git_init(dir_of(args), context.cancel); }

Result<ordered_json> git_pull(Context& context, const json& args)
{
    return workspace::git_pull(dir_of(args), context.cancel);
}

Result<ordered_json> git_push(Context& context, const json& args)
{
    return workspace::git_push(dir_of(args), context.cancel);
}

Result<ordered_json> git_clone(Context& context, const json& args)
{
    return workspace::git_clone(text_argument(args, "url"), dir_of(args), context.cancel);
}

}  // namespace orvane::commands
