/*
 * Keeps a JSON record of what each sync wrote, so later syncs can tell the program's entries from
 * others. Nothing is cached: the public functions lock one mutex and read the whole record from
 * disk, then either answer from it or change one file's part and write the whole record back. Keys
 * are the text of the paths as passed, so callers must spell a path the same way each time. The
 * two functions that note copies only log a failed write, while record_synced_entries hands the
 * failure back.
 */
#include "tools/config/mcp_sync_record.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "platform/paths.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/spdlog.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// Held across the whole read, change and write, as otherwise two syncs could each read the old
// record and the later write would drop the earlier one's change. It is not recursive, so the
// helpers below must not lock it themselves.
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
    // No text gives an empty record without a warning, which keeps a first run quiet.
    if (!text)
        return json{{"files", json::object()}};
    auto record = parse_json(*text);
    if (!record || !record->is_object() || !record->contains("files") || !(*record)["files"].is_object()) {
        spdlog::warn("[mcp_sync] 同步记录无法读取，视为空: {}", record_path().string());
        return json{{"files", json::object()}};
    }
    // These sections are optional, and one of the wrong type is dropped so that callers can search
    // it as an object. Only the section itself is checked here; callers still check the value
    // under each file path.
    for (const char* section : {"entries", "edit_copies", "takeover_copies"})
        if (const auto found = record->find(section); found != record->end() && !found->is_object())
            record->erase(found);
    return std::move(*record);
}

}  // namespace

std::optional<SyncedEntries> synced_entries(const fs::path& file)
{
    std::lock_guard hold(record_mutex());
    const json record = read_record();
    // A file with no id list answers none, while an empty list answers an empty map: synced, but
    // with nothing written.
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
        // With ids ["a", "b"] and entries {"a": X}, the result is a with X and b with null. The
        // iterator is compared only when `written` is set, since a default one belongs to no
        // object.
        const auto entry = written ? written->find(id.get<std::string>()) : json::const_iterator();
        out[id.get<std::string>()] = written && entry != written->end() ? *entry : json();
    }
    return out;
}

namespace {

// Writes the record. The caller holds record_mutex().
Result<> store_record(const json& record)
{
    const auto stored = write_file_atomically(record_path(), dump_json(record, 2),
                                              fs::perms::owner_read | fs::perms::owner_write);
    if (!stored)
        return fail(fmt::format("记录已同步的 MCP 服务器失败: {}", stored.error().text), stored.error().detail);
    return {};
}

}  // namespace

void record_edit_copy(const fs::path& file, const fs::path& copy, const std::set<std::string>& ids)
{
    std::lock_guard hold(record_mutex());
    json record = read_record();
    if (!record.contains("edit_copies"))
        record["edit_copies"] = json::object();
    json& copies = record["edit_copies"][file.string()];
    if (!copies.is_object())
        copies = json::object();
    json& listed = copies[copy.string()];
    if (!listed.is_array())
        listed = json::array();
    // A repeated call for the same copy adds to its list: ["a"] followed by the ids a and b gives
    // ["a", "b"], with no duplicate.
    for (const auto& id : ids)
        if (std::find(listed.begin(), listed.end(), id) == listed.end())
            listed.push_back(id);
    if (auto stored = store_record(record); !stored)
        spdlog::warn("[mcp_sync] {}", stored.error().text);
}

bool is_edit_copy(const fs::path& file, const fs::path& copy, const std::string& id)
{
    std::lock_guard hold(record_mutex());
    const json record = read_record();
    const auto copies = record.find("edit_copies");
    if (copies == record.end() || !copies->contains(file.string()))
        return false;
    // Indexing a const json object with a key it lacks is undefined behaviour, so each level is
    // tested with contains() before it is read.
    const json& of_file = (*copies)[file.string()];
    if (!of_file.is_object() || !of_file.contains(copy.string()))
        return false;
    const json& listed = of_file[copy.string()];
    return listed.is_array() && std::find(listed.begin(), listed.end(), id) != listed.end();
}

// Replaces the file's ids and entries as a whole, so an id left out of `entries` is no longer
// counted as the program's. Empty `entries` leave an empty list rather than removing the file from
// the record.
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
    // A take-over's copy goes with the server it was kept for.
    if (const auto copies = record.find("takeover_copies"); copies != record.end())
        if (const auto of_file = copies->find(file.string()); of_file != copies->end() && of_file->is_object())
            for (auto id = of_file->begin(); id != of_file->end();)
                id = entries.contains(id.key()) ? std::next(id) : of_file->erase(id);
    // The pruned take-over copies go out in the same write as the new ids. With copies for a and b
    // and only a in `entries`, just a's copy stays named.
    return store_record(record);
}

void record_takeover_copy(const fs::path& file, const fs::path& copy, const std::set<std::string>& ids)
{
    std::lock_guard hold(record_mutex());
    json record = read_record();
    if (!record.contains("takeover_copies"))
        record["takeover_copies"] = json::object();
    json& of_file = record["takeover_copies"][file.string()];
    if (!of_file.is_object())
        of_file = json::object();
    // One copy is kept per id, and a later call overwrites the earlier path, unlike edit copies,
    // where each copy has its own list of ids.
    for (const auto& id : ids)
        of_file[id] = copy.string();
    if (auto stored = store_record(record); !stored)
        spdlog::warn("[mcp_sync] {}", stored.error().text);
}

std::optional<fs::path> takeover_copy(const fs::path& file, const std::string& id)
{
    std::lock_guard hold(record_mutex());
    const json record = read_record();
    const auto copies = record.find("takeover_copies");
    if (copies == record.end() || !copies->contains(file.string()))
        return std::nullopt;
    const json& of_file = (*copies)[file.string()];
    if (!of_file.is_object() || !of_file.contains(id) || !of_file[id].is_string())
        return std::nullopt;
    return fs::path(of_file[id].get<std::string>());
}

}  // namespace orvane::tools
