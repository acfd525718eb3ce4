/*
 * Reads the skills index published on the site and prepares changed copies of it for upload. Each
 * edit downloads the index afresh, changes the list in memory and writes the whole of it to one
 * local file; sending that file is not done here. The upload file therefore holds the published
 * index with the latest edit applied, not a sum of earlier edits.
 */
#include "skills/market/skills_index.h"

#include "core/files/atomic_write.h"
#include "core/text/utf8.h"
#include "platform/paths.h"
#include "skills/market/skill_endpoints.h"

#include <fmt/format.h>

namespace orvane::skills {

using namespace std::chrono_literals;

namespace {

// The published index as an edit starts from it; no user agent, as the site's own tools send none.
Result<SkillsIndex> published_index(std::string_view site)
{
    auto answer = http_get(skills_index_url(site), 8s, max_document_bytes, false);
    if (!answer)
        return fail(fmt::format("下载技能列表失败: {}", answer.error().text), answer.error().detail);
    if (answer->cut)
        return fail("读取失败: 响应过大");
    // The HTTP status is not consulted: an error page fails here because it is no index. Bytes
    // that are not UTF-8 are replaced first, so they cannot reach the file written later.
    auto index = read_skills_index(lossy_utf8(answer->body));
    if (!index)
        return fail(fmt::format("解析失败: {}", index.error().text));
    return index;
}

Result<std::filesystem::path> save_upload_file(const SkillsIndex& index)
{
    const auto file = skills_upload_file();
    // The atomic write leaves either the old file or the complete new one, so an upload does not
    // pick up half an index.
    if (auto written = write_file_atomically(file, write_skills_index_pretty(index)); !written)
        return fail(fmt::format("写入临时文件失败: {}", written.error().detail), written.error().detail);
    return file;
}

}  // namespace

std::string ping_skillhub(std::string_view site)
{
    // A cap of 0 is enough, as only the head matters. Any status counts as "OK", because the probe
    // asks whether the site answers.
    auto answer = http_get(skills_index_url(site), 5s, 0);
    if (!answer)
        return fmt::format("FAIL: {}", answer.error().text);
    return fmt::format("OK: {}", status_line(answer->status));
}

Result<std::vector<SkillInfo>> get_skills_index(std::string_view site)
{
    auto answer = http_get(skills_index_url(site), 8s, max_document_bytes);
    if (!answer)
        return fail(fmt::format("无法连接: {}", answer.error().text), answer.error().detail);
    if (answer->cut)
        return fail("解析失败: 响应过大");
    auto index = read_skills_index(answer->body);
    if (!index)
        return fail(fmt::format("解析失败: {}", index.error().text));
    // The list is moved out of the local result to spare a copy.
    return std::move(index->skills);
}

std::filesystem::path skills_upload_file()
{
    return platform::app_data_dir() / "skills_upload.json";
}

Result<std::string> add_skill_to_index(std::string_view site, const SkillInfo& skill)
{
    auto index = TRY(published_index(site));
    // Slugs are compared exactly, including case. The check precedes the change, so a refusal
    // writes no file.
    for (const auto& entry : index.skills)
        if (entry.slug == skill.slug)
            return fail(fmt::format("技能 '{}' 已存在", skill.slug));
    index.skills.push_back(skill);
    // The total is stored in the index beside the list and has to be set after each change: 12
    // entries and a new one give 13, in the file and in the message.
    index.total = index.skills.size();
    const auto file = TRY(save_upload_file(index));
    return fmt::format("已添加 {} 到列表（共 {} 个技能），文件已保存到 {}", skill.name, index.total, file.string());
}

Result<std::string> remove_skill_from_index(std::string_view site, std::string_view slug)
{
    auto index = TRY(published_index(site));
    // Duplicates of the slug all go at once. With none found the function returns before saving,
    // and an earlier upload file stays as it was.
    const auto removed = std::erase_if(index.skills, [&](const SkillInfo& entry) { return entry.slug == slug; });
    if (removed == 0)
        return fail(fmt::format("未找到技能 '{}'", slug));
    index.total = index.skills.size();
    const auto file = TRY(save_upload_file(index));
    return fmt::format("已从列表删除 {}（剩余 {} 个技能），文件已保存到 {}", slug, index.total, file.string());
}

}  // namespace orvane::skills
