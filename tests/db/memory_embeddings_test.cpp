#include "db/agent/memory_embeddings.h"

#include "core/process/descriptor.h"
#include "db/agent/memory_vector_file.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace db = orvane::db;
namespace fs = std::filesystem;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

class MemoryEmbeddings : public ::testing::Test {
protected:
    void store(std::string content, std::vector<float> vector, std::string type = "memory")
    {
        ASSERT_TRUE(db::insert_memory_embedding(database, type, std::nullopt, content, vector, "m"));
    }
    std::vector<std::pair<std::string, float>> search(std::vector<float> query, std::size_t top_k = 10,
                                                      std::optional<std::string> type = std::nullopt)
    {
        std::vector<std::pair<std::string, float>> found;
        for (auto& match : db::search_memory_embeddings(database, query, top_k, type))
            found.emplace_back(match.content, match.score);
        return found;
    }
    // The same search straight from the table: what the vector file must agree with.
    std::vector<std::pair<std::string, float>> scan(std::vector<float> query, std::size_t top_k = 10,
                                                    std::optional<std::string> type = std::nullopt)
    {
        std::vector<std::pair<std::string, float>> found;
        for (auto& match : db::scan_memory_embeddings(database, query, top_k, type))
            found.emplace_back(match.content, match.score);
        return found;
    }

    TempHome home;
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};
};

