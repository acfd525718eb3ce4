// The installed version of a managed tool: read from its package.json in the tools folder for
// npm-based tools, or from the user's own copy where the program installed none; asked from the
// program itself (`NAME --version`) for the others.
#pragma once
#include "core/process/child_process.h"
#include "core/result.h"
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// How long a `--version` run may take before its process group is killed.
inline constexpr std::chrono::seconds version_probe_timeout{15};

// The "version" text of {tools folder}/lib/node_modules/<package>/package.json. Fails with
// "package.json 不存在: {path}", "读取失败: {reason}", "JSON 解析失败: {reason}" or
// "package.json 无 version 字段" (also when "version" is not a string). Any thread.
Result<std::string> tools_folder_package_version(std::string_view package);

// The "version" text of the package.json at `path`, with the failures above. Any thread.
Result<std::string> package_manifest_version(const std::filesystem::path& path);

// The version in a finished `--version` run of `executable`. Both streams are decoded (invalid
// UTF-8 replaced) and trimmed. A non-zero exit yields a version found on standard error, else
// "{executable} --version 退出码: exit code: {code}"; exit 0 yields the version in
// "{stdout} {stderr}", else "无法解析版本号: {that text}". A run that was killed for taking too long
// fails with "{executable} --version 超时".
Result<std::string> version_from_output(std::string_view executable, const CapturedRun& run);

// The version of the npm package `package` that `program` (a command link of an npm install) runs:
// that of the nearest package.json named `package` in the folders above the link's target; none
// when there is none. Any thread.
std::optional<std::string> linked_package_version(const std::filesystem::path& program, std::string_view package);

// The version `program` gives when run with "--version" (argument vector, no shell,
// version_probe_timeout, PATH led by its own folder), or the texts of version_from_output and
// "无法执行 {executable} --version: {reason}". Blocks the calling thread while the program runs.
Result<std::string> probe_version(std::string_view executable, const std::filesystem::path& program,
                                  const std::filesystem::path& tools_folder);

// The installed version of `tool_id`. For a tool with an npm package: its package.json in the tools
// folder (no process is started); without one there, the user's own copy that find_user_program
// finds, by linked_package_version, else by probe_version; with no copy at all,
// tools_folder_package_version's "package.json 不存在: {path in the tools folder}". For the others
// probe_version of the program find_tool_program finds. Fails with "unknown tool" for an unknown
// id and for "claude-desktop". Blocks the calling thread while a program runs.
Result<std::string> get_tool_local_version(std::string_view tool_id);

}  // namespace orvane::tools
