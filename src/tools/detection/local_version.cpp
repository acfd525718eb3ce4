// Reading installed versions from package.json files and from `--version` output.
#include "tools/detection/local_version.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/text/system_error_text.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/detection/tool_programs.h"
#include "tools/detection/version_text.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"
#include "tools/tool_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// A package's manifest is a few kilobytes.
constexpr std::uintmax_t max_package_manifest_bytes = 4u << 20;

// The file's bytes, or the reason: the system's ("是一个目录" for a folder in its place), "不是普通
// 文件" for a pipe or device (refused unopened), or "文件过大（…）".
Result<std::string> read_whole_file(const fs::path& path)
{
    // Anything above 4 MiB (4,194,304 bytes) is refused instead of being loaded whole.
    auto bytes = read_regular_file(path, max_package_manifest_bytes);
    if (!bytes)
        return fail(file_error_text(bytes.error()));
    return std::move(*bytes);
}

std::string exit_text(const ExitStatus& status)
{
    // The signal is tested first and hides the code: signal 9 gives "signal: 9", while signal 0
    // with code 3 gives "exit code: 3".
    if (status.signal != 0)
        return fmt::format("signal: {}", status.signal);
    return fmt::format("exit code: {}", status.code);
}

// How many folders above a command link's target its package.json is looked for: npm's links point
// into the package ("bin/cli.js", "dist/bin/tool.mjs").
constexpr int max_package_depth = 6;

}  // namespace

std::optional<std::string> linked_package_version(const fs::path& program, std::string_view package)
{
    std::error_code error;
    // Resolving every link moves the search from the folder of commands into the package itself; a
    // missing program or a loop of links ends it here.
    const fs::path target = fs::canonical(program, error);
    if (error)
        return std::nullopt;
    fs::path folder = target.parent_path();
    // Looks in the target's own folder and at most five above it. For a target
    // "pkg/dist/bin/tool.mjs" the turns read dist/bin, dist and then pkg, where the manifest lies.
    for (int depth = 0; depth < max_package_depth; ++depth) {
        if (auto bytes = read_regular_file(folder / "package.json", max_package_manifest_bytes)) {
            if (const auto parsed = parse_json(*bytes); parsed && parsed->is_object()) {
                const auto name = parsed->find("name");
                const auto version = parsed->find("version");
                // A package.json of another name, or one without a text version, does not end the
                // search: packages may hold nested manifests, and the wanted one can lie further
                // up.
                if (name != parsed->end() && name->is_string() && *name == package && version != parsed->end() &&
                    version->is_string())
                    return version->get<std::string>();
            }
        }
        // The root folder is its own parent, so going on would read the same place again.
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

Result<std::string> probe_version(std::string_view executable, const fs::path& program, const fs::path& tools_folder)
{
    SpawnOptions options;
    options.argv = {program.string(), "--version"};
    // A bare name has an empty parent folder, which would put an empty entry at the head of PATH,
    // and that stands for the current folder. Such a program keeps the PATH it inherits.
    if (program.is_absolute())
        options.set_environment = {{"PATH", path_for_program(program, tools_folder)}};
    RunOptions run_options;
    run_options.timeout = version_probe_timeout;
    auto run = run_captured(std::move(options), run_options);
    if (!run) {
        const auto& error = run.error();
        return fail(fmt::format("无法执行 {} --version: {}", executable, error.detail.empty() ? error.text : error.detail));
    }
    // Getting here only means the program was started and has ended; a timeout or a failing exit
    // is judged from the captured run.
    return version_from_output(executable, *run);
}

Result<std::string> tools_folder_package_version(std::string_view package)
{
    return package_manifest_version(npm_package_manifest(tools_folder(), package));
}

Result<std::string> package_manifest_version(const fs::path& path)
{
    std::error_code error;
    // A path that cannot be examined, for example below a folder without access, also counts as
    // not existing, since the error code is not looked at.
    if (!fs::exists(path, error))
        return fail(fmt::format("package.json 不存在: {}", path.string()));
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail(fmt::format("读取失败: {}", bytes.error().text), path.string());
    auto parsed = parse_json(*bytes);
    if (!parsed)
        return fail(fmt::format("JSON 解析失败: {}", parsed.error().text), path.string() + ": " + parsed.error().detail);
    const json document = std::move(*parsed);
    if (document.is_object()) {
        const auto version = document.find("version");
        if (version != document.end() && version->is_string())
            return version->get<std::string>();
    }
    return fail("package.json 无 version 字段", path.string());
}

Result<std::string> version_from_output(std::string_view executable, const CapturedRun& run)
{
    // Comes before the exit status, so a killed run is reported as a timeout and its partial
    // output is never parsed.
    if (run.timed_out)
        return fail(fmt::format("{} --version 超时", executable));
    const std::string out = lossy_utf8(run.stdout_text);
    const std::string err = lossy_utf8(run.stderr_text);
    // Both results are views into `out` and `err`, which must stay alive and unchanged while they
    // are used.
    const auto out_text = trim_blank(out);
    const auto err_text = trim_blank(err);
    // After a failing exit standard output is ignored, even when it holds a version.
    if (!run.status.success()) {
        if (!err_text.empty())
            if (auto version = parse_version(err_text))
                return *version;
        return fail(fmt::format("{} --version 退出码: {}", executable, exit_text(run.status)));
    }
    // The blank keeps the end of one stream from running into the start of the other: "1.2" and
    // "3" stay "1.2 3".
    const std::string text = fmt::format("{} {}", out_text, err_text);
    if (auto version = parse_version(text))
        return *version;
    return fail(fmt::format("无法解析版本号: {}", text));
}

Result<std::string> get_tool_local_version(std::string_view tool_id)
{
    const std::string executable = executable_for_tool(tool_id);
    if (executable.empty())
        return fail("unknown tool");
    const fs::path tools = tools_folder();
    if (const auto package = npm_package_for_tool(tool_id)) {
        const auto own = npm_package_manifest(tools, *package);
        std::error_code error;
        // Existence alone decides. A manifest that is there but broken gives its own failure and
        // does not fall through to the user's copy.
        if (fs::exists(own, error))
            return package_manifest_version(own);
        // Not the program's: the user's own copy, read where its command leads, else asked.
        const auto program = find_user_program(tools, executable);
        // Reading the absent manifest again is deliberate: it produces the failure text that names
        // the path in the tools folder.
        if (!program)
            return package_manifest_version(own);
        // Starts no process when the command leads into the package. A launcher script that is no
        // such link, as a version manager's shim can be, has to be run instead.
        if (auto version = linked_package_version(*program, *package))
            return std::move(*version);
        return probe_version(executable, *program, tools);
    }
    // Grok Build's installer puts it in ~/.grok/bin, which PATH often lacks.
    const auto program = find_tool_program(tools, executable);
    // When nothing was found the bare name is passed on, and probe_version then sets no PATH for
    // it.
    return probe_version(executable, program ? *program : fs::path(executable), tools);
}

}  // namespace orvane::tools
