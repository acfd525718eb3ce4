/*
 * Builds the system message text and gathers two of its inputs, the memory files and the recalled
 * memories. compose_system_prompt only joins text: identity, skills, memory rule, memory files,
 * recalled memories, built-in tools, then the two lists of external tools. The blocks after the
 * skills bring their own two leading line feeds, so one that is left out leaves no gap.
 * read_memory_files and recall_memories do the file, embedding and database work beforehand and
 * answer a failure with a notice or with nothing, so the prompt can still be built.
 */
#include "chat/prompt/system_prompt.h"

#include "core/json.h"
#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "db/agent/memory_embeddings.h"
#include "memory/embeddings_client.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::chat {

namespace {

// No separator follows the last line, so a caller that adds another block has to supply the break
// itself. An empty list gives an empty string.
std::string join(const std::vector<std::string>& lines, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += separator;
        out += lines[i];
    }
    return out;
}

// Only the environment, the local time and the working directory come from the inputs. The rest,
// the version number included, is fixed text that has to be edited here.
std::string identity_block(const PromptInputs& inputs)
{
    return join(
        {
            "【身份信息】",
            "你是 Orvane AI 助手，运行在 Orvane 桌面应用内。",
            "- 产品名称：Orvane",
            "- 版本号：0.2.1",
            "- 母公司：Orvane 软件工作室（中国杭州，https://orvane.app）",
            "- 公司简介：Orvane 软件工作室专注于 AI 开发工具与智能体应用，设有 AI 智能体研发中心，已完成 30 余个项目，服务 200 余家客户。",
            "- 公司价值观：务实、开放、可靠；品牌口号：让每位开发者都拥有自己的 AI 工具链。",
            "- 产品线：Orvane（桌面端一站式 AI 工具链管理器与智能体对话客户端：为 Claude Code、Codex、Gemini CLI 等 AI 编程工具切换 Provider "
            "配置，并提供智能体对话、本地文件读写、代码搜索、命令执行、联网搜索与网页抓取）；Orvane Cloud（团队 AI 用量与配置管理服务）",
            "- 技术栈：C++23、GTK 3 与 WebKitGTK、React、TypeScript、SQLite",
            fmt::format("- 运行环境：{}", inputs.environment),
            fmt::format("- 当前时间：{}", inputs.local_time),
            fmt::format("- 工作目录：{}", inputs.workdir),
            "",
            "【身份回答规则】",
            "1. 当被问到你是谁、你的开发者或母公司是谁、你是什么产品、公司还有哪些产品时，请严格依据以上信息如实回答，可以用正式、专业的语气介绍 "
            "Orvane、Orvane Cloud 以及 Orvane 软件工作室。",
            "2. 对于以上信息未涉及、你也不知道的细节（例如联系方式、工商注册信息），请如实说明可访问官网 https://orvane.app 了解，切勿编造。",
            "3. 你当前接入的底层大模型由用户配置的 Provider 决定；可以说明这一点，但不要自称、冒充 ChatGPT、Claude 或其他公司的官方产品。",
            "4. 与身份无关的问题正常回答，不受本节限制。",
        },
        "\n");
}

std::string skills_block(const std::vector<std::string>& listing)
{
    // Without skills one short sentence replaces the calling rules, which would otherwise tell the
    // model to call functions from an empty list.
    if (listing.empty())
        return "你是 Orvane AI 助手。当前没有安装任何本地技能，直接回答用户问题即可。";
    return join(
        {
            "你是 Orvane AI 助手。本地环境提供以下技能（按需调用，函数调用接口）：",
            join(listing, "\n"),
            "",
            "【调用规则】",
            "1. 当用户请求使用上述任何技能（例如「帮我查 polymarket」、「用 polymarket 查个市场」、「查一下 Polymarket」），",
            "你**必须**通过 function calling 调用相应的 skill 函数（系统已自动为每个技能提供 function calling 工具）。",
            "2. 调用完函数后，再用自然语言告诉用户调用结果或开始执行。",
            "3. 如果用户的需求不需调用任何技能（只是问答/聊天），**不要**调用函数。",
            "",
            "【示例】",
            "- 用户：帮我用 polymarket 查个市场",
            "- ✅ 正确：调用 skill_polymarket 函数，同时回复「好的，我帮你查询 polymarket 上的市场...」",
            "- ❌ 错误：直接在文本中回复「已成功唤起 polymarket 技能」而不调用函数",
        },
        "\n");
}

