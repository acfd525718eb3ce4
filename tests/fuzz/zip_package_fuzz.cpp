// The ZIP reader on arbitrary bytes, and the skill package's entry-name cleaning on what it reads
// and on the raw input as a name: no cleaned target may climb out of the skill folder.
#include "core/files/zip_archive.h"
#include "skills/packages/skill_package.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_target(std::string_view name, std::string_view prefix)
{
    const auto target = orvane::skills::entry_target(name, prefix);
    if (!target)
        return;
    if (target->is_absolute() || target->empty())
        std::abort();
    for (const auto& part : *target)
        if (part == ".." || part == "." || part.empty())
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_target(bytes, "");
    check_target(bytes, "pkg");
    orvane::ZipLimits limits;
    limits.max_entries = 64;
    limits.max_entry_bytes = 1 << 20;
    limits.max_total_bytes = 4 << 20;
    const auto entries = orvane::read_zip_bytes(bytes, limits);
    if (!entries)
        return 0;
    const auto prefix = orvane::skills::package_prefix(*entries);
    for (const auto& entry : *entries)
        check_target(entry.name, prefix);
    return 0;
}
