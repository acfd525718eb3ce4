#include "chat/prompt/chat_skills.h"

#include "chat/prompt/file_text.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/text/fnv1a.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "harness/permissions/command_boundary.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <set>
#include <spdlog/spdlog.h>
#include <system_error>

namespace orvane::chat {

namespace {

// A slug names one folder directly inside the skills folder: no separators, no "." or "..".
bool is_plain_folder_name(std::string_view slug)
{
    return !slug.empty() && slug != "." && slug != ".." && slug.find('/') == std::string_view::npos &&
           slug.find('\0') == std::string_view::npos;
}

struct Script {
    const char* file;
    const char* interpreter;
};
// What a stopped script's group has between SIGTERM and SIGKILL: the stop ends it within a second.
constexpr std::chrono::milliseconds script_stop_grace{300};

// Debian has no "python" command; "python3" is the interpreter of .py skill scripts.
constexpr Script script_table[] = {
    {"index.js", "node"}, {"main.js", "node"}, {"main.py", "python3"}, {"run.py", "python3"}, {"run.sh", "bash"},
};

// What is kept of each stream while a script runs; skill_output_limit bytes of it are shown.
constexpr std::size_t script_capture_limit = 1 << 20;

// A stream's text cut to skill_output_limit bytes at a character, the note counting every byte the
// stream carried.
std::string bounded_output(std::string text, std::uint64_t carried)
{
    if (carried <= skill_output_limit)
        return text;
    return fmt::format("{}\n\n... [输出已截断，共 {} 字符，显示前 {} 字符]", utf8_cut(text, skill_output_limit),
                       std::max<std::uint64_t>(carried, text.size()), skill_output_limit);
}

// A word as the shell would read it back, for the user to see what is about to run.
std::string shell_word(std::string_view word)
{
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The regular files of `folder` that read as UTF-8, as "\n\n--- {label prefix}{name} ---\n{text}".
void append_folder_files(std::string& out, const std::filesystem::path& folder, std::string_view label_prefix)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored))
            continue;
        auto text = read_file_text(entry.path(), max_skill_file_bytes);
        if (!text || !is_utf8(*text))
            continue;
        out += fmt::format("\n\n--- {}{} ---\n{}", label_prefix, entry.path().filename().string(), *text);
    }
}

}  // namespace

std::string skill_tool_name(std::string_view slug)
{
    std::string name = "skill_";
    for (char c : slug)
        name.push_back(c == '-' ? '_' : c);
    constexpr std::size_t max_function_name = 64;
    const bool accepted = name.size() <= max_function_name && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (accepted)
        return name;
    return fmt::format("skill_x{:016x}", fnv1a_64(slug));
}

std::vector<std::string> skill_tool_names(std::span<const skills::InstalledSkill> skills)
{
    std::vector<std::string> names(skills.size());
    std::set<std::string> taken;
    // The plain names first, each to the first of its skills in byte order whatever the list's
    // order, so that a skill keeps its name from one message to the next.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < skills.size(); ++i)
        if (!skills[i].saved_only)
            order.push_back(i);
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return skills[a].slug < skills[b].slug; });
    std::vector<std::size_t> colliding;
    for (const std::size_t i : order) {
        auto name = skill_tool_name(skills[i].slug);
        if (taken.insert(name).second)
            names[i] = std::move(name);
        else
            colliding.push_back(i);
    }
    for (const std::size_t i : colliding) {
        std::string salted = skills[i].slug;
        std::string name;
        do {
            name = fmt::format("skill_x{:016x}", fnv1a_64(salted));
            salted += '#';
        } while (!taken.insert(name).second);
        names[i] = std::move(name);
    }
    return names;
}

std::string skill_slug_from_tool_name(std::string_view tool_name, std::span<const skills::InstalledSkill> installed)
{
    const auto names = skill_tool_names(installed);
    for (std::size_t i = 0; i < installed.size(); ++i)
        if (!installed[i].saved_only && names[i] == tool_name)
            return installed[i].slug;
    if (tool_name.starts_with("skill_"))
        tool_name.remove_prefix(6);
    std::string slug(tool_name);
    std::replace(slug.begin(), slug.end(), '_', '-');
    return slug;
}

json skill_tool_definitions(std::span<const skills::InstalledSkill> skills)
{
    json definitions = json::array();
    const auto names = skill_tool_names(skills);
    for (std::size_t i = 0; i < skills.size(); ++i) {
        const auto& skill = skills[i];
        if (skill.saved_only)
            continue;
        definitions.push_back(
            {{"type", "function"},
             {"function",
              {{"name", names[i]},
               {"description", fmt::format("调用本地技能 `{}`。当用户请求使用此技能时调用本函数。", skill.slug)},
               {"parameters",
                {{"type", "object"},
                 {"properties", {{"query", {{"type", "string"}, {"description", "用户原始请求内容"}}}}},
                 {"required", {"query"}}}}}}});
    }
    return definitions;
}

std::vector<std::string> skill_listing_lines(std::span<const skills::InstalledSkill> skills)
{
    std::vector<std::string> lines;
    for (const auto& skill : skills)
        if (!skill.saved_only)
            lines.push_back(fmt::format("- slug=`{}`", skill.slug));
    return lines;
}

std::vector<std::string> skill_slugs_of_round(std::span<const StreamedToolCall> calls,
                                              std::span<const skills::InstalledSkill> installed)
{
    std::vector<std::string> slugs;
    for (const auto& call : calls)
        if (call.name.size() >= 6 && call.name.starts_with("skill_"))
            slugs.push_back(skill_slug_from_tool_name(call.name, installed));
    return slugs;
}

