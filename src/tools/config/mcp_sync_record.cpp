#include "tools/config/mcp_sync_record.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "platform/paths.h"

#include <fmt/format.h>
#include <mutex>
#include <spdlog/spdlog.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

std::mutex& record_mutex()
{
    static auto& mutex = *new std::mutex;  // never destroyed: a sync may still run at exit
    return mutex;
}

// The record names the files a sync wrote and the servers it put in each: a few kilobytes.
constexpr std::uintmax_t max_record_bytes = 4u << 20;

fs::path record_path()
{
    return platform::app_data_dir() / "mcp_synced_servers.json";
}

// The record's "files" object; {} for a missing file, and for one that does not read as a record
// (logged), which the next write replaces. The caller holds record_mutex().
json read_record_files()
{
    const auto text = read_regular_file(record_path(), max_record_bytes);
    if (!text)
        return json::object();
    auto record = parse_json(*text);
    if (!record || !record->is_object() || !record->contains("files") || !(*record)["files"].is_object()) {
        spdlog::warn("[mcp_sync] 同步记录无法读取，视为空: {}", record_path().string());
        return json::object();
    }
    return std::move((*record)["files"]);
}

}  // namespace

std::optional<std::set<std::string>> synced_server_ids(const fs::path& file)
{
    std::lock_guard hold(record_mutex());
    const json files = read_record_files();
    const auto entry = files.find(file.string());
    if (entry == files.end() || !entry->is_array())
        return std::nullopt;
    std::set<std::string> ids;
    for (const auto& id : *entry)
        if (id.is_string())
            ids.insert(id.get<std::string>());
    return ids;
}

Result<> record_synced_server_ids(const fs::path& file, const std::set<std::string>& ids)
{
    std::lock_guard hold(record_mutex());
    json files = read_record_files();
    files[file.string()] = ids;
    const auto written = write_file_atomically(record_path(), dump_json(json{{"files", std::move(files)}}, 2),
                                               fs::perms::owner_read | fs::perms::owner_write);
    if (!written)
        return fail(fmt::format("记录已同步的 MCP 服务器失败: {}", written.error().text), written.error().detail);
    return {};
}

}  // namespace orvane::tools
