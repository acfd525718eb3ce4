// Installed skills in the chat: one tool function per skill, the listing in the system prompt,
// the slugs of a round's skill calls, and running a skill for a call.
#pragma once
#include "chat/stream/streamed_tool_call.h"
#include "core/json_fwd.h"
#include "harness/permissions/permission_gate.h"
#include "skills/library/installed_skills.h"
#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class CancelToken;
class ChildGroupSet;
}

namespace orvane::chat {

// "skill_" followed by the slug with every "-" as "_". A name providers refuse (a function name is
// ASCII letters, digits, "_" and "-", at most 64 bytes: a slug in Chinese, a long one) is instead
// "skill_x" and 16 hexadecimal digits of the slug's FNV-1a hash; a provider that is sent one such
// name refuses the whole request, and so every message of the chat.
std::string skill_tool_name(std::string_view slug);
// The tool name of each skill of the list (empty for a saved-only one), in list order: its
// skill_tool_name, unless skills share it ("dup-name" and "dup_name" both give "skill_dup_name"):
// then the first of them in byte order keeps it and each other is "skill_x" and a hash of its slug,
// so that every skill is offered, and called, under a name of its own.
std::vector<std::string> skill_tool_names(std::span<const skills::InstalledSkill> skills);
// The way back: the installed skill whose tool name it is, else a leading "skill_" dropped and
// every "_" as "-".
std::string skill_slug_from_tool_name(std::string_view tool_name,
                                      std::span<const skills::InstalledSkill> installed = {});

// One definition per skill that is not saved-only, in list order, taking one "query" text.
json skill_tool_definitions(std::span<const skills::InstalledSkill> skills);

// "- slug=`{}`" per skill that is not saved-only, in list order.
std::vector<std::string> skill_listing_lines(std::span<const skills::InstalledSkill> skills);

// For each call named "skill_…" (at least 6 bytes), its slug, in call order, repeats kept.
std::vector<std::string> skill_slugs_of_round(std::span<const StreamedToolCall> calls,
                                              std::span<const skills::InstalledSkill> installed = {});

struct SkillRunOptions {
    std::filesystem::path skills_folder;               // skills::skills_dir() in the product
    std::span<const skills::InstalledSkill> installed;  // only these (not saved-only) may run
    std::chrono::milliseconds script_timeout{120'000};
    const CancelToken* stop = nullptr;  // raised: a running script's group is ended at once
    // Asked before each script runs, with "执行技能脚本 {slug}: {command}"; Refused refuses it. Empty:
    // every script may run as the user's own.
    std::function<harness::PermissionAnswer(std::string_view summary)> allow_script = {};
    // Where a script allowed unasked may write besides its own folder (the agent's working
    // folder): it runs inside the write boundary of those.
    std::filesystem::path working_folder = {};
    ChildGroupSet* children = nullptr;  // each script's group joins it; may be null
};

// What is shown of each stream of a script: the rest is read and dropped, and counted in the note.
inline constexpr std::size_t skill_output_limit = 8000;

// What the skill contributes as a call's result: its SKILL.md with the output of the first script
// of the table (index.js, main.js with node; main.py, run.py with python3; run.sh with bash) that
// printed anything (at most skill_output_limit bytes of it, "[输出已截断，共 N 字符，显示前 M 字符]"
// after a cut), or else with its reference and script files. A slug that is not an installed
// skill, or that would name a path outside the skills folder, is answered with a refusal; no script
// runs then. Scripts get an argument vector (script path, query), the skill's folder as working
// folder, empty input and the time-out; a stop ends the script and no other runs. A script that
// `allow_script` refuses does not run, and no later one: the answer is the instructions alone,
// with a line saying that the user refused. Never fails: failures are answered as texts. Blocking.
std::string run_skill(std::string_view slug, std::string_view query, const SkillRunOptions& options);

}  // namespace orvane::chat