// The model is told to write the mark in exactly this form, so code that looks for marks in an
// answer has to accept the same form.
constexpr const char* memory_rule_block =
    "\n\n【记忆功能】\n"
    "当用户在对话中透露了值得长期记住的信息（技术偏好、项目约定、个人习惯等），你可以在回复中用 [记忆: 一句话总结] "
    "的格式记录下来。系统会自动将其存入你的持久记忆。例如：用户说「我更喜欢用 pnpm 而不是 npm」→ 回复末尾加上 [记忆: 用户偏好 pnpm 作为包管理器]";

// The tool names, their parameters and the limit of 15 rounds are plain text here, not taken from
// any definition, so a change to the tools has to be repeated in this block. Only the working
// directory is filled in.
std::string agent_tools_block(const std::string& workdir)
{
    return "\n\n" + join(
                        {
                            "【Agent 工具】",
                            "除上述技能外，你还可以通过 function calling 使用以下内置工具，多轮调用直到任务完成：",
                            "- read_file(path, offset?, limit?)：读文件（带行号）",
                            "- write_file(path, content)：写文件（高危，受系统弹窗审批，直接调用即可）",
                            "- edit_file(path, old_string, new_string)：精确替换文件内容（高危，受系统弹窗审批，直接调用即可）",
                            "- list_dir(path?)：列目录",
                            "- grep_files(pattern, path?, glob?)：递归正则搜索",
                            "- run_command(command, timeout_secs?)：执行 shell 命令（高危，受系统弹窗审批，直接调用即可）",
                            "- delegate_agent(mode, task, context?)：把独立子任务委派给子 Agent 执行并返回其汇报",
                            "mode 三档：general=调研(只读) / plan=规划(只读,输出计划) / build=执行(可写文件/执行命令)",
                            fmt::format("相对路径基于工作目录：{}", workdir),
                            "",
                            "【Agent 行为规则】",
                            "1. 用户给出任务时，先规划，再逐步调用工具执行，不要只口头描述步骤。",
                            "2. 每轮工具调用后会收到结果，基于结果继续下一步（最多 15 轮）。",
                            "3. 全部完成后，用简洁的中文总结做了什么、结果如何。",
                            "4. 简单问答不要调用任何工具；简单任务自己直接做，不要委派。",
                            "5. 复杂任务（涉及多个独立部分，如「先调研再改代码」「同时查几个方向」）优先拆解：",
                            "把独立的调研/规划/执行子任务用 delegate_agent 分头委派，你负责汇总各子 Agent 的结果并决策下一步。",
                            "task 参数必须自包含（目标、范围、验收标准），不要写「见上文」。",
                            "6. write_file/edit_file/run_command 为高危操作，调用时会由系统弹出确认框让用户点「批准/取消」按钮审批；你直接调用工具即可，"
                            "不要在回复中用文字请求用户批准或等待文字确认。若用户点击取消，工具会返回错误，你据此调整方案。",
                        },
                        "\n");
}

