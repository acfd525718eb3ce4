// The managed tool table and the environment items.
#include "tools/tool_table.h"

#include <algorithm>
#include <array>

namespace orvane::tools {

namespace {

// The rows of `tools` hold spans, which own nothing, so the names stand in arrays of their own at
// namespace scope and last as long as the program.
constexpr std::string_view claude_commands[] = {"claude"};
constexpr std::string_view codex_commands[] = {"codex"};
constexpr std::string_view gemini_commands[] = {"gemini"};
constexpr std::string_view opencode_commands[] = {"opencode"};
constexpr std::string_view deepseek_commands[] = {"deepseek"};
// The order counts, as commands are looked for in the order given: "openclaw" comes before
// "dizor".
constexpr std::string_view openclaw_commands[] = {"openclaw", "dizor"};
constexpr std::string_view rederi_commands[] = {"rederi"};
constexpr std::string_view grok_commands[] = {"grok"};
constexpr std::string_view qoder_commands[] = {"qodercli"};

// Paths are relative to the home folder, not to the tool's config folder: ".claude.json" lies
// beside ".claude", not in it.
constexpr std::string_view claude_files[] = {".claude/settings.json", ".claude.json"};
constexpr std::string_view codex_files[] = {".codex/config.json"};
// The file's extension and the row's config_format are written separately and must be changed
// together; here both say TOML.
constexpr std::string_view gemini_files[] = {".gemini/settings.toml"};
constexpr std::string_view opencode_files[] = {".opencode/config.json"};
constexpr std::string_view openclaw_files[] = {".openclaw/config.json"};
constexpr std::string_view rederi_files[] = {".rederi/config.yaml"};
constexpr std::string_view qoder_files[] = {".qoder/credentials.json"};

// Rows are filled by position, so a new field in ManagedTool must be added at the same place in
// every row. The array size is written out too: an eleventh row does not compile until it is
// raised, while a size larger than the rows given would leave a blank tool with an empty id.
const std::array<ManagedTool, 10> tools = {{
    {"claude-code", "Claude Code", "@anthropic-ai/claude-code", "claude", Installation::NpmPackage, ".claude",
     claude_commands, "\U0001F916", claude_files, "json"},
    {"claude-desktop", "Claude Desktop", "", "", Installation::NotInstallable, "", {}, "\U0001F5A5\uFE0F", {},
     "json"},
    {"codex", "Codex", "@openai/codex", "codex", Installation::NpmPackage, ".codex", codex_commands, "\U0001F48E",
     codex_files, "json"},
    {"gemini-cli", "Gemini CLI", "@google/gemini-cli", "gemini", Installation::NpmPackage, ".gemini",
     gemini_commands, "\u2728", gemini_files, "toml"},
    {"opencode", "OpenCode", "opencode-ai", "opencode", Installation::NpmPackage, ".opencode", opencode_commands,
     "\U0001F513", opencode_files, "json"},
    // Never detected: no config folder, no commands looked for.
    {"deepseek-cli", "DeepSeek CLI", deepseek_cli_package, "deepseek", Installation::BuiltIn, "", {}, "", {},
     "json"},
    {"openclaw", "OpenClaw", "openclaw", "openclaw", Installation::NpmPackage, ".openclaw", openclaw_commands,
     "\u26A1", openclaw_files, "json"},
    {"rederi-agent", "Rederi Agent", "rederi-agent", "rederi", Installation::NpmPackage, ".rederi", rederi_commands,
     "\U0001F9ED", rederi_files, "yaml"},
    // The detail list shows `.grok/bin`, where the installer script puts the program.
    {"grok-build", "Grok Build", "", "grok", Installation::VendorScript, ".grok/bin", grok_commands, "\U0001F916", {},
     "json"},
    {"qoder-cli", "Qoder CLI", "@qoder-ai/qodercli", "qodercli", Installation::NpmPackage, ".qoder", qoder_commands,
     "\U0001F680", qoder_files, "json"},
}};

constexpr std::string_view node_commands[] = {"node"};
constexpr std::string_view npm_commands[] = {"npm"};
// "python3" stands ahead of "python", the same order in which code_runs.cpp picks its interpreter.
constexpr std::string_view python_commands[] = {"python3", "python"};
constexpr std::string_view git_commands[] = {"git"};
constexpr std::string_view pnpm_commands[] = {"pnpm"};
constexpr std::string_view yarn_commands[] = {"yarn"};
constexpr std::string_view docker_commands[] = {"docker"};

// The "env-" prefix keeps these ids apart from the tool ids; find_managed_tool does not search
// this table, so "env-node" is unknown there.
const std::array<EnvironmentItem, 7> environment = {{
    {"env-node", "Node.js", "\U0001F49A", node_commands},
    {"env-npm", "npm", "\U0001F4E6", npm_commands},
    {"env-python", "Python", "\U0001F40D", python_commands},
    {"env-git", "Git", "\U0001F500", git_commands},
    {"env-pnpm", "pnpm", "\u26A1", pnpm_commands},
    {"env-yarn", "Yarn", "\U0001F9F6", yarn_commands},
    {"env-docker", "Docker", "\U0001F433", docker_commands},
}};

}  // namespace

// The span views the constant table without copying it, so it and the pointers taken from it stay
// valid while the program runs.
std::span<const ManagedTool> managed_tools()
{
    return tools;
}

std::span<const EnvironmentItem> environment_items()
{
    return environment;
}

// Compares length and bytes, so "Codex" finds nothing where "codex" does. The pointer leads into
// the table itself: callers must not free it.
const ManagedTool* find_managed_tool(std::string_view tool_id)
{
    const auto found = std::find_if(tools.begin(), tools.end(), [&](const auto& tool) { return tool.id == tool_id; });
    return found == tools.end() ? nullptr : &*found;
}

// An unknown id and a known tool without a package give the same empty answer; a caller that has
// to tell them apart asks find_managed_tool first.
std::optional<std::string> npm_package_for_tool(std::string_view tool_id)
{
    const auto* tool = find_managed_tool(tool_id);
    if (!tool || tool->npm_package.empty())
        return std::nullopt;
    return std::string(tool->npm_package);
}

// Independent of the package: "grok-build" has no npm package and still answers "grok", while
// "claude-desktop" answers with an empty text because its row has no executable.
std::string executable_for_tool(std::string_view tool_id)
{
    const auto* tool = find_managed_tool(tool_id);
    return tool ? std::string(tool->executable) : std::string();
}

}  // namespace orvane::tools
