/*
 * Scans the entries in list order and returns a copy of the first match, so the result outlives
 * the span.
 */
#include "chat/prompt/memory_file.h"

#include <algorithm>

namespace orvane::chat {

std::optional<MemoryFileEntry> find_memory_md_entry(std::span<const MemoryFileEntry> entries)
{
    const auto found =
        std::find_if(entries.begin(), entries.end(), [](const MemoryFileEntry& entry) { return entry.name == "MEMORY.md"; });
    if (found == entries.end())
        return std::nullopt;
    return *found;
}

}  // namespace orvane::chat
