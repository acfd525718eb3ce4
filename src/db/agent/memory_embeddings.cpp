#include "db/agent/memory_embeddings.h"

#include "db/agent/memory_vector_file.h"
#include "db/agent/stored_floats.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>

namespace orvane::db {

namespace {

// Scores stored vectors against one query, eight rows at a time, one vector lane per row: each
// row's sums still run in index order in 32-bit floats, exactly as a row-by-row loop runs them (the
// scores are the same bit for bit, and so on every machine), but the eight rows' sums advance
// together instead of each waiting on its own previous addition.
class BatchScorer {
public:
    static constexpr std::size_t rows = 8;

    explicit BatchScorer(std::span<const float> query) : m_query(query), m_values(query.size() * rows)
    {
        for (const float value : query)
            m_query_norm_squared += value * value;
    }

    // Adds a row whose vector has the query's length, from its stored bytes.
    void add(std::string content, const std::byte* stored)
    {
        float* row = &m_values[m_count * m_query.size()];
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(row, stored, 4 * m_query.size());
        else
            for (std::size_t i = 0; i < m_query.size(); ++i)
                row[i] = read_float_le(stored + 4 * i);
        m_contents[m_count++] = std::move(content);
    }
    bool full() const { return m_count == rows; }

    // Scores the rows added since the last flush and appends them in the order they came.
    void flush(std::vector<MemoryMatch>& matches)
    {
        float dot[rows], stored_norm_squared[rows];
        for (std::size_t group = 0; group < rows; group += 4)
            score_four(&m_values[group * m_query.size()], dot + group, stored_norm_squared + group);
        for (std::size_t r = 0; r < m_count; ++r) {
            constexpr float smallest_denominator = 1e-8f;
            float denominator = std::sqrt(stored_norm_squared[r]) * std::sqrt(m_query_norm_squared);
            if (denominator < smallest_denominator)
                denominator = smallest_denominator;  // a zero vector on either side scores 0
            const float score = dot[r] / denominator;
            if (std::isnan(score))
                continue;  // a stored NaN or infinity: no order can place it
            matches.push_back({std::move(m_contents[r]), score});
        }
        m_count = 0;
    }

private:
    using Lanes = float __attribute__((vector_size(16)));  // plain SSE, which every x86-64 has
    using Mask = int __attribute__((vector_size(16)));

    static Lanes load(const float* values)
    {
        Lanes lanes;
        std::memcpy(&lanes, values, sizeof lanes);
        return lanes;
    }

    // The sums of four rows that follow each other at `first`: four values of each row are loaded
    // and turned (4×4) into four lanes per index, then added index by index.
    void score_four(const float* first, float* dot_out, float* norm_out) const
    {
        const std::size_t n = m_query.size();
        Lanes dot{}, norm{};
        const auto add = [&](float q, Lanes values) {
            dot += q * values;
            norm += values * values;
        };
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const Lanes a = load(first + i), b = load(first + n + i), c = load(first + 2 * n + i),
                        d = load(first + 3 * n + i);
            const Lanes ab_low = __builtin_shuffle(a, b, Mask{0, 4, 1, 5}), cd_low = __builtin_shuffle(c, d, Mask{0, 4, 1, 5});
            const Lanes ab_high = __builtin_shuffle(a, b, Mask{2, 6, 3, 7}), cd_high = __builtin_shuffle(c, d, Mask{2, 6, 3, 7});
            add(m_query[i], __builtin_shuffle(ab_low, cd_low, Mask{0, 1, 4, 5}));
            add(m_query[i + 1], __builtin_shuffle(ab_low, cd_low, Mask{2, 3, 6, 7}));
            add(m_query[i + 2], __builtin_shuffle(ab_high, cd_high, Mask{0, 1, 4, 5}));
            add(m_query[i + 3], __builtin_shuffle(ab_high, cd_high, Mask{2, 3, 6, 7}));
        }
        for (; i < n; ++i)
            add(m_query[i], Lanes{first[i], first[n + i], first[2 * n + i], first[3 * n + i]});
        std::memcpy(dot_out, &dot, sizeof dot);
        std::memcpy(norm_out, &norm, sizeof norm);
    }

