/*
 * Builds a ready-to-run plugin folder below $HOME/.orvane/plugins: the fixture script is copied in
 * first, then the manifest is written with digests of the interpreter and of that copy. HOME is
 * read at the moment of the call, so the test's home must be in place before it.
 */
#include "support/test_plugin.h"

#include "support/source_dir.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvane::testing {

std::string sha256_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits per byte keep a leading zero: 0x0a gives "0a", so the 32 bytes of SHA-256 give 64
    // digits.
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// `id` and `mode` go into the JSON unescaped, so they must hold no quote or backslash.
std::filesystem::path install_test_plugin(const std::string& folder, const std::string& id, const std::string& mode)
{
    // By the source tree, not __FILE__, which the build may give relative to its own folder.
    const auto source = source_dir() / "tests";
    const char* home = std::getenv("HOME");
    const auto plugin = std::filesystem::path(home) / ".orvane" / "plugins" / folder;
    std::filesystem::create_directories(plugin);
    // Overwriting lets a test install into the same folder again, say with another mode.
    std::filesystem::copy_file(source / "ext_plugins/fixtures/test_plugin.py",
                               plugin / "test_plugin.py", std::filesystem::copy_options::overwrite_existing);
    // The digests of the program and the script, which a signature of the manifest covers.
    std::ofstream(plugin / "plugin.json")
        << R"({"id": ")" << id << R"(", "name": "Test )" << id << R"(", "version": "1.0.0", "capabilities": ["text"],
 "entry": "/usr/bin/python3", "args": ["test_plugin.py", ")" << mode << R"("],
 "sha256": {"/usr/bin/python3": ")" << sha256_of("/usr/bin/python3") << R"(", "test_plugin.py": ")"
        << sha256_of(plugin / "test_plugin.py") << R"("}})" << "\n";
    return plugin / "plugin.json";
}

}  // namespace orvane::testing
