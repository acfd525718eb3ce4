/*
 * Brings skill packages from disk into the skills folder and turns a saved skill into an installed
 * one. The three functions that take a ZIP open it as an archive and leave the folder work to
 * unpack_skill_package, differing in the options they pass. What links the calls is on disk: a
 * saved skill carries the ".saved_only" marker until install_saved_skill removes it. TRY returns
 * the first failure to the caller, so later steps run only on checked input.
 */
#include "skills/packages/local_packages.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/text/utf8.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_lock.h"
#include "skills/library/skill_text.h"
#include "skills/packages/skill_package.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

// For slugs that may already have a folder: looser than check_new_slug, so a skill whose name
// starts with "-" can still be installed or replaced.
Result<> check_package_slug(std::string_view slug)
{
    if (!usable_slug(slug))
        return fail(unusable_slug_text(slug));
    return {};
}

// The setup log beside the skills folder; replaced whole, and a failed write is ignored.
void write_setup_log(const fs::path& zip_path, std::string_view slug)
{
    const auto text = fmt::format("skills_dir = {}\nzip_path = {}\nslug = {}\n", debug_quoted(skills_dir().string()),
                                  zip_path.string(), slug);
    (void)write_file_atomically(skills_dir().parent_path() / "install_debug.log", text);
}

}  // namespace

std::string unusable_slug_text(std::string_view slug)
{
    return fmt::format("无效的技能 slug: '{}'（不能为空，不能是 . 或 ..，不能含 / \\ :）", slug);
}

Result<> check_new_slug(std::string_view slug)
{
    // The refused slug may hold control or format characters, so the message takes it through
    // shown_slug.
    if (!usable_new_slug(slug))
        return fail(fmt::format("无效的技能 slug: '{}'（不能为空，不能是 . 或 ..，不能含 / \\ : 或控制、格式字符，"
                                "不能以 - 开头，首尾不能有空白）",
                                shown_slug(slug)));
    return {};
}

Result<std::string> install_local_skill(const fs::path& zip_path, std::string_view slug)
{
    TRY(check_new_slug(slug));
    // Written before the remaining checks, so an install refused below still leaves its inputs in
    // the log.
    write_setup_log(zip_path, slug);
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link occupies the slug.
    // Existing::Refuse carries the same rule into the unpacking.
    if (fs::exists(fs::symlink_status(skills_dir() / slug, error)))
        return fail(fmt::format("技能 '{}' 已存在，请先卸载或换一个 slug", slug));
    const auto archive = TRY(PackageArchive::open(zip_path));
    const auto unpacked = TRY(unpack_skill_package(archive, slug, {Existing::Refuse, false, true, "install_local_skill"}));
    spdlog::info("Installed local skill: {} at {}", slug, debug_quoted(unpacked.folder.string()));
    return fmt::format("技能 '{}' 安装成功{}", slug, skipped_entries_note(unpacked.skipped_entries));
}

Result<std::string> upload_skill_local(const fs::path& zip_path, std::string_view slug)
{
    TRY(check_new_slug(slug));
    std::error_code error;
    if (fs::exists(fs::symlink_status(skills_dir() / slug, error)))
        return fail(fmt::format("技能 '{}' 已存在，请先卸载或换一个 slug", slug));
    const auto archive = TRY(PackageArchive::open(zip_path));
    // The flags are the reverse of install_local_skill's: the skill is marked as saved only, and
    // SKILL.md may be missing until install_saved_skill asks for it.
    const auto unpacked = TRY(unpack_skill_package(archive, slug, {Existing::Refuse, true, false, "upload_skill_local"}));
    spdlog::info("Uploaded local skill: {} to {}", slug, debug_quoted(unpacked.folder.string()));
    return fmt::format("技能 '{}' 已保存到本地 skills 目录{}", slug, skipped_entries_note(unpacked.skipped_entries));
}

Result<std::string> install_saved_skill(std::string_view slug)
{
    TRY(check_package_slug(slug));
    // Held until return, so the checks and the marker's removal happen under one lock.
    auto lock = TRY(SkillLock::take(std::string(slug)));
    const auto folder = skills_dir() / slug;
    std::error_code error;
    if (!fs::exists(folder, error))
        return fail(fmt::format("技能 '{}' 不存在", slug));
    // As every install that requires SKILL.md: a file the chat and the skill list can read.
    if (!fs::is_regular_file(fs::symlink_status(folder / "SKILL.md", error)))
        return fail(fmt::format("技能 '{}' 缺少 SKILL.md，无法安装", slug));
    // Read only to prove that it can be read within the size limit and is UTF-8; the text is then
    // dropped.
    const auto text = read_regular_file(folder / "SKILL.md", max_skill_text_bytes);
    if (!text)
        return fail(fmt::format("技能 '{}' 的 SKILL.md 无法读取，无法安装: {}", slug, file_error_text(text.error())));
    if (!is_utf8(*text))
        return fail(fmt::format("技能 '{}' 的 SKILL.md 不是 UTF-8 编码的文本，无法安装", slug));
    // Comes after every check, so a refused skill stays saved only. A missing marker is no error
    // for remove, so repeating the call succeeds.
    fs::remove(folder / ".saved_only", error);
    spdlog::info("Installed saved skill: {} at {}", slug, debug_quoted(folder.string()));
    return fmt::format("技能 '{}' 安装成功", slug);
}

Result<std::string> reinstall_skill_local(std::string_view slug, const fs::path& zip_path)
{
    TRY(check_package_slug(slug));
    const auto archive = TRY(PackageArchive::open(zip_path));
    // Marks the result as saved only, even over an installed skill, which then needs
    // install_saved_skill again.
    const auto unpacked = TRY(unpack_skill_package(archive, slug, {Existing::Replace, true, false, "upload_skill_local"}));
    spdlog::info("Uploaded local skill: {} to {}", slug, debug_quoted(unpacked.folder.string()));
    return fmt::format("技能 '{}' 已保存到本地 skills 目录{}", slug, skipped_entries_note(unpacked.skipped_entries));
}

}  // namespace orvane::skills
