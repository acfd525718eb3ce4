// The vectors of memory_embeddings copied into a flat file beside the database and mapped, so that a
// search reads them at memory speed instead of through SQLite's overflow pages. SQLite stays the
// source of truth: the file's header names the table's stamp (a random value that the table's
// triggers renew on every insert, update and delete), and a file whose header names another stamp,
// or whose structure does not hold, is rebuilt from the table. Only clean pages of the page cache
// are mapped; the process keeps no copy of the vectors.
//
// Layout (native floats, a byte-order mark in the header): a 4 KiB header, then blocks of up to 32
// rows of one dimension, each a 1 KiB head (dimension, count, row ids, squared norms, the codes' steps
// and error bounds) followed by the values interleaved, value i of the block's 32 rows side by side,
// so that one pass scores 32 rows with each row's sum kept in index order, and then each row's 8-bit
// codes. A search on a processor with AVX2 bounds every row's score from the codes (a quarter of the
// bytes) and scores from the floats only the rows whose bound reaches the best k: the answer is the
// same as scoring every row.
//
// Several processes may use one file (two instances of the program, or one and a restore). A lock
// file beside it, "{file}.lock", serialises them: an append or a rebuild holds it exclusively, a
// search shared, and a search reads the mapping only while it holds the lock. The program never
// shortens the file (an append grows it; a rebuild writes a new file and renames it over the old
// one, which stays whole for whoever still maps it), and before each search the file's size and
// header are checked against what is mapped. A program that ignores the lock and cuts the file
// short while a search reads it would make the read fault: the mapping's guard then gives zeros
// instead, and the search, void, leaves the answer to the table scan.
#pragma once
#include "core/files/mapping_guard.h"
#include "core/process/descriptor.h"
#include "core/result.h"
#include "db/forward.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace orvane::db {

struct VectorHit {
    std::int64_t row_id = 0;
    float score = 0;
};

class MemoryVectorFile {
public:
    // The file `path` (nothing is opened or created yet).
    explicit MemoryVectorFile(std::filesystem::path path) : m_path(std::move(path)) {}
    MemoryVectorFile(const MemoryVectorFile&) = delete;
    MemoryVectorFile& operator=(const MemoryVectorFile&) = delete;
    ~MemoryVectorFile();

    // The best `top_k` rows, as of the table's `stamp`, whose vectors have the query's length, best
    // first, equal scores in row id order; with `allowed` (sorted row ids) only those rows. Scores are
    // the row-by-row formula's, bit for bit. Rows that score NaN are left out. The file is brought in
    // step first: kept, mapped again when its header names the stamp, or rebuilt from `connection`
    // (inside the caller's read transaction). Fails when the file cannot serve; the caller then
    // scans the table. A rebuild that failed is not tried again for the same stamp. Waits a few
    // seconds at most for another process that holds the file (a rebuild).
    Result<std::vector<VectorHit>> search(Connection& connection, std::int64_t stamp, std::span<const float> query,
                                          std::size_t top_k, const std::vector<std::int64_t>* allowed);

    // Adds the row the table just committed, whose insert moved the stamp from `before` to `after`,
    // when the file held the table as of `before`; otherwise the file stays behind and the next
    // search rebuilds it. The values reach the disk before the header names `after`. Waits a few
    // seconds at most for another process that holds the file.
    void append(std::int64_t before, std::int64_t after, std::int64_t row_id, std::span<const float> vector);

    // Unmaps the file; the next use maps it again.
    void close();

private:
    struct Block {
        std::size_t offset = 0;  // of its head, from the start of the file
        std::uint32_t dimension = 0;
        std::uint32_t count = 0;
    };
    class Lock;
    Result<Lock> lock(int operation);
    bool holds(std::int64_t stamp) const;
    Result<> bring_in_step(Connection& connection, std::int64_t stamp);
    std::vector<VectorHit> best(std::span<const float> query, std::size_t top_k,
                                const std::vector<std::int64_t>* allowed) const;
    Result<> map_existing();
    Result<> rebuild(Connection& connection, std::int64_t stamp);

    std::filesystem::path m_path;
    Descriptor m_lock_file;  // "{file}.lock", opened at the first use
    Descriptor m_file;
    const std::byte* m_map = nullptr;
    MappingGuard m_guard;  // watches m_map … m_map + m_mapped_bytes
    std::size_t m_mapped_bytes = 0;
    std::int64_t m_stamp = 0;  // what the mapped file holds; meaningful while m_map is set
    std::uint64_t m_rows = 0;
    std::uint64_t m_used_bytes = 0;
    std::vector<Block> m_blocks;
    bool m_rebuild_failed = false;
    std::int64_t m_failed_stamp = 0;
};

}  // namespace orvane::db
