// Reading, backing up and replacing the managed tools' configuration files.
#include "tools/config/config_file.h"

#include "core/files/atomic_write.h"
#include "core/files/in_place_write.h"
#include "core/files/private_folders.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/text/system_error_text.h"
#include "platform/paths.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/switch_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The files of one write_config_files_together run on this thread.
struct WriteBatch {
    // By the file a write replaces (a link's target): what was read of it first, none when it was
    // not there.
    std::map<std::string, std::optional<std::string>> read;
    std::vector<StagedReplacement> staged;
    std::map<std::string, std::string> staged_bytes;
    std::vector<std::function<void()>> then;
};
thread_local WriteBatch* current_batch = nullptr;

std::string batch_key(const fs::path& path)
{
    const auto target = final_link_target(path);
    return target ? target->string() : path.string();
}

// A new file is the owner's only, since these files hold keys; an existing one keeps the mode its
// owner gave it, less its group and other bits when the write puts a secret in it. A link is
// written through, so the file it names is the one replaced. The folders made for it are the
// owner's only; a folder that cannot be made is left to the write, which reports it. Inside a
// batch the file is staged, and renamed with the others.
Result<> write_keeping_mode(const fs::path& path, std::string_view bytes, HoldsSecret holds)
{
    const fs::path target = TRY(final_link_target(path));
    (void)create_private_folders(target.parent_path());
    const ReplacedMode replaced = holds == HoldsSecret::Yes ? ReplacedMode::OwnerOnly : ReplacedMode::Keep;
    if (!current_batch)
        return write_file_atomically(target, bytes, owner_only, replaced);
    // Through the usual sibling, unless another file of the batch took it already (config.json
    // and config.toml of one folder share config.tmp).
    const std::string key = target.string();
    const auto taken = [&](const fs::path& temp) {
        return std::ranges::any_of(current_batch->staged, [&](const StagedReplacement& other) {
            return other.temp == temp && other.target != target;
        });
    };
    const auto temp_of = taken(atomic_temp_path(target)) ? staged_temp_path : atomic_temp_path;
    auto staged = TRY(stage_file_replacement(target, bytes, owner_only, replaced, temp_of));
    const auto earlier = std::ranges::find_if(current_batch->staged,
                                              [&](const StagedReplacement& other) { return other.target == staged.target; });
    if (earlier == current_batch->staged.end())
        current_batch->staged.push_back(std::move(staged));
    else
        *earlier = std::move(staged);
    current_batch->staged_bytes[key] = std::string(bytes);
    return {};
}

// The permission bits of the regular file `path` names (through links), none when there is none.
std::optional<unsigned> file_mode_bits(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

// Whether `file` holds what `read` says it held (none: it was not there).
bool still_holds(const fs::path& file, const std::optional<std::string>& read)
{
    const auto now = read_regular_file(file, max_config_file_bytes);
    if (!now)
        return !read && (now.error().code == ENOENT || now.error().code == ENOTDIR);
    return read && *now == *read;
}

// Puts a file a batch renamed back as it was read: its old bytes, or no file.
void put_back(const fs::path& file, const std::optional<std::string>& read)
{
    if (!read) {
        ::unlink(file.c_str());
        return;
    }
    if (auto restored = write_file_atomically(file, *read, owner_only); !restored)
        spdlog::warn("[config] 未能恢复 {}: {}", file.string(), restored.error().text);
}

// "20250601-090501" in local time.
std::string backup_time_stamp()
{
    return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
}

// Creates `path` anew (never through a link, never over a file) and writes `bytes` to it; a
// failed write removes it again. Answers 0 or the errno.
int write_new_private_file(const fs::path& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `file` is a name write_dated_backup gives a copy of `name`:
// "{name}.{YYYYMMDD-HHMMSS}.bak" or "{name}.{YYYYMMDD-HHMMSS}-{n}.bak".
bool is_dated_copy_of(std::string_view file, std::string_view name)
{
    if (!file.starts_with(name) || !file.substr(name.size()).starts_with('.') || !file.ends_with(".bak"))
        return false;
    std::string_view stamp = file.substr(name.size() + 1, file.size() - name.size() - 1 - 4);
    if (stamp.size() < 15 || !all_digits(stamp.substr(0, 8)) || stamp[8] != '-' || !all_digits(stamp.substr(9, 6)))
        return false;
    stamp.remove_prefix(15);
    return stamp.empty() || (stamp.front() == '-' && all_digits(stamp.substr(1)));
}

// The copies of other content that a write reads to ask `covers`: a folder of copies is not read
// whole at every write.
constexpr int max_copies_asked = 16;

// The dated copy of `name` in `folder` that holds exactly `content`, or whose content `covers`
// answers true for, when there is one.
std::optional<fs::path> copy_holding(const fs::path& folder, std::string_view name, std::string_view content,
                                     const CopyCovers& covers)
{
    std::error_code error;
    int asked = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (!is_dated_copy_of(entry->path().filename().string(), name))
            continue;
        std::error_code size_error;
        const auto size = entry->is_regular_file(size_error) ? entry->file_size(size_error) : 0;
        if (size_error)
            continue;
        const bool same_size = size == content.size();
        if (!same_size && (!covers || size > max_config_file_bytes || asked >= max_copies_asked))
            continue;
        if (!same_size)
            ++asked;
        const auto held = read_regular_file(entry->path(), same_size ? content.size() : max_config_file_bytes);
        if (held && ((same_size && *held == content) || (covers && covers(*held))))
            return entry->path();
    }
    return std::nullopt;
}

}  // namespace

