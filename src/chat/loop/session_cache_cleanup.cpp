/*
 * Walks the agents' session folders and either unlinks the files a cleanup takes or only tallies
 * them; both modes share one Sweep, so an estimate makes the same choices as a removal.
 * open_session_folders descends by descriptor, then Sweep::folder lists a folder, groups its
 * regular files by the name before the first dot and hands them to loose or session, which call
 * take_away for what should go. Counts and remaining bytes build up in the Sweep across folders,
 * and finish turns them into the answer.
 */
#include "chat/loop/session_cache_cleanup.h"

#include "core/json.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <spdlog/spdlog.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::chat {

namespace {

// A file of a session folder shorter than this before its first "." is a loose file.
constexpr std::size_t session_key_length = 32;

// A folder below `parent` that is a folder itself, not a symlink to one. O_PATH: the folder is
// only walked through here; listing it opens it for reading.
Descriptor open_real_folder(int parent, const char* name)
{
    return Descriptor(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct SessionFolder {
    std::filesystem::path path;
    Descriptor folder;  // O_PATH
};

// The names of a folder's entries in listing order, "." and ".." left out. An entry that cannot be
// read ends the list there.
Result<std::vector<std::string>> entry_names(int folder)
{
    // Opens the folder afresh because fdopendir takes over the descriptor it gets and closedir
    // closes it; the caller's own stays usable, and may be an O_PATH one, which cannot be read.
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = readable < 0 ? nullptr : ::fdopendir(readable);
    if (!listing) {
        // Saved first, as close may change errno.
        const int code = errno;
        if (readable >= 0)
            ::close(readable);
        return fail(system_error_text(code));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

std::vector<SessionFolder> open_session_folders()
{
    std::vector<SessionFolder> folders;
    const auto agents_path = platform::home_dir() / ".dizor" / "agents";
    // Home itself may be reached through a symlink; O_NOFOLLOW applies only from .dizor down.
    const Descriptor home(::open(platform::home_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!home)
        return folders;
    const auto client = open_real_folder(home.get(), ".dizor");
    if (!client)
        return folders;
    const auto agents = open_real_folder(client.get(), "agents");
    if (!agents)
        return folders;
    auto names = entry_names(agents.get());
    if (!names)
        return folders;
    for (const auto& name : *names) {
        // A plain file or a symlink among the agents fails to open here and is passed over.
        const auto agent = open_real_folder(agents.get(), name.c_str());
        if (!agent)
            continue;
        auto sessions = open_real_folder(agent.get(), "sessions");
        if (sessions)
            folders.push_back({agents_path / name / "sessions", std::move(sessions)});
    }
    return folders;
}

struct SessionFile {
    std::string name;
    std::uint64_t size = 0;
    timespec modified{};
};

// Equal times make neither file older, so the stable sort in session leaves such checkpoints in
// listing order and the one listed first is removed first.
bool older(const SessionFile& a, const SessionFile& b)
{
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec < b.modified.tv_sec;
    return a.modified.tv_nsec < b.modified.tv_nsec;
}

enum class Mode { Remove, Estimate };

// One run over all session folders, adding to `result` and `remaining_bytes`.
class Sweep {
public:
    Sweep(Mode mode, std::uint64_t keep) : m_mode(mode), m_keep(keep) {}

    Result<> folder(const SessionFolder& folder)
    {
        const int readable = ::openat(folder.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (readable < 0)
            return fail(fmt::format("读取目录失败 {}: {}", folder.path.string(), system_error_text(errno)));
        // Stays open for take_away, whose unlinkat names files relative to this descriptor, so
        // renaming the folder meanwhile does not point the removal elsewhere.
        m_folder = Descriptor(readable);
        // Points into the caller's SessionFolder, which must live as long as the files are being
        // handled; sweep_all keeps the whole list alive during its loop.
        m_path = &folder.path;
        auto names = entry_names(readable);
        if (!names)
            return fail(fmt::format("读取目录失败 {}: {}", folder.path.string(), names.error().text));

        std::map<std::string, std::vector<SessionFile>> sessions;
        for (auto& name : *names) {
            struct stat status{};
            // Only regular files: a symlink is neither followed nor removed, a folder is not entered.
            if (::fstatat(readable, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
                continue;
            SessionFile file{std::move(name), static_cast<std::uint64_t>(status.st_size), status.st_mtim};
            // Without a dot the whole name is the key. The key is a view into file.name, so it is
            // copied for the map before the file is moved. "sessions.json" has the key "sessions",
            // 8 bytes, and is loose.
            const auto key = std::string_view(file.name).substr(0, file.name.find('.'));
            if (key.size() >= session_key_length)
                sessions[std::string(key)].push_back(std::move(file));
            else
                loose(file);
        }
        // Sessions wait until every name is grouped, since the newest checkpoints are known only
        // once all of a session's files are.
        for (auto& [key, files] : sessions)
            session(files);
        return {};
    }

    SessionCleanupResult finish()
    {
        // For example, 5,400,000 bytes are 5.1498 MiB; times 10 this rounds to 51, which gives
        // 5.1.
        m_result.current_session_size_mb = std::round(double(m_remaining_bytes) / 1048576.0 * 10.0) / 10.0;
        return m_result;
    }

private:
    void loose(const SessionFile& file)
    {
        // With false, a name holding only the ".checkpoint." mark is ordinary, so the file stays
        // and adds to the remaining size.
        const auto kind = classify_session_file(file.name, false);
        if (kind == SessionFileKind::Ordinary || !take_away(file, kind))
            m_remaining_bytes += file.size;
    }

    void session(std::vector<SessionFile>& files)
    {
        std::vector<const SessionFile*> checkpoints;
        for (const auto& file : files) {
            const auto kind = classify_session_file(file.name, true);
            if (kind == SessionFileKind::Checkpoint)
                checkpoints.push_back(&file);
            else if (kind == SessionFileKind::Ordinary || !take_away(file, kind))
                m_remaining_bytes += file.size;
        }
        std::stable_sort(checkpoints.begin(), checkpoints.end(),
                         [](const SessionFile* a, const SessionFile* b) { return older(*a, *b); });
        // The oldest come first, so the surplus is at the front. With 3 checkpoints and m_keep 1,
        // indexes 0 and 1 are to go; if one of the two cannot be removed, `removed` is 1 and
        // kept_checkpoints grows by 2.
        const auto surplus = checkpoints.size() > m_keep ? checkpoints.size() - m_keep : 0;
        std::uint64_t removed = 0;
        for (std::size_t index = 0; index < surplus; ++index)
            removed += take_away(*checkpoints[index], SessionFileKind::Checkpoint) ? 1 : 0;
        m_result.kept_checkpoints += checkpoints.size() - removed;
    }

    // Removes the file (or, estimating, only counts it) and answers whether it is gone.
    bool take_away(const SessionFile& file, SessionFileKind kind)
    {
        // An estimate stops at the first operand and never reaches unlinkat. A failed removal is
        // logged and skips the tallies below, and the sweep goes on.
        if (m_mode == Mode::Remove && ::unlinkat(m_folder.get(), file.name.c_str(), 0) != 0) {
            spdlog::warn("[session_cleanup] 无法删除 {}: {}", (*m_path / file.name).string(), system_error_text(errno));
            return false;
        }
        ++m_result.deleted_files;
        m_result.freed_bytes += file.size;
        switch (kind) {
        case SessionFileKind::Deleted: ++m_result.removed_deleted; break;
        case SessionFileKind::Backup: ++m_result.removed_bak; break;
        case SessionFileKind::Lock: ++m_result.removed_lock; break;
        case SessionFileKind::Checkpoint: ++m_result.removed_checkpoints; break;
        // Both callers sort out ordinary files before the call.
        case SessionFileKind::Ordinary: break;
        }
        return true;
    }

    Mode m_mode;
    std::uint64_t m_keep;
    Descriptor m_folder;  // the session folder being swept, open for reading
    const std::filesystem::path* m_path = nullptr;
    SessionCleanupResult m_result;
    std::uint64_t m_remaining_bytes = 0;
};

Result<SessionCleanupResult> sweep_all(Mode mode, std::uint64_t keep)
{
    Sweep sweep(mode, keep);
    // One Sweep serves all folders, so the totals add up. The first folder that fails ends the
    // run, and the tallies so far are dropped.
    for (const auto& folder : open_session_folders())
        TRY(sweep.folder(folder));
    return sweep.finish();
}

}  // namespace

void to_json(ordered_json& out, const SessionCleanupResult& result)
{
    out = ordered_json::object();
    out["deleted_files"] = result.deleted_files;
    out["freed_bytes"] = result.freed_bytes;
    out["kept_checkpoints"] = result.kept_checkpoints;
    out["removed_checkpoints"] = result.removed_checkpoints;
    out["removed_deleted"] = result.removed_deleted;
    out["removed_bak"] = result.removed_bak;
    out["removed_lock"] = result.removed_lock;
    out["current_session_size_mb"] = result.current_session_size_mb;
}

// The order of the tests decides for names with several marks: "x.checkpoint.2.bak" is a backup,
// so it goes whatever its age and takes no checkpoint's place.
SessionFileKind classify_session_file(std::string_view name, bool in_session)
{
    if (name.find(".deleted.") != std::string_view::npos)
        return SessionFileKind::Deleted;
    if (name.ends_with(".bak") || name.find(".bak.") != std::string_view::npos)
        return SessionFileKind::Backup;
    if (name.ends_with(".lock"))
        return SessionFileKind::Lock;
    if (in_session && name.find(".checkpoint.") != std::string_view::npos)
        return SessionFileKind::Checkpoint;
    return SessionFileKind::Ordinary;
}

std::vector<std::filesystem::path> list_agent_session_dirs()
{
    std::vector<std::filesystem::path> paths;
    for (auto& folder : open_session_folders())
        paths.push_back(std::move(folder.path));
    return paths;
}

Result<SessionCleanupResult> cleanup_sessions_cache(std::optional<std::uint64_t> keep_checkpoints)
{
    const auto keep = keep_checkpoints.value_or(1);
    // With 0 refused, m_keep is at least 1 and a session that has checkpoints keeps its newest.
    if (keep == 0)
        return fail("至少保留 1 个 checkpoint");
    return sweep_all(Mode::Remove, keep);
}

Result<SessionCleanupResult> estimate_cleanable_space()
{
    return sweep_all(Mode::Estimate, 1);
}

}  // namespace orvane::chat
