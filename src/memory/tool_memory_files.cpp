#include "memory/tool_memory_files.h"

namespace orvane::memory {

// FIXME: the per-tool memory file table is not built yet; no tool lists memory files.
Result<std::vector<ToolMemoryFile>> list_tool_memory_files(std::string_view)
{
    return std::vector<ToolMemoryFile>{};
}

bool uses_multimodal_embeddings(std::string_view, std::string_view model)
{
    // Vision embedding models take typed input parts.
    return model.find("vision") != std::string_view::npos;
}

}  // namespace orvane::memory
