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
    TRY(tools::parse_npm_package_spec(package_name));
    auto lock = TRY(SkillLock::take(std::string(slug)));

    // A skill is its files: installed into the program's own prefix with the package's install
    // scripts off, so nothing the package brings runs with the user's rights unasked, and nothing
    // lands in the machine's global folders.
    const auto prefix = npm_skills_prefix();
    std::error_code made;
    fs::create_directories(prefix, made);
    if (made)
        return fail(fmt::format("npm 命令执行失败: {}", system_error_text(made)), prefix.string());
    spdlog::info("[skills] npm install --prefix {} --ignore-scripts {}", prefix.string(), package_name);
    SpawnOptions options;
    options.argv = {"npm", "install", "--prefix", prefix.string(), "--ignore-scripts", "--no-audit", "--no-fund",
                    std::string(package_name)};
    tools::use_node_program(options, tools::tools_folder());
    RunOptions run;
    run.timeout = npm_timeout;
    auto done = run_captured(options, run);
    if (!done)
        return fail(fmt::format("npm 命令执行失败: {}", done.error().text), done.error().detail);
    if (!done->status.success()) {
        auto detail = std::string(trim_white_space(lossy_utf8(done->stderr_text)));
        if (detail.empty())
            detail = trim_white_space(lossy_utf8(done->stdout_text));
        spdlog::info("[skills] npm install {} failed: {}", package_name, detail);
        return fail(fmt::format("npm 安装失败: {}", detail));
    }
    spdlog::info("[skills] npm install {} succeeded", package_name);
    const auto folder = skills_dir() / slug;
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error)
        (void)write_file_atomically(folder / ".npm", package_name);
    return fmt::format("已安装: {} (via npm)", name);
}

}  // namespace orvane::skills
