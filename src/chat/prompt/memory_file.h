// Chooses, among a managed tool's memory files, the one that the chat appends remembered facts to.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvane::chat {

struct MemoryFileEntry {
    std::string name;  // the file name
    std::filesystem::path path;
};

// The first entry named exactly "MEMORY.md" (byte for byte, case-sensitive), or none.
std::optional<MemoryFileEntry> find_memory_md_entry(std::span<const MemoryFileEntry> entries);

}  // namespace orvane::chat
