/*
 * Stores embedding vectors in the memory_embeddings table and ranks them against a query by cosine
 * similarity. Vectors are written as little-endian 32-bit floats with no length header, so the
 * blob's size alone tells how many values it holds. Inserting encodes the vector and stores it
 * with its source, content and model. Searching walks the rows, scores each usable blob in place
 * without building a vector, then sorts and trims the matches. The scan ranks by brute force, so
 * its time and memory grow with the number of rows it reads.
 */
#include "db/memory_embeddings.h"

#include "db/connection.h"
#include "db/database.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvane::db {

namespace {

// The blob format copies the raw bits of each float, so stored data only means the same everywhere
// if float is the 4-byte IEEE type.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

float read_float_le(const std::byte* bytes)
{
    std::uint32_t bits = 0;
    // Copied rather than cast, because bytes inside a blob need not be aligned for a 32-bit read.
    std::memcpy(&bits, bytes, 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = std::byteswap(bits);
    return std::bit_cast<float>(bits);
}

// Cosine similarity of the query with a stored vector of the same length, read straight from its
// bytes. Sums run in index order in 32-bit floats, so a score is the same on every machine.
float cosine_score(std::span<const float> query, float query_norm_squared, const std::byte* stored)
{
    // With query (3, 4) and stored (4, 3) the dot product is 24 and both squared norms are 25, so
    // the score is 24 / (5 * 5) = 0.96.
    float dot = 0;
    float stored_norm_squared = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const float value = read_float_le(stored + 4 * i);
        dot += query[i] * value;
        stored_norm_squared += value * value;
    }
    constexpr float smallest_denominator = 1e-8f;
    float denominator = std::sqrt(stored_norm_squared) * std::sqrt(query_norm_squared);
    if (denominator < smallest_denominator)
        denominator = smallest_denominator;  // a zero vector on either side scores 0
    return dot / denominator;
}

}  // namespace

// Writes 4 bytes per value, lowest byte first: 1.0f has the bits 0x3F800000 and is stored as 00 00
// 80 3F. read_float_le is the inverse, so the two must change together, and a change makes
// existing rows unreadable.
std::vector<std::byte> vector_to_blob(std::span<const float> vector)
{
    std::vector<std::byte> blob(vector.size() * 4);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        auto bits = std::bit_cast<std::uint32_t>(vector[i]);
        if constexpr (std::endian::native == std::endian::big)
            bits = std::byteswap(bits);
        std::memcpy(blob.data() + 4 * i, &bits, 4);
    }
    return blob;
}

// Rounds the length down to whole floats: a blob of 10 bytes gives 2 values and its last 2 bytes
// are ignored.
std::vector<float> blob_to_vector(std::span<const std::byte> blob)
{
    std::vector<float> vector(blob.size() / 4);
    for (std::size_t i = 0; i < vector.size(); ++i)
        vector[i] = read_float_le(blob.data() + 4 * i);
    return vector;
}

// Returns the rowid of the new row. A missing source_id is stored as NULL, which the equality test
// in count_memory_embeddings does not match.
Result<std::int64_t> insert_memory_embedding(const Database& database, std::string_view source_type,
                                             const std::optional<std::string>& source_id, std::string_view content,
                                             std::span<const float> embedding, std::string_view model)
{
    const auto blob = vector_to_blob(embedding);
    return database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
        auto statement = TRY(connection.prepare(
            "INSERT INTO memory_embeddings (source_type, source_id, content, embedding, model) "
            "VALUES (?1, ?2, ?3, ?4, ?5)"));
        statement.bind(1, source_type).bind(2, source_id).bind(3, content).bind(4, std::span(blob)).bind(5, model);
        TRY(statement.run());
        // The rowid belongs to the connection that ran the insert, so it has to be read inside the
        // same callback.
        return connection.last_insert_rowid();
    });
}

// Answers whether at least one row exists for the source, not how many. A failed query also gives
// false, so callers can't tell it from no rows.
bool count_memory_embeddings(const Database& database, std::string_view source_type, std::string_view source_id)
{
    auto count = database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
        auto statement = TRY(connection.prepare(
            "SELECT COUNT(*) FROM memory_embeddings WHERE source_type = ?1 AND source_id = ?2"));
        statement.bind(1, source_type).bind(2, source_id);
        TRY(statement.expect_row());
        return statement.integer(0);
    });
    return count && *count > 0;
}

std::vector<MemoryMatch> search_memory_embeddings(const Database& database, std::span<const float> query,
                                                  std::size_t top_k, const std::optional<std::string>& source_type)
{
    std::vector<MemoryMatch> matches;
    if (query.empty() || top_k == 0)
        return matches;
    // The query's norm is the same for every row, so it is summed once before the scan.
    float query_norm_squared = 0;
    for (const float value : query)
        query_norm_squared += value * value;

    // Errors while scanning end the scan; what was scored until then is still answered.
    (void)database.with_connection([&](Connection& connection) -> Result<> {
        // The filter is left out of the SQL when no source type is given, so parameter 1 exists
        // only in the first text and is bound only then.
        auto statement = TRY(source_type ? connection.prepare("SELECT content, embedding FROM memory_embeddings "
                                                              "WHERE source_type = ?1")
                                         : connection.prepare("SELECT content, embedding FROM memory_embeddings"));
        if (source_type)
            statement.bind(1, *source_type);
        while (TRY(statement.step())) {
            // The span points into the current row, so it has to be scored before the next step. A
            // query of 3 values accepts blobs holding 3 whole floats; an empty blob can't pass,
            // since the query is not empty here.
            auto blob = statement.blob(1);
            if (!blob || blob->size() / 4 != query.size())
                continue;  // unreadable, or a vector of another model's length
            auto content = statement.text(0);
            if (!content)
                continue;
            const float score = cosine_score(query, query_norm_squared, blob->data());
            if (std::isnan(score))
                continue;  // a stored NaN or infinity: no order can place it
            matches.push_back({std::move(*content), score});
        }
        return {};
    });
    // Highest score first. The sort is stable, so equal scores keep the order in which the rows
    // were scanned.
    std::ranges::stable_sort(matches, std::ranges::greater{}, &MemoryMatch::score);
    if (matches.size() > top_k)
        matches.resize(top_k);
    return matches;
}

}  // namespace orvane::db
