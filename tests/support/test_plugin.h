// Places the test plugin (tests/ext_plugins/fixtures/test_plugin.py, a small python3 program) in
// a folder of the plugins folder under the test's home, with its manifest.
#pragma once
#include <filesystem>
#include <string>

namespace orvane::testing {

// Writes {plugins}/{folder}/plugin.json for the plugin `id` run in `mode` ("serve", "silent",
// "flood", "slow") and copies the program beside it; answers the manifest's path.
std::filesystem::path install_test_plugin(const std::string& folder, const std::string& id, const std::string& mode = "serve");

}  // namespace orvane::testing
