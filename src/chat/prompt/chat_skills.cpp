#include "chat/prompt/chat_skills.h"

#include "chat/prompt/file_text.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/text/fnv1a.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <fmt/format.h>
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

std::string skill_slug_from_tool_name(std::string_view tool_name, std::span<const skills::InstalledSkill> installed)
{
    for (const auto& skill : installed)
        if (!skill.saved_only && skill_tool_name(skill.slug) == tool_name)
            return skill.slug;
    if (tool_name.starts_with("skill_"))
        tool_name.remove_prefix(6);
    std::string slug(tool_name);
    std::replace(slug.begin(), slug.end(), '_', '-');
    return slug;
}

json skill_tool_definitions(std::span<const skills::InstalledSkill> skills)
{
    json definitions = json::array();
    for (const auto& skill : skills) {
        if (skill.saved_only)
            continue;
        definitions.push_back(
            {{"type", "function"},
             {"function",
              {{"name", skill_tool_name(skill.slug)},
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
    const auto folder = options.skills_folder / std::string(slug);
    const bool installed = std::any_of(options.installed.begin(), options.installed.end(),
                                       [&](const auto& skill) { return skill.slug == slug && !skill.saved_only; });
    std::error_code error;
    if (!installed || !std::filesystem::is_directory(folder, error))
        return fmt::format("Skill '{}' not found. Directory does not exist: {}", slug, folder.string());

    auto instructions = read_file_text(folder / "SKILL.md", max_skill_file_bytes);
    if (!instructions || !is_utf8(*instructions)) {
        const auto reason = instructions ? std::string("stream did not contain valid UTF-8")
                                         : file_error_text(instructions.error());
        return fmt::format("Skill '{}' found but SKILL.md could not be read: {}", slug, reason);
    }

    for (const auto& script : script_table) {
        const auto path = folder / script.file;
        if (!std::filesystem::is_regular_file(path, error))
            continue;
        SpawnOptions spawn;
        spawn.argv = {script.interpreter, path.string(), std::string(query)};
        spawn.working_directory = folder;
        RunOptions run;
        run.timeout = options.script_timeout;
        run.cancel = options.stop;
        run.cancel_grace = script_stop_grace;
        auto outcome = run_captured(std::move(spawn), run);
        if (!outcome) {
            spdlog::warn("[skill] Failed to run script {} for '{}': {}", script.file, slug, outcome.error().text);
            continue;
        }
        if (outcome->cancelled) {
            spdlog::info("[skill] Script {} for '{}' stopped with the chat", script.file, slug);
            return fmt::format("{}\n\n--- Execution Error ---\n脚本已随对话停止", *instructions);
        }
        auto out = lossy_utf8(outcome->stdout_text);
        auto err = lossy_utf8(outcome->stderr_text);
        if (outcome->timed_out) {
            spdlog::warn("[skill] Script {} for '{}' timed out", script.file, slug);
            return fmt::format("{}\n\n--- Execution Error ---\n脚本运行超时（{} 秒），已终止\n{}", *instructions,
                               options.script_timeout.count() / 1000, err);
        }
        if (!trim_white_space(out).empty())
            return fmt::format("{}\n\n--- Execution Result ---\n{}", *instructions, out);
        if (!trim_white_space(err).empty()) {
            spdlog::warn("[skill] Script {} produced error: {}", script.file, err);
            return fmt::format("{}\n\n--- Execution Error ---\n{}", *instructions, err);
        }
    }

    std::string answer = *instructions;
    append_folder_files(answer, folder / "references", "");
    append_folder_files(answer, folder / "scripts", "scripts/");
    return answer;
}

}  // namespace orvane::chat
