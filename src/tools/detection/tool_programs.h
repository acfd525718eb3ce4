// Where the managed tools' programs are looked for: the folders the program's own installations put
// them in (the tools folder's command links, and ~/.grok/bin, where Grok Build's installer writes),
// then PATH. Detection, versions, launch, terminals and agent chats all look through here, so a tool
// installed from the page counts as installed wherever it is asked for. Any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// {tools folder}/bin, then ~/.grok/bin, whether or not they exist.
std::vector<std::filesystem::path> tool_program_folders(const std::filesystem::path& tools_folder);

// The program `executable`: the first executable regular file of that name in
// tool_program_folders, else the first one in PATH's absolute folders; none when neither has one,
// and for an empty name or one holding "/".
std::optional<std::filesystem::path> find_tool_program(const std::filesystem::path& tools_folder,
                                                       std::string_view executable);

// The PATH a tool started by the program gets: tool_program_folders first, then the inherited PATH.
std::string path_with_tool_programs(const std::filesystem::path& tools_folder);

}  // namespace orvane::tools
