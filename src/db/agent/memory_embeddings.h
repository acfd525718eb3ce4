// Texts stored with their embedding vectors, recalled by cosine similarity. A vector is stored as
// its 32-bit floats, 4 little-endian bytes each, nothing else. Searches read the vectors from a
// mapped copy beside the database file (db/agent/memory_vector_file.h), kept in step with the table.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

struct MemoryMatch {
    std::string content;
    float score = 0;  // cosine similarity, -1 … 1 up to rounding
};

// The stored form of a vector: 4·n bytes.
std::vector<std::byte> vector_to_blob(std::span<const float> vector);
// The values of a stored vector: length / 4 values, 1 to 3 trailing bytes ignored.
std::vector<float> blob_to_vector(std::span<const std::byte> blob);

// Adds a row (source_id NULL when none) and answers its id. Fails with lock_poisoned_error or
// SQLite's text. Any thread.
Result<std::int64_t> insert_memory_embedding(const Database& database, std::string_view source_type,
                                             const std::optional<std::string>& source_id, std::string_view content,
                                             std::span<const float> embedding, std::string_view model);

// Whether a row with this source type and source id exists; any failure answers false. Any thread.
bool count_memory_embeddings(const Database& database, std::string_view source_type, std::string_view source_id);

// The at most `top_k` rows (of `source_type`, or of every type) whose vectors have the query's
// length, best score first; equal scores keep row order. Rows of another length, unreadable rows and
// an empty query match nothing; any failure answers what was scored before it, or nothing. Reads
// the vector file, rebuilding it first when it is missing, damaged or behind the table; scans the
// table when the file cannot serve (an in-memory database, a folder that cannot be written). Holds
// the database lock for the whole search. Any thread.
std::vector<MemoryMatch> search_memory_embeddings(const Database& database, std::span<const float> query,
                                                  std::size_t top_k, const std::optional<std::string>& source_type);

// The same search read straight from the table, without the vector file: what the file must agree with.
std::vector<MemoryMatch> scan_memory_embeddings(const Database& database, std::span<const float> query,
                                                std::size_t top_k, const std::optional<std::string>& source_type);

// The vector file of the database at `database_file`: "{file}-vectors".
std::filesystem::path memory_vector_file_path(const std::filesystem::path& database_file);

// Unmaps every vector file of this process; the next search maps it again. Any thread.
void release_memory_vector_files();

}  // namespace orvane::db
