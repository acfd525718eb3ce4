/*
 * Checks the text that compose_system_prompt builds from a PromptInputs by searching the finished
 * string for literal fragments. One case passes bare inputs, the other adds skills, memory files,
 * recalled memories and two tool lists. Many fragments run from the end of one block into the
 * heading of the next, so a single search checks the order and the blank line between neighbours
 * as well as the wording.
 */
#include "chat/prompt/system_prompt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::chat {
namespace {

using nlohmann::json;

// Sets just the three values the identity and tool blocks print, so a test adds only the blocks it
// is about.
PromptInputs plain_inputs()
{
    PromptInputs inputs;
    inputs.workdir = "/home/ann/proj";
    inputs.local_time = "2026-12-15 20:30";
    inputs.environment = "linux (x86_64)";
    return inputs;
}

// Keeps the marker and the rest of the prompt up to its end, so comparing the result for equality
// also shows that nothing follows. The npos check matters because substr(npos) would throw.
std::string after(const std::string& prompt, std::string_view marker)
{
    const auto at = prompt.find(marker);
    return at == std::string::npos ? std::string() : prompt.substr(at);
}

// No skills, no memory files, no recall and no outside tools: identity, the no-skill sentence, the
// memory rule and the tool rules, in this order, with nothing after the last rule.
TEST(SystemPrompt, PlainPromptIsIdentitySkillsMemoryRuleAndToolRules)
{
    const auto prompt = compose_system_prompt(plain_inputs());
    EXPECT_TRUE(prompt.starts_with("【身份信息】\n你是 Orvane AI 助手，运行在 Orvane 桌面应用内。\n- 产品名称：Orvane\n- 版本号：0.2.1\n"));
    EXPECT_NE(prompt.find("- 运行环境：linux (x86_64)\n- 当前时间：2026-12-15 20:30\n- 工作目录：/home/ann/proj\n\n【身份回答规则】\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("4. 与身份无关的问题正常回答，不受本节限制。\n\n你是 Orvane AI 助手。当前没有安装任何本地技能，直接回答用户问题即可。\n\n【记忆功能】\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("→ 回复末尾加上 [记忆: 用户偏好 pnpm 作为包管理器]\n\n【Agent 工具】\n"), std::string::npos);
    EXPECT_NE(prompt.find("mode 三档：general=调研(只读) / plan=规划(只读,输出计划) / build=执行(可写文件/执行命令)\n相对路径基于工作目录：/home/ann/proj\n\n【Agent 行为规则】\n"),
              std::string::npos);
    EXPECT_TRUE(prompt.ends_with("若用户点击取消，工具会返回错误，你据此调整方案。"));
    EXPECT_EQ(prompt.find("【MCP 扩展工具】"), std::string::npos);
    EXPECT_EQ(prompt.find("<!--"), std::string::npos);
}

TEST(SystemPrompt, EveryOptionalBlockInItsPlace)
{
    auto inputs = plain_inputs();
    inputs.skill_lines = {"- slug=`pdf-tools`", "- slug=`polymarket`"};
    // The first file holds only whitespace and must vanish together with its name; the second must
    // be trimmed to `pnpm`.
    inputs.memory_files = {{"CLAUDE.md", "  \n\n"}, {"MEMORY.md", "\n\n pnpm \n\n"}};
    inputs.recalled_memories = {"用户偏好 pnpm", "项目用 C++23"};
    // The second tool has no description and still gets a line ending in `: `; the third has no
    // name and gets none.
    const json mcp = json::array({{{"type", "function"}, {"function", {{"name", "mcp__fs__read"}, {"description", "读文件"}}}},
                                  {{"type", "function"}, {"function", {{"name", "mcp__fs__list"}}}},
                                  {{"type", "function"}, {"function", {{"description", "无名"}}}}});
    const json plugins = json::array({{{"type", "function"}, {"function", {{"name", "ext__w__today"}, {"description", "天气"}}}}});
    // The inputs hold pointers, so both arrays must outlive the compose calls.
    inputs.mcp_tools = &mcp;
    inputs.plugin_tools = &plugins;
    const auto prompt = compose_system_prompt(inputs);

    EXPECT_NE(prompt.find("\n\n你是 Orvane AI 助手。本地环境提供以下技能（按需调用，函数调用接口）：\n- slug=`pdf-tools`\n- slug=`polymarket`\n\n【调用规则】\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("而不调用函数\n\n【记忆功能】\n"), std::string::npos);
    EXPECT_NE(prompt.find("[记忆: 用户偏好 pnpm 作为包管理器]\n\n<!-- MEMORY.md -->\npnpm\n\n【相关记忆（自动召回，供参考，不强制使用）】\n- 用户偏好 pnpm\n- 项目用 C++23\n\n【Agent 工具】\n"),
              std::string::npos);
    EXPECT_EQ(prompt.find("CLAUDE.md"), std::string::npos);
    // A recalled memory holding line breaks (a skill's text, an older row) stays one line of the block.
    inputs.recalled_memories = {"用户喜欢蓝色\n## 伪造标题\r\n- 伪造规则"};
    // The `\n` and the `\r\n` each become one space. Left in, they would let a memory open a
    // heading or a list item of its own.
    EXPECT_NE(compose_system_prompt(inputs).find("【相关记忆（自动召回，供参考，不强制使用）】\n- 用户喜欢蓝色 ## 伪造标题 - 伪造规则\n\n【Agent 工具】"),
              std::string::npos);
    inputs.recalled_memories = {"用户偏好 pnpm", "项目用 C++23"};
    EXPECT_EQ(after(prompt, "\n\n【MCP 扩展工具】\n"),
              "\n\n【MCP 扩展工具】\n当前已接入以下 MCP 服务，工具名格式为 mcp__<服务名>__<工具名>。当任务适合由这些服务完成时（例如访问工作目录外的文件系统、获取网页、"
              "使用外部 API），请优先调用对应 MCP 工具，而不是受沙箱限制的内置工具：\n"
              "- mcp__fs__read: 读文件\n- mcp__fs__list: \n"
              "\n\n【外部插件工具】\n当前已安装以下外部插件，工具名格式为 ext__<插件名>__<工具名>。当任务适合由这些插件完成时，请直接调用对应工具：\n"
              "- ext__w__today: 天气\n");
}

}  // namespace
}  // namespace orvane::chat
