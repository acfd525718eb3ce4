#include "skills/market/skill_npm.h"

#include "core/files/atomic_write.h"
#include "core/process/child_process.h"
#include "core/text/system_error_text.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_lock.h"
#include "skills/library/skill_text.h"
#include "skills/packages/local_packages.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/npm_package_name.h"
#include "tools/npm/tools_folder.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

constexpr auto npm_timeout = std::chrono::minutes(15);

}  // namespace

Result<std::string> install_skill_via_npm(std::string_view package_name, std::string_view slug,
                                          std::string_view name)
{
    TRY(check_new_slug(slug));
    const auto spec = TRY(tools::parse_npm_package_spec(package_name));
    auto lock = TRY(SkillLock::take(std::string(slug)));

    // A skill is its files: installed into the program's own prefix with the package's install
    // scripts off, so nothing the package brings runs with the user's rights unasked, and nothing
    // lands in the machine's global folders. Each slug has a prefix of its own, so two slugs from
    // one package keep their own files; npm fills a staging prefix, which takes the slug's place
    // only once it holds a skill, so a failed or empty install leaves the skill as it was.
    const auto prefix = npm_skill_prefix(slug);
    const auto staging = npm_skills_prefix() / "staging" / std::string(slug);
    std::error_code made;
    fs::remove_all(staging, made);
    made.clear();
    fs::create_directories(staging, made);
    if (made)
        return fail(fmt::format("npm 命令执行失败: {}", system_error_text(made)), staging.string());
    const auto discard = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    spdlog::info("[skills] npm install --prefix {} --ignore-scripts {}", staging.string(), package_name);
    SpawnOptions options;
    options.argv = {"npm", "install", "--prefix", staging.string(), "--ignore-scripts", "--no-audit", "--no-fund",
                    std::string(package_name)};
    tools::use_node_program(options, tools::tools_folder());
    RunOptions run;
    run.timeout = npm_timeout;
    auto done = run_captured(options, run);
    if (!done) {
        discard();
        return fail(fmt::format("npm 命令执行失败: {}", done.error().text), done.error().detail);
    }
    if (!done->status.success()) {
        discard();
        auto detail = std::string(trim_white_space(lossy_utf8(done->stderr_text)));
        if (detail.empty())
            detail = trim_white_space(lossy_utf8(done->stdout_text));
        spdlog::info("[skills] npm install {} failed: {}", package_name, detail);
        return fail(fmt::format("npm 安装失败: {}", detail));
    }
    std::error_code ignored;
    if (!fs::is_regular_file(staging / "node_modules" / spec.name / "SKILL.md", ignored)) {
        discard();
        spdlog::info("[skills] npm package {} holds no SKILL.md", package_name);
        return fail("npm 包中没有 SKILL.md，不是有效的技能");
    }
    spdlog::info("[skills] npm install {} succeeded", package_name);
    std::error_code moved;
    fs::remove_all(prefix, moved);
    if (!moved) {
        fs::create_directories(prefix.parent_path(), moved);
        if (!moved)
            fs::rename(staging, prefix, moved);
    }
    if (moved) {
        discard();
        return fail(fmt::format("npm 命令执行失败: {}", system_error_text(moved)), prefix.string());
    }
    const auto folder = skills_dir() / slug;
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error)
        (void)write_file_atomically(folder / ".npm", package_name);
    return fmt::format("已安装: {} (via npm)", name);
}

}  // namespace orvane::skills
