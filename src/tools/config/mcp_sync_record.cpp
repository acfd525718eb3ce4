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

// The record's object; {"files": {}} for a missing file, and for one that does not read as a record
// (logged), which the next write replaces. The caller holds record_mutex().
json read_record()
{
    const auto text = read_regular_file(record_path(), max_record_bytes);
    if (!text)
        return json{{"files", json::object()}};
    auto record = parse_json(*text);
    if (!record || !record->is_object() || !record->contains("files") || !(*record)["files"].is_object()) {
        spdlog::warn("[mcp_sync] 同步记录无法读取，视为空: {}", record_path().string());
        return json{{"files", json::object()}};
    }
    if (const auto entries = record->find("entries"); entries != record->end() && !entries->is_object())
        record->erase("entries");
    return std::move(*record);
}

}  // namespace

std::optional<SyncedEntries> synced_entries(const fs::path& file)
{
    std::lock_guard hold(record_mutex());
    const json record = read_record();
    const auto ids = record["files"].find(file.string());
    if (ids == record["files"].end() || !ids->is_array())
        return std::nullopt;
    const json* written = nullptr;
    if (const auto entries = record.find("entries"); entries != record.end())
        if (const auto of_file = entries->find(file.string()); of_file != entries->end() && of_file->is_object())
            written = &*of_file;
    SyncedEntries out;
    for (const auto& id : *ids) {
        if (!id.is_string())
            continue;
        const auto entry = written ? written->find(id.get<std::string>()) : json::const_iterator();
        out[id.get<std::string>()] = written && entry != written->end() ? *entry : json();
    }
    return out;
}

Result<> record_synced_entries(const fs::path& file, const SyncedEntries& entries)
{
    std::lock_guard hold(record_mutex());
    json record = read_record();
    json ids = json::array();
    json written = json::object();
    for (const auto& [id, entry] : entries) {
        ids.push_back(id);
        written[id] = entry;
    }
    record["files"][file.string()] = std::move(ids);
    if (!record.contains("entries"))
        record["entries"] = json::object();
    record["entries"][file.string()] = std::move(written);
    const auto stored = write_file_atomically(record_path(), dump_json(record, 2),
                                              fs::perms::owner_read | fs::perms::owner_write);
    if (!stored)
        return fail(fmt::format("记录已同步的 MCP 服务器失败: {}", stored.error().text), stored.error().detail);
    return {};
}

}  // namespace orvane::tools
