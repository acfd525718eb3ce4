/*
 * Turns the text of a tool call into an embedding vector, then either searches the stored memories
 * with it or stores it beside a new fact. CoreMemoryPlugin declares the two tools and routes a
 * call by name to memory_search or memory_write. Both check their text before asking for an
 * embedding, and reach the memory table only once they have the vector. Failed embeddings and
 * inserts come back as answer texts for the model. The plugin keeps no state between calls.
 */
#include "harness/plugins/memory_tools.h"

#include "core/json.h"
#include "core/text/text_lines.h"
#include "db/agent/memory_embeddings.h"
#include "db/store/settings.h"
#include "harness/tool_registry.h"
#include "memory/embeddings_client.h"

#include <fmt/format.h>

#include <vector>

namespace orvane::harness {

namespace {

constexpr std::size_t default_top_k = 5;

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty string, so callers need just one blank check.
std::string string_member(const json& args, const char* key)
{
    if (!args.is_object())
        return {};
    const auto member = args.find(key);
    return member != args.end() && member->is_string() ? member->get<std::string>() : std::string();
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// "top_k" when it is a non-negative JSON integer, else 5.
std::size_t top_k_of(const json& args)
{
    const auto member = args.is_object() ? args.find("top_k") : args.end();
    if (!args.is_object() || member == args.end() || !member->is_number_integer())
        return default_top_k;
    // Read as unsigned first, because a value above the int64 range would turn negative in the
    // signed read below.
    if (member->is_number_unsigned())
        return member->get<std::uint64_t>();
    // Signed values land here: -3 gives the default 5, while 0 is kept as 0. A float such as 2.0
    // was already turned away above.
    const auto value = member->get<std::int64_t>();
    return value < 0 ? default_top_k : static_cast<std::size_t>(value);
}

std::string memory_search(const db::Database& db, const json& args)
{
    const std::string query = string_member(args, "query");
    if (is_blank(query))
        return "memory_search 需要 query 参数。";
    auto vector = memory::request_embedding(db, query);
    if (!vector)
        return fmt::format("记忆召回失败：{}（请确认已在设置中配置 olVu API 的 embedding key）", vector.error().text);
    const auto matches = db::search_memory_embeddings(db, *vector, top_k_of(args), std::nullopt);
    if (matches.empty())
        return "未找到相关记忆。";
    std::vector<std::string> lines;
    lines.reserve(matches.size());
    // The number is taken before the push, so the first match is 1. Flattening the content keeps
    // one match to one line of the list.
    for (const auto& match : matches)
        lines.push_back(fmt::format("{}. [相似度 {:.2f}] {}", lines.size() + 1, match.score, one_line(match.content)));
    // The header counts the matches found, which need not equal the top_k asked for.
    return fmt::format("【相关记忆召回 Top {}】\n{}", matches.size(), fmt::join(lines, "\n"));
}

std::string memory_write(const db::Database& db, const json& args)
{
    // A fact is recalled as one line of the system prompt's memory block: a line break in it would
    // start a line of its own there (a forged heading or rule), so it becomes a space, as in the
    // facts an answer marks.
    const std::string fact = one_line(string_member(args, "fact"));
    if (is_blank(fact))
        return "memory_write 需要 fact 参数。";
    // The vector comes first, so a failed request leaves nothing stored.
    auto vector = memory::request_embedding(db, fact);
    if (!vector)
        return fmt::format("记忆写入失败：{}（请确认已在设置中配置 olVu API 的 embedding key）", vector.error().text);
    // The model name is stored with the vector. If the config cannot be loaded the name is empty
    // and the write still goes on.
    const auto config = db::load_embedding_config(db);
    const std::string model = config ? config->model : std::string();
    auto stored = db::insert_memory_embedding(db, "memory", std::nullopt, fact, *vector, model);
    if (!stored)
        return fmt::format("写入记忆失败：{}", stored.error().text);
    return fmt::format("已记住：{}", fact);
}

class CoreMemoryPlugin final : public ToolPlugin {
public:
    std::string_view name() const override { return "core_memory"; }
    std::vector<Capability> capabilities() const override { return {Capability::FsRead, Capability::FsWrite}; }
    void tools(PluginTables& tables) const override
    {
        tables.declare_tool_capabilities(name(), "memory_search", {Capability::FsRead});
        tables.declare_tool_capabilities(name(), "memory_write", {Capability::FsWrite});
    }

    std::string call(std::string_view tool_name, commands::AppHandle*, const db::Database& db,
                     const json& args) const override
    {
        // Unknown names are turned away first, so the choice below has just two cases left.
        if (tool_name != "memory_search" && tool_name != "memory_write")
            return fmt::format("未知工具: {}", tool_name);
        return tool_name == "memory_search" ? memory_search(db, args) : memory_write(db, args);
    }
};

}  // namespace

std::unique_ptr<ToolPlugin> make_core_memory_plugin() { return std::make_unique<CoreMemoryPlugin>(); }

}  // namespace orvane::harness
