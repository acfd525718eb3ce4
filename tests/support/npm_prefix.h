// npm's global folder for a whole test process. The program asks npm for its global folder once
// per run and keeps the answer, so every test of one process points npm (npm_config_prefix) at
// this same folder; a folder per test would leave the later tests with the first one's answer.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane::testing {

// Made on first use in the temporary folder of that moment (call it before a TempHome replaces
// TMPDIR), removed when the process exits.
inline const std::filesystem::path& process_npm_prefix()
{
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "orvane-npm-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                throw std::runtime_error("mkdtemp failed");
            path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

}  // namespace orvane::testing
