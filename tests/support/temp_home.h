// Points HOME, the XDG folders and TMPDIR into a fresh folder for one test, and restores them and
// removes the folder when it goes out of scope, also after a failed assertion. Create it before any
// thread starts.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path config() const { return m_root / "config"; }
    std::filesystem::path data() const { return m_root / "data"; }     // XDG_DATA_HOME
    std::filesystem::path cache() const { return m_root / "cache"; }
    std::filesystem::path tmp() const { return m_root / "tmp"; }
    std::filesystem::path app_data() const { return data() / "com.orvane.app"; }

private:
    std::filesystem::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

}
