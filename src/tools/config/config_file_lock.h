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

}  // namespace orvane::tools
