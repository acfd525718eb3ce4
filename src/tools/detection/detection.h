// Which managed tools are set up here. Pure inspection: reads environment variables and tests
// whether paths exist; starts no process, writes nothing, caches nothing, so every call sees the
// machine as it is now. A tool's commands are looked for as tools/detection/tool_programs.h finds
// them (the program's tool folders, then PATH). Two "installed" rules live here side by side:
// detect_installed_tools (what the program installed, or config folder + command found) and
// detect_tools_detail (the package in the tools folder for npm-based tools). Any thread.
#pragma once
#include "core/json_fwd.h"
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace orvane::tools {

// One entry of the detail list.
struct ToolDetail {
    std::string tool_id;      // a tool id or an environment item id
    std::string tool_name;
    std::string icon;
    bool installed = false;
    std::string config_dir;   // the tool's folder; empty for environment items
    std::string command;      // the command found, else the entry's first command
    // The tool is here to be run: installed, or its command found as find_tool_program finds it (the
    // tool folders, PATH, the user's own npm folders). A copy the user installed is found but not
    // installed; only installed copies are the program's to upgrade or remove.
    bool found = false;
    bool configurable = false;  // the provider switch writes its configuration (write_tool_config)
    // The program that `command` names where it was found (an environment item's as
    // find_user_program finds it, a tool's as find_tool_program does); empty when none was.
    std::string path;
};

// Whether an executable file `name` lies in one of PATH's absolute folders (the environment items).
bool is_on_path(std::string_view name);

// Claude Desktop: ${XDG_CONFIG_HOME}/Anthropic/Claude/claude_desktop_config.json exists, or else
// ${XDG_DATA_HOME}/Anthropic/Claude/Claude does.
bool claude_desktop_installed();

// Ids, in table order, of the tools the program installed (an npm-based tool's package in the tools
// folder with a version, ~/.grok/bin/grok) and of those whose folder under the home folder exists
// and one of whose commands is found; Grok Build needs ~/.grok/bin/grok either way. A subsequence
// of "claude-code", "codex", "gemini-cli", "opencode", "openclaw", "rederi-agent", "grok-build".
std::vector<std::string> detect_installed_tools();

// The seven environment items, each found on PATH or in the user's own Node.js managers' folders
// (user_program_folders), then the nine detected tools ("deepseek-cli" has no entry): sixteen
// entries whatever is installed. An npm-based tool counts as installed only when its package lies
// in the tools folder with a package.json that names a version; a copy elsewhere on PATH does not,
// though it is found.
std::vector<ToolDetail> detect_tools_detail();

// {tool_id, tool_name, icon, installed, config_dir, command, found, configurable, path}, in that order.
ordered_json to_json(const ToolDetail& detail);

}  // namespace orvane::tools