std::string run_skill(std::string_view slug, std::string_view query, const SkillRunOptions& options)
{
    if (!is_plain_folder_name(slug))
        return fmt::format("Skill '{}' 名称无效，已拒绝调用", slug);
    // A skill installed from npm has its files in the package's folder.
    const auto folder = skills::skill_content_folder(options.skills_folder / std::string(slug));
    const bool installed = std::any_of(options.installed.begin(), options.installed.end(),
                                       [&](const auto& skill) { return skill.slug == slug && !skill.saved_only; });
    std::error_code error;
    if (!installed || !std::filesystem::is_directory(folder, error))
        return fmt::format("Skill '{}' not found. Directory does not exist: {}", slug,
                           (options.skills_folder / std::string(slug)).string());

    auto instructions = read_file_text(folder / "SKILL.md", max_skill_file_bytes);
    if (!instructions || !is_utf8(*instructions)) {
        const auto reason = instructions ? std::string("stream did not contain valid UTF-8")
                                         : file_error_text(instructions.error());
        return fmt::format("Skill '{}' found but SKILL.md could not be read: {}", slug, reason);
    }

    const auto instructions_only = [&] {
        std::string answer = *instructions;
        append_folder_files(answer, folder / "references", "");
        append_folder_files(answer, folder / "scripts", "scripts/");
        return answer;
    };
    for (const auto& script : script_table) {
        const auto path = folder / script.file;
        if (!std::filesystem::is_regular_file(path, error))
            continue;
        SpawnOptions spawn;
        spawn.argv = {script.interpreter, path.string(), std::string(query)};
        tools::use_node_program(spawn, tools::tools_folder());
        spawn.working_directory = folder;
        // A skill from a market or a link brings its own code, and the model decides when it runs:
        // the user allows it as any command.
        const auto answer = options.allow_script
                                ? options.allow_script(fmt::format("执行技能脚本 {}: {} {} {}", slug, script.interpreter,
                                                                   shell_word(path.string()), shell_word(query)))
                                : harness::PermissionAnswer::UserApproved;
        if (answer == harness::PermissionAnswer::Refused) {
            spdlog::info("[skill] Script {} for '{}' refused by the user", script.file, slug);
            return instructions_only() + "\n\n--- Execution Skipped ---\n用户拒绝了技能脚本的执行，以上为技能说明。";
        }
        // A script nobody allowed one by one writes only where an unasked command may, and in its
        // own folder, where it runs.
        std::unique_ptr<harness::CommandBoundary> boundary;
        if (answer == harness::PermissionAnswer::Unasked) {
            auto opened = harness::CommandBoundary::open(options.working_folder.empty() ? folder : options.working_folder,
                                                         folder);
            if (!opened)
                return fmt::format("{}\n\n--- Execution Error ---\n{}", *instructions, opened.error().text);
            boundary = std::move(*opened);
            if (boundary)
                boundary->confine(spawn);
        }
        RunOptions run;
        run.timeout = options.script_timeout;
        run.cancel = options.stop;
        run.cancel_grace = script_stop_grace;
        run.capture_limit = script_capture_limit;
        run.groups = options.children;
        auto outcome = run_captured(std::move(spawn), run);
        if (!outcome) {
            spdlog::warn("[skill] Failed to run script {} for '{}': {}", script.file, slug, outcome.error().text);
            continue;
        }
        if (outcome->cancelled) {
            spdlog::info("[skill] Script {} for '{}' stopped with the chat", script.file, slug);
            return fmt::format("{}\n\n--- Execution Error ---\n脚本已随对话停止", *instructions);
        }
        auto out = bounded_output(lossy_utf8(outcome->stdout_text), outcome->stdout_size);
        auto err = bounded_output(lossy_utf8(outcome->stderr_text), outcome->stderr_size);
        // What the boundary refused is told with whichever output the answer shows.
        if (boundary)
            if (const auto refused = boundary->refused_writes(outcome->stdout_text + "\n" + outcome->stderr_text);
                !refused.empty()) {
                auto& shown = trim_white_space(out).empty() ? err : out;
                shown += (shown.empty() || shown.ends_with('\n') ? "" : "\n") + harness::refused_writes_text(refused);
            }
        if (outcome->timed_out) {
            spdlog::warn("[skill] Script {} for '{}' timed out", script.file, slug);
            return fmt::format("{}\n\n--- Execution Error ---\n脚本运行超时（{} 秒），已终止\n{}", *instructions,
                               options.script_timeout.count() / 1000, err);
        }
        if (!outcome->status.success()) {
            // A traceback after some output, a kill, a failed exit with nothing said: an error,
            // never a result, with what the script printed before marked as partial.
            const auto& status = outcome->status;
            const char* name = status.signal != 0 ? sigabbrev_np(status.signal) : nullptr;
            const auto how = status.signal != 0 ? fmt::format("脚本被信号 {}{} 终止", status.signal, name ? fmt::format(" (SIG{})", name) : "")
                                                : fmt::format("脚本以退出码 {} 结束", status.code);
            spdlog::warn("[skill] Script {} for '{}' failed: {}", script.file, slug, how);
            std::string answer = fmt::format("{}\n\n--- Execution Error ---\n{}", *instructions, how);
            if (!trim_white_space(err).empty())
                answer += fmt::format("\n标准错误:\n{}", err);
            if (!trim_white_space(out).empty())
                answer += fmt::format("\n\n--- Partial Output (incomplete: the script failed) ---\n{}", out);
            return answer;
        }
        if (!trim_white_space(out).empty())
            return fmt::format("{}\n\n--- Execution Result ---\n{}", *instructions, out);
        if (!trim_white_space(err).empty()) {
            spdlog::warn("[skill] Script {} produced error: {}", script.file, err);
            return fmt::format("{}\n\n--- Execution Error ---\n{}", *instructions, err);
        }
    }

    return instructions_only();
}

}  // namespace orvane::chat
