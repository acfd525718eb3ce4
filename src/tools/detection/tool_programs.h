// Where the managed tools' programs are looked for: the folders the program's own installations put
// them in (the tools folder's command links, and ~/.grok/bin, where Grok Build's installer writes),
// then PATH, then the folders where users' own npm installs put commands, since a start from the
// desktop menu has no login shell's PATH. Detection, versions, launch, terminals and agent chats all
// look through here, so a tool counts as here wherever it is asked for. Reads folders and files
// only; any thread.
#pragma once
#include "core/process/child_process.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// {tools folder}/bin, then ~/.grok/bin, whether or not they exist.
std::vector<std::filesystem::path> tool_program_folders(const std::filesystem::path& tools_folder);

// The folders of global commands that the user's own Node.js managers keep, those that exist, each
// found from the manager's own setting where it has one, in this order: the prefix npm is
// configured with ($npm_config_prefix, else the "prefix" line of ~/.npmrc), ~/.npm-global, each
// Node of nvm ($NVM_DIR, else ~/.nvm), Volta's ($VOLTA_HOME, else ~/.volta), fnm's default alias
// and each of its Nodes ($FNM_DIR, else the XDG data folder's or ~/.local/share's fnm), each Node
// of asdf and then its shims ($ASDF_DATA_DIR, else ~/.asdf), pnpm's home ($PNPM_HOME, else the XDG
// data folder's or ~/.local/share's pnpm), Bun's ($BUN_INSTALL, else ~/.bun), Yarn's (the prefix of
// ~/.yarnrc, ~/.yarn, its global folder's links), then ~/.local; {prefix}/bin of each prefix. Nodes
// go newest first.
std::vector<std::filesystem::path> user_program_folders();

// The program `executable`: the first executable regular file of that name in
// tool_program_folders, else in PATH's absolute folders, else in user_program_folders; none when
// there is none, and for an empty name or one holding "/".
std::optional<std::filesystem::path> find_tool_program(const std::filesystem::path& tools_folder,
                                                       std::string_view executable);

// The same look-up past tool_program_folders: a copy the user installed, on PATH or in
// user_program_folders; none when there is none.
std::optional<std::filesystem::path> find_user_program(const std::filesystem::path& tools_folder,
                                                       std::string_view executable);

// The PATH a tool started by the program gets: tool_program_folders first, then the inherited PATH,
// then those of user_program_folders it lacks.
std::string path_with_tool_programs(const std::filesystem::path& tools_folder);

// Whether `program` is one of Node.js's own commands by name: "node", "npm" or "npx".
bool is_node_program(std::string_view program);

// Points `options`, whose argv[0] is_node_program, at that program as find_user_program finds it,
// with the program's folder first on the child's PATH (put before a PATH the caller set, else
// path_for_program), so that npm's script, and whatever the child starts by `node`, runs on the
// Node beside it. Every start of a Node program by name goes through here. Any other argv[0] (a
// path the user wrote, python3) and a Node program found nowhere leave `options` as it is, and the
// start fails as it would have.
void use_node_program(SpawnOptions& options, const std::filesystem::path& tools_folder);

// The PATH for running `program` itself: its own folder first (where an nvm or fnm Node keeps the
// `node` its script asks for), then path_with_tool_programs.
std::string path_for_program(const std::filesystem::path& program, const std::filesystem::path& tools_folder);

}  // namespace orvane::tools
