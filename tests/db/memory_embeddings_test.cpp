#include "db/memory_embeddings.h"

#include "db/database.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

namespace db = orvane::db;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

class MemoryEmbeddings : public testing::Test {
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

}  // namespace
