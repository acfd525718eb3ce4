/*
 * Supplies the bundled skill list from the first source that works: a skills.json in the given
 * resource folder, one in the data folder, then a table compiled in. Rows from each source pass
 * through bundled_entry, so the caller gets the same kind of entry whichever won. from_file turns
 * a failure into nullopt, which is what moves get_bundled_skills on to the next source; lists are
 * never merged.
 */
#include "skills/library/bundled_skills.h"

#include "platform/paths.h"
#include "skills/library/skill_text.h"

#include <array>

namespace orvane::skills {

namespace {

std::vector<SkillEntry> builtin_table()
{
    static const auto& rows = *new std::array<BundledSkill, 11>{{  // never destroyed: tasks read it
        {"agent-email", "Agent Email",
         "通过 QQ Agent 邮箱（OAuth 2.1）专用 CLI 工具操作邮件：发送、回复、转发、搜索、读取、下载附件、管理收件箱",
         "邮件", "DIzor", "1.0.0"},
        {"pdf", "PDF 处理", "PDF 文件读取、合并、拆分、旋转、加水印、提取图片、OCR 识别", "文档", "OpenClaw", "1.0.0"},
        {"xlsx", "Excel 处理", "Excel 文件读取、编辑、格式化、图表生成、数据清洗", "表格", "OpenClaw", "1.0.0"},
        {"docx", "Word 处理", "Word 文档创建、读取、编辑、格式化、模板生成", "文档", "OpenClaw", "1.0.0"},
        {"dizor-rules", "DIzor 运行规则", "OpenClaw 系统基础运行规则，强制加载，不可卸载", "系统", "OpenClaw", "1.0.0"},
        {"dizor-env", "环境诊断工具", "OpenClaw skill 全链路环境诊断与安装工具", "系统", "OpenClaw", "1.0.0"},
        {"find-skills", "技能发现助手", "帮助用户发现和安装 Agent 技能", "系统", "OpenClaw", "1.0.0"},
        {"multi-search-engine", "多搜索引擎聚合", "集成 17 个搜索引擎（8 个国内 + 9 个国际），支持高级搜索语法", "搜索",
         "OpenClaw", "1.0.0"},
        {"xbrowser", "浏览器自动化", "控制真实 Chrome/Edge/QQ 浏览器，支持登录态复用、截图、表单填写", "浏览器",
         "OpenClaw", "1.0.0"},
        {"persona-switch", "人设切换", "切换 Agent 人设（赛博朋友/温柔伴侣/创始人龙虾）", "系统", "OpenClaw", "1.0.0"},
        {"hermes", "Hermès 信息助手", "爱马仕产品、新闻、财务、官网资源查询", "信息", "OpenClaw", "1.0.0"},
    }};
    std::vector<SkillEntry> entries;
    for (const auto& row : rows)
        entries.push_back(bundled_entry(row));
    return entries;
}

// As large as a skills index the market answers.
constexpr std::uintmax_t max_skills_file_bytes = 8u << 20;

std::optional<std::vector<SkillEntry>> from_file(const std::filesystem::path& file)
{
    // The limit is 8 << 20, that is 8388608 bytes. A failed read and a failed parse end alike, in
    // nullopt.
    auto text = read_utf8_file(file, max_skills_file_bytes);
    if (!text)
        return std::nullopt;
    auto parsed = read_skills_file(*text);
    if (!parsed)
        return std::nullopt;
    // A file that parses to no skills still gives a list, an empty one, and the sources after it
    // are then not tried.
    std::vector<SkillEntry> entries;
    for (const auto& skill : parsed->skills)
        entries.push_back(bundled_entry(skill));
    return entries;
}

}  // namespace

std::optional<std::filesystem::path> program_resource_dir()
{
    auto program = platform::current_executable();
    if (!program)
        return std::nullopt;
    return program->parent_path();
}

std::vector<SkillEntry> get_bundled_skills(const std::optional<std::filesystem::path>& resource_dir)
{
    if (resource_dir)
        if (auto entries = from_file(*resource_dir / "skills.json"))
            return std::move(*entries);
    // An empty data folder is skipped, since joining it with "skills.json" would name a file in
    // the working directory.
    if (auto data = platform::app_data_dir(); !data.empty())
        if (auto entries = from_file(data / "skills.json"))
            return std::move(*entries);
    return builtin_table();
}

}  // namespace orvane::skills