    std::span<const float> m_query;
    float m_query_norm_squared = 0;
    std::vector<float> m_values;  // the batch's vectors, row after row; rows past m_count hold stale values
    std::string m_contents[rows];
    std::size_t m_count = 0;
};

// While a search reads every vector, SQLite maps the file instead of copying each page through its
// small cache; the mapping ends with the search, so the connection's other work stays as it was.
constexpr std::int64_t search_map_bytes = 1ll << 30;

// Maps the file for a search; answers the size to restore afterwards, or none when nothing changed.
std::optional<std::int64_t> map_file_for_search(Connection& connection)
{
    std::int64_t previous = 0;
    {
        auto current = connection.prepare("PRAGMA mmap_size");
        if (!current || !current->expect_row())
            return std::nullopt;
        const auto value = current->integer(0);
        if (!value || *value >= search_map_bytes)
            return std::nullopt;
        previous = *value;
    }
    if (!connection.execute(fmt::format("PRAGMA mmap_size = {}", search_map_bytes)))
        return std::nullopt;
    return previous;
}


// The vector file of one database file, shared by every Database open on it. Locked after the
// database lock, never before it.
struct SharedVectorFile {
    explicit SharedVectorFile(std::filesystem::path path) : file(std::move(path)) {}
    std::mutex mutex;
    MemoryVectorFile file;  // guarded by mutex
};

struct VectorFiles {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<SharedVectorFile>> by_database;  // guarded by mutex
};

VectorFiles& vector_files()
{
    static auto& files = *new VectorFiles;  // never destroyed: tasks may still search at exit
    return files;
}

// None for a database without a file of its own (in memory, or a temporary one).
std::shared_ptr<SharedVectorFile> vector_file_for(Connection& connection)
{
    const char* name = sqlite3_db_filename(connection.handle(), "main");
    if (!name || !*name)
        return nullptr;
    auto& files = vector_files();
    std::lock_guard lock(files.mutex);
    auto& shared = files.by_database[name];
    if (!shared)
        shared = std::make_shared<SharedVectorFile>(memory_vector_file_path(name));
    return shared;
}

// The table's stamp, which its triggers renew on every change.
std::optional<std::int64_t> read_stamp(Connection& connection)
{
    auto statement = connection.prepare("SELECT stamp FROM memory_embeddings_stamp WHERE id = 1");
    if (!statement || !statement->expect_row())
        return std::nullopt;
    const auto stamp = statement->integer(0);
    return stamp ? std::optional(*stamp) : std::nullopt;
}

Result<std::int64_t> insert_row(Connection& connection, std::string_view source_type,
                                const std::optional<std::string>& source_id, std::string_view content,
                                std::span<const std::byte> blob, std::string_view model)
{
    auto statement = TRY(connection.prepare("INSERT INTO memory_embeddings (source_type, source_id, content, embedding, model) "
                                            "VALUES (?1, ?2, ?3, ?4, ?5)"));
    statement.bind(1, source_type).bind(2, source_id).bind(3, content).bind(4, blob).bind(5, model);
    TRY(statement.run());
    return connection.last_insert_rowid();
}

std::vector<MemoryMatch> scan_table(Connection& connection, std::span<const float> query, std::size_t top_k,
                                    const std::optional<std::string>& source_type)
{
    std::vector<MemoryMatch> matches;
    if (query.empty() || top_k == 0)
        return matches;
    BatchScorer scorer(query);

    // Errors while scanning end the scan; what was scored until then is still answered.
    const auto scan = [&]() -> Result<> {
        auto statement = TRY(source_type ? connection.prepare("SELECT content, embedding FROM memory_embeddings "
                                                              "WHERE source_type = ?1")
                                         : connection.prepare("SELECT content, embedding FROM memory_embeddings"));
        if (source_type)
            statement.bind(1, *source_type);
        while (TRY(statement.step())) {
            auto blob = statement.blob(1);
            if (!blob || blob->size() / 4 != query.size())
                continue;  // unreadable, or a vector of another model's length
            auto content = statement.text(0);
            if (!content)
                continue;
            scorer.add(std::move(*content), blob->data());
            if (scorer.full())
                scorer.flush(matches);
        }
        return {};
    };
    const auto mapped = map_file_for_search(connection);
    (void)scan();
    if (mapped)
        (void)connection.execute(fmt::format("PRAGMA mmap_size = {}", *mapped));
    scorer.flush(matches);

    // The best top_k, equal scores in row order: what a stable sort of all rows would keep, without
    // moving every row's text.
    std::vector<std::pair<float, std::size_t>> order(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i)
        order[i] = {matches[i].score, i};
    const auto kept = order.begin() + static_cast<std::ptrdiff_t>(std::min(top_k, order.size()));
    std::partial_sort(order.begin(), kept, order.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    std::vector<MemoryMatch> best;
    best.reserve(static_cast<std::size_t>(kept - order.begin()));
    for (auto entry = order.begin(); entry != kept; ++entry)
        best.push_back(std::move(matches[entry->second]));
    return best;
}

// The search through the vector file, inside one transaction so that the stamp, the vectors and the
// texts read are of one state of the table. None when the file cannot serve it.
std::optional<std::vector<MemoryMatch>> search_vector_file(Connection& connection, SharedVectorFile& shared,
                                                           std::span<const float> query, std::size_t top_k,
                                                           const std::optional<std::string>& source_type)
{
    std::optional<std::vector<MemoryMatch>> found;
    (void)connection.transaction([&]() -> Result<> {
        const auto stamp = read_stamp(connection);
        if (!stamp)
            return fail("no stamp");
        std::optional<std::vector<std::int64_t>> allowed;
        if (source_type) {
            auto rows = TRY(connection.prepare("SELECT id FROM memory_embeddings WHERE source_type = ?1 ORDER BY id"));
            rows.bind(1, *source_type);
            allowed.emplace();
            while (TRY(rows.step()))
                allowed->push_back(TRY(rows.integer(0)));
        }
        std::vector<VectorHit> hits;
        {
            std::lock_guard lock(shared.mutex);
            hits = TRY(shared.file.search(connection, *stamp, query, top_k, allowed ? &*allowed : nullptr));
        }
        std::vector<MemoryMatch> matches;
        for (const auto& hit : hits) {
            auto content = TRY(connection.prepare("SELECT content FROM memory_embeddings WHERE id = ?1"));
            content.bind(1, hit.row_id);
            TRY(content.expect_row());
            matches.push_back({TRY(content.text(0)), hit.score});
        }
        found = std::move(matches);
        return {};
    });
    return found;
}

}  // namespace

std::vector<std::byte> vector_to_blob(std::span<const float> vector)
{
    std::vector<std::byte> blob(vector.size() * 4);
    for (std::size_t i = 0; i < vector.size(); ++i)
        write_float_le(vector[i], blob.data() + 4 * i);
    return blob;
}

std::vector<float> blob_to_vector(std::span<const std::byte> blob)
{
    std::vector<float> vector(blob.size() / 4);
    for (std::size_t i = 0; i < vector.size(); ++i)
        vector[i] = read_float_le(blob.data() + 4 * i);
    return vector;
}

Result<std::int64_t> insert_memory_embedding(const Database& database, std::string_view source_type,
                                             const std::optional<std::string>& source_id, std::string_view content,
                                             std::span<const float> embedding, std::string_view model)
{
    const auto blob = vector_to_blob(embedding);
    return database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
        const auto shared = vector_file_for(connection);
        // Inside a caller's transaction the row could still roll back: the file learns of it at the
        // next search instead.
        if (!shared || !sqlite3_get_autocommit(connection.handle()))
            return insert_row(connection, source_type, source_id, content, blob, model);
        std::int64_t id = 0;
        std::optional<std::int64_t> before, after;
        TRY(connection.transaction([&]() -> Result<> {
            before = read_stamp(connection);
            id = TRY(insert_row(connection, source_type, source_id, content, blob, model));
            after = read_stamp(connection);
            return {};
        }));
        if (before && after) {
            std::lock_guard lock(shared->mutex);
            shared->file.append(*before, *after, id, embedding);
        }
        return id;
    });
}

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
    if (query.empty() || top_k == 0)
        return {};
    auto found = database.with_connection([&](Connection& connection) -> Result<std::vector<MemoryMatch>> {
        if (const auto shared = vector_file_for(connection)) {
            if (auto matches = search_vector_file(connection, *shared, query, top_k, source_type))
                return std::move(*matches);
        }
        return scan_table(connection, query, top_k, source_type);
    });
    return found ? std::move(*found) : std::vector<MemoryMatch>{};
}

std::vector<MemoryMatch> scan_memory_embeddings(const Database& database, std::span<const float> query,
                                                std::size_t top_k, const std::optional<std::string>& source_type)
{
    auto found = database.with_connection([&](Connection& connection) -> Result<std::vector<MemoryMatch>> {
        return scan_table(connection, query, top_k, source_type);
    });
    return found ? std::move(*found) : std::vector<MemoryMatch>{};
}

std::filesystem::path memory_vector_file_path(const std::filesystem::path& database_file)
{
    return database_file.string() + "-vectors";
}

void release_memory_vector_files()
{
    auto& files = vector_files();
    std::lock_guard lock(files.mutex);
    for (auto& [name, shared] : files.by_database) {
        std::lock_guard file_lock(shared->mutex);
        shared->file.close();
    }
}

}  // namespace orvane::db