std::string config_json_text(const json& object)
{
    return dump_json(object, 2);
}

Result<std::optional<std::string>> read_config_file(const fs::path& target)
{
    // Inside a batch a file staged already reads as staged, and the first read of each is kept for
    // the check before the renames.
    std::string key;
    if (current_batch) {
        key = batch_key(target);
        if (const auto staged = current_batch->staged_bytes.find(key); staged != current_batch->staged_bytes.end())
            return std::optional<std::string>(staged->second);
    }
    auto content = read_regular_file(target, max_config_file_bytes);
    std::optional<std::string> held;
    if (!content) {
        if (content.error().code != ENOENT && content.error().code != ENOTDIR)
            return fail(fmt::format("读取配置文件失败 {}: {}", target.string(), file_error_text(content.error())));
    } else {
        held = std::move(*content);
    }
    if (current_batch)
        current_batch->read.emplace(key, held);
    return held;
}

void once_written(std::function<void()> then)
{
    if (current_batch)
        current_batch->then.push_back(std::move(then));
    else
        then();
}

Result<ConfigNotes> write_config_files_together(const std::function<Result<ConfigNotes>()>& write)
{
    if (current_batch)
        return write();
    constexpr int attempts = 20;
    for (int attempt = 1;; ++attempt) {
        // Each file stays locked from its first read until all are in place.
        HeldConfigFileLocks locks;
        WriteBatch batch;
        current_batch = &batch;
        Result<ConfigNotes> outcome = fail("not run");
        try {
            outcome = write();
        } catch (...) {
            current_batch = nullptr;
            for (const auto& staged : batch.staged)
                discard_staged_replacement(staged);
            throw;
        }
        current_batch = nullptr;
        const auto discard = [&] {
            for (const auto& staged : batch.staged)
                discard_staged_replacement(staged);
        };
        if (!outcome) {
            discard();
            return outcome;
        }
        {
            std::optional<fs::path> moved;
            for (const auto& staged : batch.staged)
                if (const auto read = batch.read.find(staged.target.string());
                    read != batch.read.end() && !still_holds(staged.target, read->second))
                    moved = staged.target;
            if (moved) {
                discard();
                if (attempt < attempts) {
                    spdlog::info("[config] {} 在读取后被改写，重新读取后再写入", moved->string());
                    continue;
                }
                return fail(fmt::format("配置文件 {} 正被其他程序改写，未作修改", moved->string()));
            }
            bool again = false;
            for (std::size_t i = 0; i < batch.staged.size(); ++i) {
                const auto& staged = batch.staged[i];
                const auto read = batch.read.find(staged.target.string());
                Result<bool> renamed = true;
                if (read != batch.read.end())
                    renamed = commit_staged_replacement_over(staged, read->second, max_config_file_bytes);
                else if (auto plain = commit_staged_replacement(staged); !plain)
                    renamed = std::unexpected(std::move(plain).error());
                if (renamed && *renamed)
                    continue;
                for (std::size_t later = i; later < batch.staged.size(); ++later)
                    discard_staged_replacement(batch.staged[later]);
                for (std::size_t earlier = 0; earlier < i; ++earlier)
                    if (const auto held = batch.read.find(batch.staged[earlier].target.string()); held != batch.read.end())
                        put_back(batch.staged[earlier].target, held->second);
                if (!renamed)
                    return std::unexpected(with_backup_notes(std::move(renamed).error(), *outcome));
                if (attempt >= attempts)
                    return fail(fmt::format("配置文件 {} 正被其他程序改写，未作修改", staged.target.string()));
                spdlog::info("[config] {} 在读取后被改写，重新读取后再写入", staged.target.string());
                again = true;
                break;
            }
            if (again)
                continue;
        }
        for (auto& then : batch.then)
            then();
        return outcome;
    }
}

