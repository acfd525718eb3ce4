// Small helpers for the tools tests: a PATH that the test sets and the destructor restores, and
// files written with a mode.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::testing {

// Sets an environment variable for one test and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_saved = old;
        set(value);
    }
    ~ScopedVariable() { set(m_saved); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_saved;
};

// The files are the owner's alone unless a test says otherwise: a file with a key that others may
// read is one the switch makes private (and says so), which the tests of that rule set up themselves.
inline void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// An executable /bin/sh script.
inline void write_script(const std::filesystem::path& path, std::string_view body)
{
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
}

// An nvm Node at `prefix` (~/.nvm/versions/node/vX), laid out as nvm lays it out: bin/node and
// bin/npm and bin/npx, and npm's package in lib/node_modules, all links to the machine's own Node and npm (the
// first in `search_path`, the PATH the test was started with).
inline void write_nvm_node(const std::filesystem::path& prefix, std::string_view search_path)
{
    namespace fs = std::filesystem;
    const auto first = [&](const char* name) {
        for (std::string_view rest = search_path; !rest.empty();) {
            const auto end = rest.find(':');
            const fs::path candidate = fs::path(rest.substr(0, end)) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return fs::canonical(candidate);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        return fs::canonical(fs::path("/usr/bin") / name);
    };
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib/node_modules");
    fs::create_symlink(first("node"), prefix / "bin/node");
    // npm's command is its package's bin/npm-cli.js.
    fs::create_symlink(first("npm").parent_path().parent_path(), prefix / "lib/node_modules/npm");
    fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", prefix / "bin/npm");
    fs::create_symlink("../lib/node_modules/npm/bin/npx-cli.js", prefix / "bin/npx");
}

}  // namespace orvane::testing
