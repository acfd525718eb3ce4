// The ten managed AI coding tools and the seven environment items, as fixed data compiled into the
// program. Tool ids are compared byte for byte: any other text, also one differing only in case,
// is an unknown id. Nothing here changes at run time; any thread.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::tools {

// How a tool gets onto the machine.
enum class Installation {
    NpmPackage,      // npm install into the tools folder
    NotInstallable,  // the user installs it from the vendor's page
    BuiltIn,         // ships with the program, never installed
    VendorScript,    // the vendor's installer script puts it under the home folder
};

struct ManagedTool {
    std::string_view id;
    std::string_view display_name;
    std::string_view npm_package;     // empty: none
    std::string_view executable;      // empty: none
    Installation installation;
    // Folder directly under the home folder whose presence shows the tool is set up; empty when
    // the tool is never detected that way (Claude Desktop lives under XDG_CONFIG_HOME).
    std::string_view config_folder;
    std::span<const std::string_view> commands;  // looked for on PATH, in this order
    std::string_view icon;
    std::span<const std::string_view> config_files;  // under the home folder, written by the program
    std::string_view config_format;   // the `config_type` of the tool's row: "json", "toml" or "yaml"
};

struct EnvironmentItem {
    std::string_view id;
    std::string_view display_name;
    std::string_view icon;
    std::span<const std::string_view> commands;
};

// The ten tools in the order of the database's seed rows.
std::span<const ManagedTool> managed_tools();
// Node.js, npm, Python, Git, pnpm, Yarn, Docker, in that order.
std::span<const EnvironmentItem> environment_items();

// The tool with exactly this id, or nullptr.
const ManagedTool* find_managed_tool(std::string_view tool_id);

// The tool's npm package; none for "claude-desktop", "grok-build" and unknown ids.
std::optional<std::string> npm_package_for_tool(std::string_view tool_id);
// The tool's executable name; empty for "claude-desktop" and unknown ids (callers treat empty as
// an unknown tool).
std::string executable_for_tool(std::string_view tool_id);

// The DeepSeek CLI's scoped package. The tool is built in and never installed; the name serves the
// version look-ups.
inline constexpr std::string_view deepseek_cli_package = "@deepseek-ai/deepseek-cli";

}  // namespace orvane::tools
