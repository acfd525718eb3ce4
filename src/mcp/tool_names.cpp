#include "mcp/tool_names.h"

#include <cstdint>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace orvane::mcp {

namespace {

constexpr std::string_view name_prefix = "mcp__";
constexpr std::string_view name_separator = "__";
constexpr std::size_t hash_suffix_bytes = 9;  // "_" and eight hex digits
// A server listing without end cannot grow the table without end. A name made past it is not kept:
// a call of it is read as "mcp__{server}__{tool}", which a plain name is, and a hashed one names
// no tool of its server.
constexpr std::size_t max_table_entries = 1u << 16;

bool fits(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool all_fit(std::string_view text)
{
    for (char c : text)
        if (!fits(c))
            return false;
    return true;
}

// The name as it stands, when it fits and "mcp__{server}__" reads back as that server.
std::optional<std::string> plain_name(std::string_view server_id, std::string_view tool)
{
    const std::size_t size = name_prefix.size() + server_id.size() + name_separator.size() + tool.size();
    if (server_id.empty() || tool.empty() || size > max_offered_name_bytes || !all_fit(server_id) || !all_fit(tool) ||
        server_id.find(name_separator) != std::string_view::npos || server_id.back() == '_')
        return std::nullopt;
    return fmt::format("{}{}{}{}", name_prefix, server_id, name_separator, tool);
}

// One "_" for each character that does not fit (a UTF-8 sequence is one character).
std::string fitted(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xC0)
            continue;  // the rest of a sequence already stood as one "_"
        out += fits(c) ? c : '_';
    }
    return out;
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325ull)
{
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hashed_name(std::string_view server_id, std::string_view tool, int round)
{
    std::uint64_t hash = fnv1a(server_id);
    hash = fnv1a(std::string_view("\0", 1), hash);
    hash = fnv1a(tool, hash);
    if (round > 0)
        hash = fnv1a(fmt::format("#{}", round), hash);
    std::string server = fitted(server_id);
    // Runs of "_" are one, so the parts stay apart for a reader of the name.
    for (std::size_t at; (at = server.find(name_separator)) != std::string::npos;)
        server.erase(at, 1);
    while (!server.empty() && server.back() == '_')
        server.pop_back();
    std::string name = fmt::format("{}{}{}{}", name_prefix, server, name_separator, fitted(tool));
    name.resize(std::min(name.size(), max_offered_name_bytes - hash_suffix_bytes));
    return fmt::format("{}_{:08x}", name, static_cast<std::uint32_t>(hash ^ (hash >> 32)));
}

struct NameTable {
    std::mutex mutex;
    std::map<std::string, McpToolName, std::less<>> by_name;   // guarded by mutex
    std::map<std::pair<std::string, std::string>, std::string> by_pair;  // guarded by mutex
};

NameTable& name_table()
{
    static auto* const names = new NameTable;  // never destroyed: tool calls may still resolve at exit
    return *names;
}

}  // namespace

std::string offered_mcp_tool_name(std::string_view server_id, std::string_view tool)
{
    auto& names = name_table();
    std::lock_guard lock(names.mutex);
    const std::pair<std::string, std::string> pair{server_id, tool};
    if (auto found = names.by_pair.find(pair); found != names.by_pair.end())
        return found->second;
    std::string name = plain_name(server_id, tool).value_or(hashed_name(server_id, tool, 0));
    for (int round = 1; names.by_name.contains(name); ++round)
        name = hashed_name(server_id, tool, round);
    if (names.by_pair.size() < max_table_entries) {
        names.by_name.emplace(name, McpToolName{pair.first, pair.second});
        names.by_pair.emplace(pair, name);
    }
    return name;
}

std::optional<McpToolName> offered_mcp_tool(std::string_view name)
{
    auto& names = name_table();
    std::lock_guard lock(names.mutex);
    if (auto found = names.by_name.find(name); found != names.by_name.end())
        return found->second;
    return std::nullopt;
}

}  // namespace orvane::mcp
