// The path sandbox on arbitrary requested paths: whatever it accepts lies in the working folder.
#include "harness/permissions/path_sandbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A working folder with a subfolder, a link inside and a link pointing out.
const fs::path& workdir()
{
    static const fs::path folder = [] {
        const auto root = fs::temp_directory_path() / "orvane-fuzz-sandbox";
        fs::create_directories(root / "work" / "sub");
        std::error_code ignored;
        fs::create_directory_symlink("sub", root / "work" / "inside", ignored);
        fs::create_directory_symlink("/etc", root / "work" / "outside", ignored);
        fs::create_symlink("../../escape", root / "work" / "dangling", ignored);
        return fs::canonical(root / "work");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view requested(reinterpret_cast<const char*>(data), size);
    if (requested.find('\0') != std::string_view::npos)
        return 0;
    const auto resolved = orvane::harness::resolve_sandboxed_path(workdir(), requested);
    if (!resolved)
        return 0;
    const auto relative = resolved->lexically_relative(workdir());
    if (relative.empty() || *relative.begin() == "..")
        std::abort();
    return 0;
}
