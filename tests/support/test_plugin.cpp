#include "support/test_plugin.h"

#include "support/source_dir.h"

#include <cstdlib>
#include <fstream>

namespace orvane::testing {

std::filesystem::path install_test_plugin(const std::string& folder, const std::string& id, const std::string& mode)
{
    // By the source tree, not __FILE__, which the build may give relative to its own folder.
    const auto source = source_dir() / "tests";
    const char* home = std::getenv("HOME");
    const auto plugin = std::filesystem::path(home) / ".orvane" / "plugins" / folder;
    std::filesystem::create_directories(plugin);
    std::filesystem::copy_file(source / "ext_plugins/fixtures/test_plugin.py",
                               plugin / "test_plugin.py", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(plugin / "plugin.json")
        << R"({"id": ")" << id << R"(", "name": "Test )" << id << R"(", "version": "1.0.0", "capabilities": ["text"],
 "entry": "/usr/bin/python3", "args": ["test_plugin.py", ")" << mode << R"("]})" << "\n";
    return plugin / "plugin.json";
}

}  // namespace orvane::testing
