/*
 * Translates page requests into calls on the terminal, code run and sandbox operations, and their
 * results into JSON. No state is kept here: a create command answers an id, and later calls pass
 * it back as sessionId to write, run, inspect or close. Operations that can fail go through TRY,
 * which returns their error in place of an answer, while those with nothing to report answer null.
 * Missing arguments read with at() throw before the operation is called.
 */
#include "commands/workspace/workspace_sessions.h"

#include "commands/frame.h"
#include "core/json.h"
#include "tools/npm/tools_folder.h"
#include "workspace/code_runs.h"
#include "workspace/terminal_sessions.h"

namespace orvane::commands {

Result<ordered_json> create_terminal_session(Context&, const json& args)
{
    // The working directory may be left out, and the operation then receives an empty optional.
    // The tools folder is looked up anew for each session.
    return ordered_json(TRY(workspace::create_terminal_session(text_argument(args, "toolId"), optional_text_argument(args, "cwd"),
                                                               tools::tools_folder())));
}

Result<ordered_json> write_terminal(Context&, const json& args)
{
    TRY(workspace::write_terminal(text_argument(args, "sessionId"), text_argument(args, "data")));
    return ordered_json(nullptr);
}

Result<ordered_json> resize_terminal(Context&, const json& args)
{
    // Both sizes are converted before the call, so a bad row count cannot leave a terminal with
    // only its columns changed.
    TRY(workspace::resize_terminal(text_argument(args, "sessionId"), args.at("cols").get<unsigned short>(),
                                   args.at("rows").get<unsigned short>()));
    return ordered_json(nullptr);
}

Result<ordered_json> list_terminals(Context&, const json&)
{
    ordered_json list = ordered_json::array();
    for (const auto& terminal : workspace::list_terminals())
        list.push_back({{"session_id", terminal.session_id}, {"tool_id", terminal.tool_id}, {"tool_name", terminal.tool_name}});
    return list;
}

Result<ordered_json> close_terminal(Context&, const json& args)
{
    // No result is checked, so the caller gets null without learning whether the session id was
    // known.
    workspace::close_terminal(text_argument(args, "sessionId"));
    return ordered_json(nullptr);
}

Result<ordered_json> execute_code(Context&, const json& args)
{
    // There is no TRY because the operation hands back its value directly; whatever it has to say
    // about a run reaches the page as that value.
    return ordered_json(workspace::execute_code(text_argument(args, "language"), text_argument(args, "code"),
                                                args.at("timeoutSecs").get<std::uint64_t>(),
                                                optional_text_argument(args, "stdinInput")));
}

Result<ordered_json> create_sandbox_session(Context&, const json&)
{
    return ordered_json(TRY(workspace::create_sandbox_session()));
}

Result<ordered_json> get_sandbox_info(Context&, const json& args)
{
    const auto info = TRY(workspace::get_sandbox_info(text_argument(args, "sessionId")));
    ordered_json files = ordered_json::array();
    // An ordered_json keeps insertion order, so the keys reach the page in the order written here.
    for (const auto& file : info.files)
        files.push_back({{"is_dir", file.is_dir}, {"modified", file.modified}, {"name", file.name}, {"size", file.size}});
    return ordered_json{{"dir", info.dir}, {"files", std::move(files)}, {"session_id", info.session_id}};
}

Result<ordered_json> list_sandbox_sessions(Context&, const json&)
{
    ordered_json list = ordered_json::array();
    // Each entry pairs the session id with its folder; the object names them, so the page does not
    // depend on their position.
    for (const auto& [id, dir] : workspace::list_sandbox_sessions())
        list.push_back({{"dir", dir}, {"session_id", id}});
    return list;
}

Result<ordered_json> execute_sandbox_code(Context&, const json& args)
{
    const auto& timeout = args.at("timeoutSecs");
    // The key must be present but may be null, which means 30 seconds. Other values are capped at
    // one day: 10 stays 10, 100000 becomes 86400. The cap also keeps the number within the signed
    // range of std::chrono::seconds.
    const auto seconds = timeout.is_null() ? std::uint64_t{30} : std::min<std::uint64_t>(timeout.get<std::uint64_t>(), 24 * 3600);
    // The answer is null even for a successful run, so any output has to reach the page by another
    // way than this return value.
    TRY(workspace::execute_sandbox_code(text_argument(args, "sessionId"), text_argument(args, "code"),
                                        text_argument(args, "language"), std::chrono::seconds(seconds)));
    return ordered_json(nullptr);
}

Result<ordered_json> stop_sandbox(Context&, const json& args)
{
    workspace::stop_sandbox(text_argument(args, "sessionId"));
    return ordered_json(nullptr);
}

Result<ordered_json> cleanup_sandbox(Context&, const json& args)
{
    workspace::cleanup_sandbox(text_argument(args, "sessionId"));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
