// Places the test plugin (tests/ext_plugins/fixtures/test_plugin.py, a small python3 program) in
// a folder of the plugins folder under the test's home, with its manifest.
#pragma once
#include <filesystem>
#include <string>

namespace orvane::testing {

// Writes {plugins}/{folder}/plugin.json for the plugin `id` run in `mode` ("serve", "silent",
// "flood", "slow") and copies the program beside it, with the SHA-256 of python3 and of the
// program in the manifest; answers the manifest's path.
// The lower-case hexadecimal SHA-256 of the file.
std::string sha256_of(const std::filesystem::path& file);

std::filesystem::path install_test_plugin(const std::string& folder, const std::string& id, const std::string& mode = "serve");

}  // namespace orvane::testing