std::vector<fs::path> dated_copies(const fs::path& folder, std::string_view name)
{
    std::vector<fs::path> copies;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (is_dated_copy_of(entry->path().filename().string(), name))
            copies.push_back(entry->path());
    // By the time stamps in their names (two copies within one second in either order).
    std::ranges::sort(copies);
    if (copies.size() > std::size_t(max_copies_asked))
        copies.resize(max_copies_asked);
    return copies;
}

fs::path dated_backup_draft(const fs::path& folder, std::string_view name)
{
    return folder / fmt::format("{}.bak.tmp", name);
}

Result<fs::path> write_dated_backup(const fs::path& folder, std::string_view name, std::string_view old_content,
                                    const CopyCovers& covers)
{
    if (auto same = copy_holding(folder, name, old_content, covers))
        return std::move(*same);
    const std::string stamp = backup_time_stamp();
    fs::path backup = folder / fmt::format("{}.{}.bak", name, stamp);
    if (auto made = create_private_folders(folder); !made)
        return fail(fmt::format("备份配置文件失败 {}: {}", backup.string(), made.error().text), made.error().detail);
    // The copy is written whole under a draft name first and then linked to its dated name, so a
    // write cut short leaves no part of a copy that reads as one; start-up sweeps the draft. A
    // draft a killed copy left is this writer's (the caller holds the file's lock).
    const fs::path draft = dated_backup_draft(folder, name);
    struct stat info {};
    if (::lstat(draft.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(draft.c_str());
    if (const int error = write_new_private_file(draft, old_content); error != 0)
        return fail(fmt::format("备份配置文件失败 {}: {}", backup.string(), system_error_text(error)), draft.string());
    // Two copies within one second, or a copy of the same name already there, take the next number.
    // A file system without hard links gets the copy written under its dated name directly.
    bool linking = true;
    for (int attempt = 2;; ++attempt) {
        int error = linking && ::link(draft.c_str(), backup.c_str()) != 0 ? errno : 0;
        if (linking && (error == EPERM || error == EOPNOTSUPP || error == EMLINK)) {
            linking = false;
            ::unlink(draft.c_str());
        }
        if (!linking)
            error = write_new_private_file(backup, old_content);
        if (error == 0) {
            ::unlink(draft.c_str());
            return backup;
        }
        if (error != EEXIST || attempt > 1000) {
            ::unlink(draft.c_str());
            return fail(fmt::format("备份配置文件失败 {}: {}", backup.string(), system_error_text(error)), draft.string());
        }
        backup = folder / fmt::format("{}.{}-{}.bak", name, stamp, attempt);
    }
}

Result<fs::path> back_up_config_file(const fs::path& target, std::string_view old_content, const CopyCovers& covers)
{
    TRY(refuse_read_only_config_file(target));
    return write_dated_backup(target.parent_path(), target.filename().string(), old_content, covers);
}

fs::path config_backups_dir()
{
    return platform::app_data_dir() / "config-backups";
}

std::string config_backup_name(const fs::path& target)
{
    std::string name = target.lexically_relative(platform::home_dir()).string();
    if (name.empty() || name.starts_with(".."))
        name = target.filename().string();
    for (auto& c : name)
        if (c == '/')
            c = '_';
    if (name.starts_with('.'))
        name.erase(0, 1);
    return name;
}

std::string reset_backup_note(const fs::path& backup)
{
    return fmt::format("原文件无法解析，已备份到 {}", backup.string());
}

Result<> refuse_read_only_config_file(const fs::path& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        return fail(fmt::format("重命名文件失败: {}", system_error_text(EACCES)), target.string() + " is read-only");
    return {};
}

Result<> replace_config_file(const fs::path& target, std::string_view bytes, HoldsSecret holds)
{
    TRY(refuse_read_only_config_file(target));
    return write_keeping_mode(target, bytes, holds);
}

std::string secret_file_mode_note(const fs::path& target, unsigned old_mode, unsigned new_mode)
{
    return fmt::format("{} 中写有密钥，已取消同组和其他用户的访问权限（{:04o} → {:04o}）", target.string(), old_mode,
                       new_mode);
}

void keep_secret_file_private(const fs::path& target, ConfigNotes& notes)
{
    const auto mode = file_mode_bits(target);
    if (!mode || (*mode & 077) == 0)
        return;
    const unsigned kept = *mode & 0700;
    if (::chmod(target.c_str(), kept) != 0) {
        spdlog::warn("[config] {} 的权限无法收紧: {}", target.string(), system_error_text(errno));
        return;
    }
    notes.push_back(secret_file_mode_note(target, *mode, kept));
}

Error with_backup_notes(Error error, const ConfigNotes& notes)
{
    for (const auto& note : notes)
        error.text += "；" + note;
    return error;
}

Result<ConfigNotes> replace_config_file_noting(const fs::path& target, std::string_view bytes, ConfigNotes notes,
                                               HoldsSecret holds)
{
    const auto before = holds == HoldsSecret::Yes ? file_mode_bits(target) : std::nullopt;
    if (auto replaced = replace_config_file(target, bytes, holds); !replaced)
        return std::unexpected(with_backup_notes(std::move(replaced).error(), notes));
    if (before && (*before & 077) != 0)
        notes.push_back(secret_file_mode_note(target, *before, *before & 0700));
    return notes;
}

namespace {

Error cannot_carry(const fs::path& target, JsonFileFault fault)
{
    return Error{fmt::format("配置文件 {} {}，未作修改", target.string(), json_file_fault_text(fault)), {}};
}

}  // namespace

Result<> refuse_json_file_it_cannot_carry(const fs::path& target)
{
    ConfigFileLock lock(target);
    const auto text = TRY(read_config_file(target));
    if (!text)
        return {};
    if (const auto fault = read_json_file_content(*text).fault;
        fault == JsonFileFault::NumberOutOfRange || fault == JsonFileFault::TooDeep)
        return std::unexpected(cannot_carry(target, fault));
    return {};
}

std::optional<std::string> json_value_text(const json& value)
{
    if (value.is_discarded())
        return std::nullopt;
    return value.is_string() ? value.get<std::string>() : dump_json(value);
}

namespace {

// What each edit replaces in `object`: the member at its path before and after.
std::vector<ReplacedValue> replaced_members(const json& object, std::span<const JsonMemberEdit> edits)
{
    std::vector<ReplacedValue> values;
    for (const auto& edit : edits) {
        ReplacedValue value;
        const json* place = &object;
        for (const auto& step : edit.path) {
            value.name += (value.name.empty() ? "" : ".") + step;
            const auto found = place && place->is_object() ? place->find(step) : json::const_iterator();
            place = place && place->is_object() && found != place->end() ? &*found : nullptr;
        }
        if (place)
            value.before = json_value_text(*place);
        if (edit.value)
            value.after = json_value_text(*edit.value);
        values.push_back(std::move(value));
    }
    return values;
}

}  // namespace

Result<ConfigNotes> update_config_json(const fs::path& target, const JsonEditsOf& edits_of, const SwitchGuard* guard)
{
    ConfigFileLock lock(target);
    const auto old = TRY(read_config_file(target));
    ConfigNotes notes;
    std::vector<ReplacedValue> values;
    // Records what the file holds once it holds it.
    const auto written = [&](Result<ConfigNotes> outcome) {
        if (outcome && guard)
            guard->after_write(target, values);
        return outcome;
    };
    const auto holds = [&] { return guard ? guard->holds_secret(values) : HoldsSecret::No; };
    if (old && !is_blank(*old)) {
        auto content = read_json_file_content(*old);
        switch (content.fault) {
        case JsonFileFault::None: {
            const auto edits = edits_of(content.object);
            values = replaced_members(content.object, edits);
            if (!json_members_editable(*old)) {
                // Valid, but laid out in a way the member scanner cannot follow: written whole from
                // the values, the old text kept in a copy.
                json object = std::move(content.object);
                apply_json_member_edits(object, edits);
                notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old))));
                return written(replace_config_file_noting(target, config_json_text(object), std::move(notes), holds()));
            }
            const std::string edited = edit_json_members(*old, edits);
            if (edited == *old) {
                if (holds() == HoldsSecret::Yes)
                    keep_secret_file_private(target, notes);
                return written(std::move(notes));
            }
            if (guard)
                notes = TRY(guard->before_write(target, *old, values));
            return written(replace_config_file_noting(target, edited, std::move(notes), holds()));
        }
        case JsonFileFault::NumberOutOfRange:
        case JsonFileFault::TooDeep:
            // Valid JSON that the value model cannot carry: a fresh file would lose it all.
            return std::unexpected(cannot_carry(target, content.fault));
        case JsonFileFault::NotJson:
        case JsonFileFault::NotObject:
            notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old))));
            break;
        }
    }
    json object = json::object();
    const auto edits = edits_of(object);
    values = replaced_members(object, edits);
    apply_json_member_edits(object, edits);
    return written(replace_config_file_noting(target, config_json_text(object), std::move(notes), holds()));
}

}  // namespace orvane::tools
