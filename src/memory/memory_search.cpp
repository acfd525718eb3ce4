#include "memory/memory_search.h"

namespace orvane::memory {

// FIXME: the memory embeddings store is not built yet; nothing is found.
Result<std::vector<MemoryMatch>> search_memory_embeddings(const db::Database&, std::span<const float>, std::size_t,
                                                          std::optional<std::string>)
{
    return std::vector<MemoryMatch>{};
}

}  // namespace orvane::memory
