// The memory files of the managed tools (their instruction and memory notes) that the chat shows
// the model and appends remembered facts to.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

struct ToolMemoryFile {
    std::string name;  // the file name, "MEMORY.md" for the one facts are appended to
    std::filesystem::path path;
};

// The tool's memory files in a fixed order per tool; empty for a tool without any. Any thread.
Result<std::vector<ToolMemoryFile>> list_tool_memory_files(std::string_view tool_id);

// Whether embeddings of `model` at `base_url` are requested in the multimodal form
// ("/embeddings/multimodal", input as typed parts).
bool uses_multimodal_embeddings(std::string_view base_url, std::string_view model);

}  // namespace orvane::memory
