// npm's global layout under a prefix.
#include "tools/npm/npm_paths.h"

namespace orvane::tools {

namespace fs = std::filesystem;

fs::path npm_modules_dir(const fs::path& prefix)
{
    return prefix / "lib" / "node_modules";
}

fs::path npm_package_dir(const fs::path& prefix, std::string_view package)
{
    // operator/ drops its left side when the right one is absolute, so `package` must be relative
    // to stay under the prefix.
    return npm_modules_dir(prefix) / fs::path(package);
}

fs::path npm_package_manifest(const fs::path& prefix, std::string_view package)
{
    return npm_package_dir(prefix, package) / "package.json";
}

fs::path npm_bin_dir(const fs::path& prefix)
{
    return prefix / "bin";
}

fs::path node_prefix_of(const fs::path& node_executable)
{
    // Works on the text of the path alone: symlinks are not resolved, and a bare "node" gives an
    // empty path.
    return node_executable.parent_path().parent_path();
}

}  // namespace orvane::tools