TEST_F(MemoryEmbeddings, VectorsAreStoredAsLittleEndianFloatsAndReadBack)
{
    const auto id = db::insert_memory_embedding(database, "skill", "pdf", "技能 pdf: 读 PDF", std::vector<float>{1.0f, -2.5f},
                                                "doubao");
    ASSERT_TRUE(id) << id.error().text;
    EXPECT_EQ(sql.rows("SELECT hex(embedding), source_id, model, created_at IS NOT NULL FROM memory_embeddings")[0],
              (std::vector<std::string>{"0000803F000020C0", "pdf", "doubao", "1"}));
    EXPECT_EQ(*id + 1, db::insert_memory_embedding(database, "memory", std::nullopt, "x", {}, "m").value());
    EXPECT_EQ(sql.rows("SELECT length(embedding), source_id IS NULL FROM memory_embeddings WHERE content = 'x'")[0],
              (std::vector<std::string>{"0", "1"}));

    const std::vector<std::byte> ten_bytes{std::byte{0}, std::byte{0}, std::byte{0x80}, std::byte{0x3f}, std::byte{0},
                                           std::byte{0}, std::byte{0},  std::byte{0x40}, std::byte{1},    std::byte{2}};
    EXPECT_EQ(db::blob_to_vector(ten_bytes), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(db::blob_to_vector(std::span(ten_bytes).first(3)).empty());
}

TEST_F(MemoryEmbeddings, CountSeesOnlyThePairThatWasStored)
{
    EXPECT_FALSE(db::count_memory_embeddings(database, "skill", "pdf"));
    ASSERT_TRUE(db::insert_memory_embedding(database, "skill", "pdf", "c", std::vector<float>{1}, "m"));
    ASSERT_TRUE(db::insert_memory_embedding(database, "skill", std::nullopt, "c", std::vector<float>{1}, "m"));
    EXPECT_TRUE(db::count_memory_embeddings(database, "skill", "pdf"));
    EXPECT_FALSE(db::count_memory_embeddings(database, "memory", "pdf"));
    EXPECT_FALSE(db::count_memory_embeddings(database, "skill", ""));  // a NULL source id is never counted
}

TEST_F(MemoryEmbeddings, SearchScoresByCosineBestFirstAndKeepsRowOrderOnTies)
{
    store("same", {1, 0});
    store("orthogonal", {0, 3});
    store("opposite", {-2, 0});
    store("zero", {0, 0});
    store("also_same", {5, 0});
    store("other_model", {1, 0, 0});
    store("skill", {1, 0}, "skill");
    sql.exec("INSERT INTO memory_embeddings (source_type, content, embedding) VALUES ('memory', 'short', x'0000')");

    const auto found = search({1, 0});
    ASSERT_EQ(found.size(), 6u);
    const std::vector<std::pair<std::string, float>> expected = {
        {"same", 1.0f}, {"also_same", 1.0f}, {"skill", 1.0f}, {"orthogonal", 0.0f}, {"zero", 0.0f}, {"opposite", -1.0f}};
    EXPECT_EQ(found, expected);

    EXPECT_EQ(search({1, 0}, 2), (std::vector<std::pair<std::string, float>>{{"same", 1.0f}, {"also_same", 1.0f}}));
    EXPECT_EQ(search({1, 0}, 5, "skill"), (std::vector<std::pair<std::string, float>>{{"skill", 1.0f}}));
    EXPECT_TRUE(search({1, 0}, 0).empty());
    EXPECT_TRUE(search({}).empty());
    EXPECT_EQ(search({0, 0, 7}), (std::vector<std::pair<std::string, float>>{{"other_model", 0.0f}}));
}

// Rows are scored several at a time; every score must still be the one the formula gives row by row,
// in index order, bit for bit (a dimension that no batch width divides, and a last partial batch).
TEST_F(MemoryEmbeddings, ScoresEqualTheRowByRowFormulaExactly)
{
    std::mt19937 random(5);
    std::normal_distribution<float> value;
    const auto vector = [&] {
        std::vector<float> v(1027);
        for (auto& x : v)
            x = value(random);
        return v;
    };
    const auto query = vector();
    std::vector<std::pair<std::string, float>> expected;
    for (int row = 0; row < 21; ++row) {
        const auto stored = vector();
        float dot = 0, qq = 0, vv = 0;
        for (std::size_t i = 0; i < query.size(); ++i) {
            dot += query[i] * stored[i];
            qq += query[i] * query[i];
            vv += stored[i] * stored[i];
        }
        store("row " + std::to_string(row), stored);
        expected.emplace_back("row " + std::to_string(row), dot / std::max(std::sqrt(vv) * std::sqrt(qq), 1e-8f));
    }
    std::ranges::stable_sort(expected, std::ranges::greater{}, &std::pair<std::string, float>::second);
    EXPECT_EQ(search(query, 21), expected);
    EXPECT_EQ(scan(query, 21), expected);
    expected.resize(4);
    EXPECT_EQ(search(query, 4), expected);
}

TEST_F(MemoryEmbeddings, UnreadableRowsAreSkippedAndAnEmptyTableFindsNothing)
{
    EXPECT_TRUE(search({1}).empty());
    // A vector stored as text, as an outside edit could leave it.
    store("good", {1});
    sql.exec("UPDATE memory_embeddings SET embedding = 'abcd' WHERE content = 'good'");
    store("kept", {2});
    EXPECT_EQ(search({1}), (std::vector<std::pair<std::string, float>>{{"kept", 1.0f}}));
}

// Searches read a mapped copy of the vectors beside the database; whatever happened to the table or
// to that file, they must answer what the table scan answers.
class MemoryVectorFile : public MemoryEmbeddings {
protected:
    std::vector<float> random_vector(std::size_t dimension)
    {
        std::vector<float> vector(dimension);
        for (auto& value : vector)
            value = m_value(m_random);
        return vector;
    }
    // Rows over several blocks and a partial one, of two lengths and two types, with ties and a zero vector.
    void store_rows(int count)
    {
        for (int i = 0; i < count; ++i, ++m_stored) {
            const auto name = "row " + std::to_string(m_stored);
            if (m_stored % 10 == 3)
                store(name, random_vector(3), m_stored % 20 == 3 ? "skill" : "memory");
            else if (m_stored % 17 == 5)
                store(name, std::vector<float>(dimension, 0.0f));
            else if (m_stored % 23 == 7)
                store(name, m_repeated, "skill");
            else
                store(name, random_vector(dimension), m_stored % 2 ? "skill" : "memory");
        }
    }
    void expect_search_equals_scan()
    {
        for (const auto& query : {random_vector(dimension), m_repeated, random_vector(3)}) {
            for (const std::size_t top_k : {1, 5, 1000}) {
                for (const auto& type : {std::optional<std::string>{}, std::optional<std::string>{"skill"}}) {
                    const auto expected = scan(query, top_k, type);
                    ASSERT_FALSE(expected.empty());
                    ASSERT_EQ(search(query, top_k, type), expected) << query.size() << " " << top_k << " " << type.value_or("");
                }
            }
        }
    }
    // `count` rows of `length` floats, every third of type "skill", stored with plain SQL in one transaction.
    void store_in_one_transaction(int count, std::size_t length)
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open((home.app_data() / "tarnwell.db").c_str(), &handle), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handle, "INSERT INTO memory_embeddings (source_type, content, embedding) VALUES (?1, ?2, ?3)",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        for (int row = 0; row < count; ++row) {
            const auto name = "row " + std::to_string(row);
            const auto blob = db::vector_to_blob(random_vector(length));
            sqlite3_bind_text(insert, 1, row % 3 ? "memory" : "skill", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_close(handle);
    }
    // 100 rows in the file, and a copy of the file as it was at 80.
    fs::path store_with_an_older_copy()
    {
        store_rows(80);
        expect_search_equals_scan();
        const auto older = home.root() / "older-vectors";
        fs::copy_file(file(), older);
        store_rows(20);
        expect_search_equals_scan();
        return older;
    }
    std::string contents() const
    {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path file() const { return db::memory_vector_file_path(home.app_data() / "tarnwell.db"); }
    ino_t inode() const
    {
        struct stat status {};
        return ::stat(file().c_str(), &status) == 0 ? status.st_ino : 0;
    }

    static constexpr std::size_t dimension = 67;

private:
    std::mt19937 m_random{9};
    std::normal_distribution<float> m_value;
    std::vector<float> m_repeated = random_vector(dimension);
    int m_stored = 0;
};

TEST_F(MemoryVectorFile, SearchesEqualTheTableScanAndNewRowsJoinTheFileWithoutARebuild)
{
    store_rows(150);
    expect_search_equals_scan();
    const auto built = inode();
    ASSERT_NE(built, 0u);

    store_rows(45);  // into the partial block, then new blocks, switching length on the way
    expect_search_equals_scan();
    EXPECT_EQ(inode(), built);
    db::release_memory_vector_files();  // what was appended is read back from the disk
    expect_search_equals_scan();
    EXPECT_EQ(inode(), built);
}

TEST_F(MemoryVectorFile, DeletesUpdatesAndInsertsFromOutsideAreSeen)
{
    store_rows(100);
    const auto query = random_vector(dimension);
    const auto best = search(query, 1).at(0).first;
    sql.exec("DELETE FROM memory_embeddings WHERE content = '" + best + "'");
    const auto bytes = db::vector_to_blob(query);
    std::string hex;
    for (const auto byte : bytes)
        hex += fmt::format("{:02X}", static_cast<unsigned>(byte));
    sql.exec("UPDATE memory_embeddings SET embedding = x'" + hex + "' WHERE content = 'row 50'");
    sql.exec("INSERT INTO memory_embeddings (source_type, content, embedding) VALUES ('memory', 'outside', x'" + hex + "')");

    const auto found = search(query, 1000);
    EXPECT_EQ(found, scan(query, 1000));
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], (std::pair<std::string, float>{"row 50", 1.0f}));
    EXPECT_EQ(found[1], (std::pair<std::string, float>{"outside", 1.0f}));
    EXPECT_EQ(std::ranges::count(found, best, &std::pair<std::string, float>::first), 0);
}

TEST_F(MemoryVectorFile, ADamagedMissingOrStaleFileIsRebuilt)
{
    const auto stale = store_with_an_older_copy();

    const auto overwrite = [&](std::size_t offset, std::string bytes) {
        std::fstream out(file(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    const std::pair<const char*, std::function<void()>> damages[] = {
        {"missing", [&] { fs::remove(file()); }},
        {"empty", [&] { fs::resize_file(file(), 0); }},
        {"truncated", [&] { fs::resize_file(file(), fs::file_size(file()) / 2); }},
        {"header", [&] { overwrite(32, "\x7f"); }},            // the row count, under the header's check
        {"block", [&] { overwrite(4096, "\xff\xff\xff\x7f"); }},  // the first block's length
        {"row_order", [&] { overwrite(4096 + 8, std::string(8, '\x7f')); }},
        {"stale", [&] { fs::copy_file(stale, file(), fs::copy_options::overwrite_existing); }},
    };
    std::optional<std::string> clean;  // the file rebuilt from the table, the same every time
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        db::release_memory_vector_files();  // as a new start of the program finds the file
        damage();
        expect_search_equals_scan();
        if (!clean)
            clean = contents();
        EXPECT_TRUE(contents() == *clean);
    }
}

// Another program may cut or overwrite the file while this one has it mapped: reading past its end
// would stop the process, and the old block list no longer describes it.
TEST_F(MemoryVectorFile, AFileChangedFromOutsideWhileMappedIsSeenBeforeTheNextSearch)
{
    const auto older = store_with_an_older_copy();
    const auto copy_older = [&] { fs::copy_file(older, file(), fs::copy_options::overwrite_existing); };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"cut_in_half", [&] { fs::resize_file(file(), fs::file_size(file()) / 2); }},
        {"emptied", [&] { fs::resize_file(file(), 0); }},
        {"header_only", [&] { fs::resize_file(file(), 4096); }},
        {"older_copy", copy_older},
        // As long as the mapped file, so only its header tells it apart.
        {"older_copy_padded", [&] { const auto size = fs::file_size(file()); copy_older(); fs::resize_file(file(), size); }},
    };
    db::release_memory_vector_files();
    fs::remove(file());
    expect_search_equals_scan();
    const auto clean = contents();  // the file rebuilt from the table, the same every time
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        expect_search_equals_scan();  // mapped, in step with the table
        change();
        expect_search_equals_scan();
        EXPECT_TRUE(contents() == clean);  // rebuilt
    }
}

