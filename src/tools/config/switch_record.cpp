/*
 * Protects values a user put into a tool file when a provider switch replaces them. before_write
 * compares the old values with the known ones and with recorded digests, and backs the file up if
 * one is foreign; after_write then has the new values' digests stored. The order matters: the
 * check needs the record as the previous switch left it. The digests live in one JSON file behind
 * a process-wide mutex, while a guard's own lists do not change after construction.
 */
#include "tools/config/switch_record.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "platform/paths.h"
#include "tools/config/tool_files.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// Covers the read, change and write of the record as one step, so two switches cannot lose each
// other's digests.
std::mutex& switch_record_mutex()
{
    static auto& mutex = *new std::mutex;  // never destroyed: a switch may still run at exit
    return mutex;
}

// A digest per value the switch wrote, a few per file: kilobytes.
constexpr std::uintmax_t max_switch_record_bytes = 4u << 20;

fs::path switch_record_path()
{
    return platform::app_data_dir() / "tool_switch_record.json";
}

// Gives 64 lowercase hex characters for the 32 bytes. The width of two keeps leading zeros, so a
// byte of 10 becomes "0a"; digests are compared as text, so this format must stay the same for
// stored ones to match.
std::string digest(std::string_view value)
{
    unsigned char bytes[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), bytes);
    std::string hex;
    hex.reserve(2 * SHA256_DIGEST_LENGTH);
    for (const unsigned char byte : bytes)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// The record's object; {"files": {}} for a missing file or one that does not read as a record
// (logged), which the next write replaces. The caller holds switch_record_mutex().
json read_switch_record()
{
    const auto text = read_regular_file(switch_record_path(), max_switch_record_bytes);
    if (text) {
        auto record = parse_json(*text);
        if (record && record->is_object() && record->contains("files") && (*record)["files"].is_object())
            return std::move(*record);
        spdlog::warn("[switch] 切换记录无法读取，视为空: {}", switch_record_path().string());
    }
    return json{{"files", json::object()}};
}

}  // namespace

SwitchGuard::SwitchGuard(std::vector<std::string> known, std::vector<std::string> secrets)
{
    // An empty secret is dropped, as it would otherwise match any value written as an empty
    // string.
    for (auto& secret : secrets)
        if (!secret.empty())
            m_secrets.push_back(std::move(secret));
    // A tool is given a provider's address without the API version it adds itself.
    for (const auto& value : known) {
        if (value.empty())
            continue;
        // Each value is added in three forms, keys as well as addresses. Forms that come out equal
        // are removed as duplicates below.
        m_known.push_back(value);
        m_known.push_back(base_url_without_v1(value));
        m_known.push_back(gemini_base_url(value));
    }
    // std::unique drops only neighbouring duplicates and is_known uses a binary search, so both
    // rely on this sort.
    std::ranges::sort(m_known);
    m_known.erase(std::unique(m_known.begin(), m_known.end()), m_known.end());
}

HoldsSecret SwitchGuard::holds_secret(std::span<const ReplacedValue> values) const
{
    for (const auto& value : values)
        if (value.after && std::ranges::find(m_secrets, *value.after) != m_secrets.end())
            return HoldsSecret::Yes;
    return HoldsSecret::No;
}

bool SwitchGuard::is_known(std::string_view value) const
{
    return std::ranges::binary_search(m_known, value);
}

Result<ConfigNotes> SwitchGuard::before_write(const fs::path& target, std::string_view old_text,
                                              std::span<const ReplacedValue> values) const
{
    std::vector<std::string> foreign;
    {
        // The lock ends with this block, so the backup below is made without holding up other
        // users of the record.
        std::lock_guard hold(switch_record_mutex());
        const json record = read_switch_record();
        const auto file = record["files"].find(target.string());
        for (const auto& value : values) {
            // Nothing is lost when the place was empty, when the value stays the same, or when the
            // program holds it elsewhere.
            if (!value.before || value.before == value.after || is_known(*value.before))
                continue;
            // The digest must match under the same name. If "model" was recorded as x and the file
            // still holds x, it is the program's; if it now holds y, or x sits under a name with
            // no record, it is foreign.
            const bool recorded = file != record["files"].end() && file->is_object() && file->contains(value.name) &&
                                  (*file)[value.name] == digest(*value.before);
            if (!recorded)
                foreign.push_back(value.name);
        }
    }
    if (foreign.empty())
        return ConfigNotes{};
    // A file the write would refuse gets no copy: nothing is changed.
    TRY(refuse_read_only_config_file(target));
    // The copy is made from the text the caller read, not from a second read of the file. TRY
    // returns on failure, so the caller gets the error before it has replaced anything.
    const auto backup = TRY(write_dated_backup(config_backups_dir(), config_backup_name(target), old_text));
    spdlog::info("[switch] 改写前已备份 {} 到 {}", target.string(), backup.string());
    return ConfigNotes{fmt::format("{} 中原有的 {} 不是本程序写入的，改写前已备份到 {}", target.string(),
                                   fmt::join(foreign, "、"), backup.string())};
}

void SwitchGuard::after_write(const fs::path& target, std::span<const ReplacedValue> values) const
{
    // Recorded once the file holds them.
    once_written([target, values = std::vector<ReplacedValue>(values.begin(), values.end())] {
        // The callback owns copies of the path and values, so it does not depend on the caller's
        // span staying alive.
        record_written_values(target, values);
    });
}

void SwitchGuard::record_written_values(const fs::path& target, std::span<const ReplacedValue> values)
{
    std::lock_guard hold(switch_record_mutex());
    json record = read_switch_record();
    json& file = record["files"][target.string()];
    if (!file.is_object())
        file = json::object();
    const json before = file;
    for (const auto& value : values) {
        // A removed value loses its digest too; if it stayed, the same value entered later by the
        // user would pass for the program's.
        if (value.after)
            file[value.name] = digest(*value.after);
        else
            file.erase(value.name);
    }
    // Repeating a switch with the same values gives the same digests, and the record is then not
    // written again.
    if (file == before)
        return;
    const auto stored = write_file_atomically(switch_record_path(), dump_json(record, 2),
                                              fs::perms::owner_read | fs::perms::owner_write);
    if (!stored)
        spdlog::warn("[switch] 记录切换写入的值失败: {}", stored.error().text);
}

}  // namespace orvane::tools
