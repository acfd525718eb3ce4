// One lock per configuration file of a managed tool, so that the writers that read, change and
// write back the same file (the provider switch, the MCP list sync) never lose each other's write.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

namespace orvane::tools {

// Held for the whole read-change-write of one target file. Two names of one file (a relative and
// an absolute path, a path through a symlinked folder) share one lock, and so do two files written
// through one temporary sibling (config.json and config.toml of one folder), whose writes would
// otherwise hand each other's bytes to the wrong file. The lock is per process:
// the program runs as a single instance, and the tools themselves take no lock we could share.
// Not re-entrant: a holder never locks the same path again. Any thread; blocks until free.
class ConfigFileLock {
public:
    explicit ConfigFileLock(const std::filesystem::path& target);
    ConfigFileLock(const ConfigFileLock&) = delete;
    ConfigFileLock& operator=(const ConfigFileLock&) = delete;

private:
    std::shared_ptr<std::mutex> m_mutex;  // kept alive by the registry as well
    std::unique_lock<std::mutex> m_hold;
};

// While one lives on a thread, every ConfigFileLock taken on that thread stays held until it ends,
// and a lock it holds already is not waited for again: a writer of several files keeps each file,
// once it read it, to itself until all of them are in place. The files of one such writer are
// locked in the order the writer takes them, the same for every writer of them (a tool's files in
// its table's order). Not nested.
class HeldConfigFileLocks {
public:
    HeldConfigFileLocks();
    ~HeldConfigFileLocks();
    HeldConfigFileLocks(const HeldConfigFileLocks&) = delete;
    HeldConfigFileLocks& operator=(const HeldConfigFileLocks&) = delete;
};

}  // namespace orvane::tools
