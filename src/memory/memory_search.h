// Looking up stored memories by an embedding vector.
#pragma once
#include "core/result.h"
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::db {
class Database;
}

namespace orvane::memory {

struct MemoryMatch {
    std::string content;
    float score = 0;  // cosine similarity
};

// The stored memories whose vectors have the query's length, best first, at most `limit`;
// `source_type` none means every source. Any thread.
Result<std::vector<MemoryMatch>> search_memory_embeddings(const db::Database& db, std::span<const float> query,
                                                          std::size_t limit, std::optional<std::string> source_type);

}  // namespace orvane::memory
