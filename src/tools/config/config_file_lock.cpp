// The registry of per-file locks. Entries are never removed: a process writes only a handful of
// configuration files, and a removed entry could hand two writers two different mutexes.
#include "tools/config/config_file_lock.h"

#include "core/files/atomic_write.h"

#include <map>
#include <vector>
#include <string>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// The temporary sibling that a write of the file goes through, named after the file with symlinks
// resolved as far as they exist: every spelling of one file meets at one key, and so do two files
// whose writes share a sibling (config.json and config.toml both write through config.tmp). A path
// that cannot be resolved keeps its lexical form.
std::string lock_key(const fs::path& target)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(target, error);
    if (error) {
        resolved = fs::absolute(target, error);
        if (error)
            resolved = target;
    }
    return atomic_temp_path(resolved.lexically_normal()).string();
}

std::shared_ptr<std::mutex> mutex_for(const fs::path& target)
{
    // Never destroyed: a write still running at exit takes its lock through them.
    static auto& registry_mutex = *new std::mutex;
    static auto& registry = *new std::map<std::string, std::shared_ptr<std::mutex>>;  // guarded by registry_mutex
    const std::string key = lock_key(target);
    std::lock_guard hold(registry_mutex);
    auto& entry = registry[key];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

}  // namespace

// The locks a HeldConfigFileLocks of this thread keeps.
struct HeldLock {
    std::shared_ptr<std::mutex> mutex;
    std::unique_lock<std::mutex> hold;
};
thread_local std::vector<HeldLock>* held_locks = nullptr;

ConfigFileLock::ConfigFileLock(const fs::path& target) : m_mutex(mutex_for(target))
{
    if (!held_locks) {
        m_hold = std::unique_lock(*m_mutex);
        return;
    }
    for (const auto& held : *held_locks)
        if (held.mutex == m_mutex)
            return;
    held_locks->push_back({m_mutex, std::unique_lock(*m_mutex)});
}

HeldConfigFileLocks::HeldConfigFileLocks()
{
    held_locks = new std::vector<HeldLock>;
}

HeldConfigFileLocks::~HeldConfigFileLocks()
{
    // Released in the reverse order of taking.
    while (!held_locks->empty())
        held_locks->pop_back();
    delete held_locks;
    held_locks = nullptr;
}

}  // namespace orvane::tools