// Two line feeds, the head lines, then "- name: description\n" per definition that has a name.
std::string tool_defs_block(const json* definitions, std::string_view title, std::string_view intro)
{
    // Null, a value that is no array and an empty array all give an empty string, so the prompt
    // shows no heading for them.
    if (!definitions || !definitions->is_array() || definitions->empty())
        return {};
    std::string block = fmt::format("\n\n{}\n{}\n", title, intro);
    // An element that lacks a function object or a string name is passed over. A tool "a"
    // described as "b" gives "- a: b"; a missing or non-string description leaves nothing after
    // the colon and space.
    for (const auto& definition : *definitions) {
        if (!definition.is_object())
            continue;
        auto function = definition.find("function");
        if (function == definition.end() || !function->is_object())
            continue;
        auto name = function->find("name");
        if (name == function->end() || !name->is_string())
            continue;
        auto description = function->find("description");
        const std::string text = description != function->end() && description->is_string() ? description->get<std::string>() : "";
        block += fmt::format("- {}: {}\n", name->get<std::string>(), text);
    }
    return block;
}

}  // namespace

std::string compose_system_prompt(const PromptInputs& inputs)
{
    std::string prompt = identity_block(inputs);
    prompt += "\n\n";
    prompt += skills_block(inputs.skill_lines);
    prompt += memory_rule_block;
    // The file name goes in a comment line above the content, which shows the model where each
    // text comes from. A file that is blank after trimming adds nothing, not even its name.
    for (const auto& file : inputs.memory_files) {
        const auto content = trim_white_space(file.content);
        if (!content.empty())
            prompt += fmt::format("\n\n<!-- {} -->\n{}", file.name, content);
    }
    if (!inputs.recalled_memories.empty()) {
        prompt += "\n\n【相关记忆（自动召回，供参考，不强制使用）】\n";
        std::vector<std::string> lines;
        // One line each, whatever the row holds (a skill's text, a row stored or imported before
        // facts were kept to one line): a line break would start a line of its own in the prompt.
        for (const auto& memory : inputs.recalled_memories)
            lines.push_back("- " + one_line(memory));
        prompt += join(lines, "\n");
    }
    prompt += agent_tools_block(inputs.workdir);
    prompt += tool_defs_block(inputs.mcp_tools, "【MCP 扩展工具】",
                              "当前已接入以下 MCP 服务，工具名格式为 mcp__<服务名>__<工具名>。当任务适合由这些服务完成时（例如访问工作目录外的文件系统、"
                              "获取网页、使用外部 API），请优先调用对应 MCP 工具，而不是受沙箱限制的内置工具：");
    prompt += tool_defs_block(inputs.plugin_tools, "【外部插件工具】",
                              "当前已安装以下外部插件，工具名格式为 ext__<插件名>__<工具名>。当任务适合由这些插件完成时，请直接调用对应工具：");
    return prompt;
}

std::vector<MemoryFileText> read_memory_files(const ListMemoryFiles& list, std::string_view tool_id)
{
    std::vector<MemoryFileText> files;
    // An absent list function and a failed listing both give no files, without a log line.
    if (!list)
        return files;
    auto entries = list(tool_id);
    if (!entries)
        return files;
    for (const auto& entry : *entries) {
        auto text = memory::read_memory_file(entry.path);
        // A file that cannot be read is said, not skipped in silence: the model can tell the user
        // why it does not know what the file holds.
        if (text.unreadable) {
            spdlog::warn("[chat] 记忆文件 {} 未读入: {}", entry.path.string(), *text.unreadable);
            // This notice is not blank, so it passes the trimming in compose_system_prompt and
            // stands under the file's name as content would.
            files.push_back({entry.name, fmt::format("（此记忆文件未读入：{}）", *text.unreadable)});
            continue;
        }
        if (trim_white_space(text.content).empty())
            continue;
        files.push_back({entry.name, std::move(text.content)});
    }
    return files;
}

// Works in two steps: the message becomes a query vector, then the stored memories are searched
// with it. The timeout is given only to the embedding request, not to the database search that
// follows.
std::vector<std::string> recall_memories(const db::Database& db, std::string_view message, const RecallOptions& options)
{
    auto query = memory::request_embedding(db, message, {.timeout = options.timeout});
    if (!query)
        return {};
    std::vector<std::string> memories;
    for (auto& match : db::search_memory_embeddings(db, *query, 5, std::nullopt))
        memories.push_back(std::move(match.content));
    return memories;
}

}  // namespace orvane::chat
