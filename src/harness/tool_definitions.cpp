/*
 * Builds the JSON list that tells the model which tools exist and how to call them.
 * build_agent_tool_list makes one entry per tool through tool(), which turns a flat list of
 * Parameter values into a function description with a JSON Schema for its arguments. The list is
 * built afresh on each call and holds no state. Names and arguments here must match what the
 * plugins compare and look up, since nothing in this code ties the two together.
 */
#include "harness/tool_definitions.h"

#include "core/json.h"

#include <initializer_list>

namespace orvane::harness {

namespace {

// One argument of a tool: its key in the call, its JSON Schema type name and the text the model
// reads about it.
struct Parameter {
    const char* name;
    const char* type;
    const char* description;
};

// Names in `required` must repeat names from `parameters`; no check is made here. A parameter left
// out of `required` is optional to the model.
json tool(const char* name, const char* description, std::initializer_list<Parameter> parameters,
          std::initializer_list<const char*> required)
{
    // Started as an empty object, so a tool without parameters would get {} and not null.
    json properties = json::object();
    for (const auto& parameter : parameters)
        properties[parameter.name] = {{"type", parameter.type}, {"description", parameter.description}};
    // Started as an empty array for the same reason: list_dir requires nothing and must get
    // "required": [], not null.
    json required_names = json::array();
    for (const char* parameter : required)
        required_names.push_back(parameter);
    // Brace lists whose items are all pairs starting with a string become JSON objects, so this
    // nests as {"type": "function", "function": {"name": ..., "description": ..., "parameters":
    // {...}}}.
    return {{"type", "function"},
            {"function",
             {{"name", name},
              {"description", description},
              {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required_names}}}}}};
}

}  // namespace

json build_agent_tool_list()
{
    json list = json::array();
    // Here offset and limit are optional because the last list names path alone; the word in their
    // descriptions is just a hint to the model.
    list.push_back(tool("read_file", "读取本地文本文件内容。路径可相对工作目录或绝对路径。",
                        {{"path", "string", "文件路径"},
                         {"offset", "integer", "起始行号(1-based)，可选"},
                         {"limit", "integer", "最多读取行数，可选"}},
                        {"path"}));
    list.push_back(tool("write_file", "写入/覆盖本地文件（会自动创建父目录）。危险操作，需用户批准。",
                        {{"path", "string", "文件路径"}, {"content", "string", "完整文件内容"}}, {"path", "content"}));
    list.push_back(tool("edit_file", "精确替换文件中的一段文本。old_string 必须与文件内容完全一致且唯一。危险操作，需用户批准。",
                        {{"path", "string", "文件路径"},
                         {"old_string", "string", "要替换的原文本"},
                         {"new_string", "string", "替换后的新文本"}},
                        {"path", "old_string", "new_string"}));
    list.push_back(tool("list_dir", "列出目录内容（文件名、类型、大小）。", {{"path", "string", "目录路径，默认工作目录"}}, {}));
    list.push_back(tool("grep_files", "在目录下递归正则搜索文本文件（自动跳过 .git/node_modules/target 等）。",
                        {{"pattern", "string", "正则表达式"},
                         {"path", "string", "搜索根目录，默认工作目录"},
                         {"glob", "string", "文件名过滤，如 *.rs，可选"}},
                        {"pattern"}));
    // The shell tool runs "/bin/sh -c" here; the description says what the model will meet.
    list.push_back(tool("run_command", "在工作目录执行 shell 命令（Linux: /bin/sh -c），返回 stdout+stderr。危险操作，需用户批准。",
                        {{"command", "string", "要执行的命令"}, {"timeout_secs", "integer", "超时秒数，默认 60，上限 300"}},
                        {"command"}));
    list.push_back(tool("find_files",
                        "在目录下按文件名关键词递归搜索（不区分大小写，自动跳过 .git/node_modules/target/dist 等）。用于找文件，如找 App.tsx。",
                        {{"query", "string", "文件名关键词，如 app 或 tsx"}, {"path", "string", "搜索根目录，默认工作目录"}},
                        {"query"}));
    // The description also steers the model's choice: local questions go to the file tools, and
    // one search should be enough for an answer.
    list.push_back(tool("web_search",
                        "联网搜索互联网，返回标题+链接+摘要列表。只读操作，无需审批。仅在需要实时外部信息（新闻、API 文档、最新版本、陌生名词）时使用；"
                        "本地代码/文件/命令问题请优先用 find_files / grep_files / read_file / list_dir，不要用搜索。"
                        "一次搜索后请直接基于结果回答，不要用相似关键词反复搜索。",
                        {{"query", "string", "搜索关键词"}}, {"query"}));
    // The approval rule told here is the one permit_web_fetch applies; change both together.
    list.push_back(tool("web_fetch",
                        "抓取一个网页（http/https）并返回正文文本。在“询问”权限模式下，每个会话首次访问某个主机时需用户批准（显示完整 URL）；自动拒绝内网/本地地址。"
                        "仅在 web_search 结果需要查看详情时使用，不要用它替代搜索或反复抓取同类页面。",
                        {{"url", "string", "完整 URL，如 https://example.com/page"}}, {"url"}));
    // The default of 5 is stated as text and must follow default_top_k in memory_tools.cpp, which
    // is what applies when top_k is left out.
    list.push_back(tool("memory_search",
                        "语义搜索长期记忆库（含技能知识库）。输入自然语言查询，返回最相关的若干条记忆片段（含来源标注）。"
                        "当用户问到过往偏好、项目约定、或『有没有技能能做 X』时使用。",
                        {{"query", "string", "查询文本"}, {"top_k", "integer", "返回条数，默认 5"}}, {"query"}));
    list.push_back(tool("memory_write",
                        "把一条事实写入长期记忆向量库（跨会话持久化、语义可召回）。当用户在对话中透露了值得长期记住的偏好/约定/习惯时使用。",
                        {{"fact", "string", "要记住的事实，一句话"}}, {"fact"}));
    return list;
}

}  // namespace orvane::harness
