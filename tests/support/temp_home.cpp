/*
 * Points the process's home, XDG and temporary folders into a fresh folder, and puts the
 * environment back and removes the folder at the end. The constructor saves each variable before
 * changing it, and the destructor replays what was saved. The environment belongs to the whole
 * process, so objects that overlap must end in reverse order of construction.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace orvane::testing {

namespace {
const char* const variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
// The Node.js managers' own folder settings: unset, so that their folders are those of the test's
// home unless a test names others.
const char* const manager_variables[] = {"NVM_DIR", "VOLTA_HOME", "FNM_DIR", "ASDF_DATA_DIR", "PNPM_HOME", "BUN_INSTALL"};
}

TempHome::TempHome()
{
    // mkdtemp writes the real name over the X's in place, so the pattern is the folder's path
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    for (const char* name : variables) {
        const char* value = std::getenv(name);
        // An empty optional marks a variable that was not set, as distinct from one set to an
        // empty text, so the destructor knows to unset it.
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    for (const char* name : manager_variables) {
        const char* value = std::getenv(name);
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        unsetenv(name);
    }
    for (const auto& folder : {home(), config(), data(), cache(), tmp(), m_root / "state", m_root / "run"})
        std::filesystem::create_directories(folder);
    // The XDG specification wants the runtime folder open to its owner only.
    std::filesystem::permissions(m_root / "run", std::filesystem::perms::owner_all);
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache().c_str(), 1);
    setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    setenv("TMPDIR", tmp().c_str(), 1);
}

TempHome::~TempHome()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // A removal that fails is ignored, since an exception leaving a destructor would end the test
    // process.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

}