// Two instances of the program needing a rebuild at once: the lock makes the second wait and map
// what the first wrote, where without it they would write over each other's temporary file.
TEST_F(MemoryVectorFile, TwoProcessesRebuildingAtOnceShareOneRebuild)
{
    store_in_one_transaction(4000, 512);
    int ready[2], start[2], inodes[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(inodes), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each process searches with its own connection and its own view of the file, as soon as the
    // other is ready too.
    const auto search_own = [&](const std::function<bool()>& wait_for_the_other) -> bool {
        auto own = db::open_app_database();
        if (!own)
            return false;
        db::MemoryVectorFile vectors(file());
        const auto query = random_vector(512);
        if (!wait_for_the_other())
            return false;
        // A deferred read transaction, so that SQLite's write lock does not keep the two apart.
        auto hits = own->with_connection([&](db::Connection& connection) -> orvane::Result<std::vector<db::VectorHit>> {
            TRY(connection.execute("BEGIN"));
            auto stamp = TRY(connection.prepare("SELECT stamp FROM memory_embeddings_stamp WHERE id = 1"));
            TRY(stamp.expect_row());
            auto found = vectors.search(connection, TRY(stamp.integer(0)), query, 5, nullptr);
            TRY(connection.execute("COMMIT"));
            return found;
        });
        return hits && hits->size() == 5;
    };
    char signal = 'g';
    if (child == 0) {
        const bool found = search_own([&] { return ::write(ready[1], &signal, 1) == 1 && ::read(start[0], &signal, 1) == 1; });
        const ino_t mapped = inode();
        const bool told = ::write(inodes[1], &mapped, sizeof mapped) == sizeof mapped;
        ::_exit(found && told ? 0 : 1);
    }
    EXPECT_TRUE(search_own([&] { return ::read(ready[0], &signal, 1) == 1 && ::write(start[1], &signal, 1) == 1; }));
    ino_t child_inode = 0;
    EXPECT_EQ(::read(inodes[0], &child_inode, sizeof child_inode), static_cast<ssize_t>(sizeof child_inode));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(child_inode, inode());  // one rebuild: the later search mapped the earlier one's file
    for (const int fd : {ready[0], ready[1], start[0], start[1], inodes[0], inodes[1]})
        ::close(fd);
}

// Another instance that holds the file and never lets go (a stopped process, say) delays a search by
// a few seconds at most: it scans the table instead of waiting for ever.
TEST_F(MemoryVectorFile, AProcessThatKeepsTheFileLockedDelaysASearchOnlySeconds)
{
    store_rows(40);
    expect_search_equals_scan();
    const auto lock_file = file().string() + ".lock";
    ASSERT_TRUE(fs::exists(lock_file));
    orvane::Descriptor stuck(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(stuck.get(), LOCK_EX), 0);
    const auto query = random_vector(dimension);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(search(query, 5), scan(query, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    stuck.reset();
    store_rows(5);
    expect_search_equals_scan();
}

// 10 MB of vectors: the search is split among several threads taking chunks.
TEST_F(MemoryVectorFile, ASearchSplitAmongThreadsAnswersAsTheScan)
{
    store_in_one_transaction(2500, 1024);
    for (int i = 0; i < 3; ++i) {
        const auto query = random_vector(1024);
        EXPECT_EQ(search(query, 40), scan(query, 40));
        EXPECT_EQ(search(query, 5, "skill"), scan(query, 5, "skill"));
    }
    EXPECT_GT(fs::file_size(file()), 10'000'000u);  // the searches read the file
}

// The file bounds each row's score from 8-bit codes before scoring the rows that can reach the best
// k from their floats: rows a hair apart, tiny, huge and non-finite values must still rank exactly
// as the scan ranks them.
TEST_F(MemoryVectorFile, NearTiesAndExtremeValuesRankAsTheScan)
{
    const auto query = random_vector(dimension);
    for (int k = 0; k < 40; ++k) {
        auto near = query;
        for (auto& value : near)
            value *= 1 + static_cast<float>(k % 7) * 1e-7f;
        near[static_cast<std::size_t>(k) % dimension] = std::nextafter(near[static_cast<std::size_t>(k) % dimension], 10.0f);
        store("near " + std::to_string(k), near);
    }
    const auto scaled = [&](float factor) {
        auto vector = random_vector(dimension);
        for (auto& value : vector)
            value *= factor;
        return vector;
    };
    store("subnormal", scaled(1e-40f));
    store("tiny", scaled(1e-20f));
    store("huge", scaled(1e30f));  // its squares overflow: the scan scores it NaN and leaves it out
    store("large", scaled(1e15f));
    auto with_nan = random_vector(dimension);
    with_nan[3] = std::numeric_limits<float>::quiet_NaN();
    store("nan", with_nan);
    auto with_infinity = query;
    with_infinity[5] = std::numeric_limits<float>::infinity();
    store("infinity", with_infinity);
    auto opposite = query;
    for (auto& value : opposite)
        value = -value;
    store("opposite", opposite);
    store_rows(60);

    // The codes' rounding lined up with the query: `aligned` loses all of it (every code 0, every
    // value just under half a step) and `misleading` gains it, so the codes rank them the wrong way
    // round and only a bound that allows for the worst case keeps `aligned` in the race.
    std::vector<float> signs(dimension, 1.0f), aligned(dimension), misleading(dimension, 0.0f);
    for (std::size_t i = 1; i < dimension; ++i)
        signs[i] = i % 3 ? 1.0f : -1.0f;
    aligned[0] = misleading[0] = 127;
    for (std::size_t i = 1; i < dimension; ++i) {
        aligned[i] = 0.499f * signs[i];
        if (i % 5 < 3)
            misleading[i] = 0.501f * signs[i];
    }
    store("aligned", aligned);
    store("misleading", misleading);
    const auto ranked = scan(signs, 1000);
    const auto place = [&](const std::string& name) {
        return static_cast<std::size_t>(std::ranges::find(ranked, name, &std::pair<std::string, float>::first) - ranked.begin());
    };
    ASSERT_LT(place("aligned"), place("misleading"));
    EXPECT_EQ(search(signs, place("aligned") + 1), scan(signs, place("aligned") + 1));  // `aligned` comes last

    auto spiky = random_vector(dimension);
    spiky[0] = 1e6f;
    for (const auto& asked : {query, scaled(1e-20f), scaled(1e18f), spiky, opposite, signs}) {
        for (const std::size_t top_k : {1, 3, 12, 45, 1000})
            ASSERT_EQ(search(asked, top_k), scan(asked, top_k)) << top_k;
    }
}

TEST_F(MemoryVectorFile, WithoutAWritableFileSearchesScanTheTable)
{
    fs::create_directory(file());
    store_rows(40);
    expect_search_equals_scan();
    EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
