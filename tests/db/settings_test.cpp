/*
 * Checks stored settings and the embedding config built from them, pairing the connection under
 * test with a raw one on the same file. Reads can be answered from a memo, so several cases change
 * the stored value after it has been read and expect the next read to notice. The embedding cases
 * follow a longer path: two settings choose a provider and a model, and the provider's row
 * supplies the address and the key.
 */
#include "db/store/settings.h"

#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace db = orvane::db;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

class Settings : public testing::Test {
protected:
    TempHome home;
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};
};

TEST_F(Settings, AKeyNeverWrittenIsAbsentAndALaterWriteReplacesTheRow)
{
    EXPECT_EQ(db::read_setting(database, "workspace_dir").value(), std::nullopt);
    ASSERT_TRUE(db::write_setting(database, "workspace_dir", "/a"));
    sql.exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(db::write_setting(database, "workspace_dir", "/b"));
    EXPECT_EQ(db::read_setting(database, "workspace_dir").value(), "/b");
    // One row after two writes shows that the value was replaced, not added. updated_at was
    // backdated in between because its text holds whole seconds and two quick writes could carry
    // equal times.
    const auto rows = sql.rows("SELECT value, updated_at FROM settings WHERE key = 'workspace_dir'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0][1], "2000-01-01 00:00:00");

    ASSERT_TRUE(db::write_setting(database, "empty", ""));
    EXPECT_EQ(db::read_setting(database, "empty").value(), "");  // present, not absent
}

TEST_F(Settings, ANullValueFailsTheReadWithTheColumnTypeText)
{
    sql.exec("INSERT INTO settings (key, value) VALUES ('broken', NULL)");
    const auto read = db::read_setting(database, "broken");
    ASSERT_FALSE(read);
    // A row holding NULL is an error, unlike a missing row, which is a successful read of nullopt.
    // The message counts columns from 0.
    EXPECT_EQ(read.error().text, "column 0 (value) holds NULL where TEXT was expected");
}

// A setting read again after a change, by each way the file can change; the reads before it are
// answered from the connection's memo.
struct LaterChange {
    const char* name;
    std::function<void(const db::Database&, RawSql&)> change;
    std::optional<std::string> read;
};

class LaterChanges : public Settings, public testing::WithParamInterface<LaterChange> {};

TEST_P(LaterChanges, ShowInTheNextRead)
{
    ASSERT_TRUE(db::write_setting(database, "workspace_dir", "/a"));
    // Two reads, so that the second can come from the memo; without them the change would have no
    // remembered value to contradict.
    for (int read = 0; read < 2; ++read)
        ASSERT_EQ(db::read_setting(database, "workspace_dir").value(), "/a");
    GetParam().change(database, sql);
    EXPECT_EQ(db::read_setting(database, "workspace_dir").value(), GetParam().read);
}

// Builds a change that runs one statement on the connection under test. The returned lambda keeps
// only the pointer, which works because the callers pass string literals, alive for the whole run.
// A failed ASSERT_TRUE leaves just the lambda; the test itself goes on to its read.
const auto own_sql = [](const char* statement) {
    return [statement](const db::Database& database, RawSql&) {
        ASSERT_TRUE(database.with_connection([&](db::Connection& connection) { return connection.execute(statement); }));
    };
};

INSTANTIATE_TEST_SUITE_P(
    Cases, LaterChanges,
    testing::Values(
        LaterChange{"write",
                    [](const db::Database& database, RawSql&) { ASSERT_TRUE(db::write_setting(database, "workspace_dir", "/b")); },
                    "/b"},
        LaterChange{"other_sql_on_the_connection", own_sql("UPDATE settings SET value = '/b' WHERE key = 'workspace_dir'"), "/b"},
        LaterChange{"deleted_on_the_connection", own_sql("DELETE FROM settings WHERE key = 'workspace_dir'"), std::nullopt},
        LaterChange{"another_connection",
                    [](const db::Database&, RawSql& sql) { sql.exec("UPDATE settings SET value = '/b' WHERE key = 'workspace_dir'"); },
                    "/b"},
        // What a transaction read of its own change goes with its rollback.
        LaterChange{"rolled_back",
                    [](const db::Database& database, RawSql&) {
                        const auto rolled_back = database.with_connection([](db::Connection& connection) {
                            // Returning a failure makes the transaction roll back, and
                            // with_connection then reports a failure too. The read inside must see
                            // the transaction's own '/b'; if the memo kept that past the rollback,
                            // the later read would give '/b' while the file holds '/a'.
                            return connection.transaction([&]() -> orvane::Result<> {
                                TRY(connection.execute("UPDATE settings SET value = '/b' WHERE key = 'workspace_dir'"));
                                EXPECT_EQ(TRY(db::read_setting(connection, "workspace_dir")), "/b");
                                return orvane::fail("stop");
                            });
                        });
                        ASSERT_FALSE(rolled_back);
                    },
                    "/a"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EmbeddingCase {
    const char* name;
    std::vector<std::string> setup;  // raw SQL run before the load
    std::string base_url;            // expected, when the load succeeds
    std::string api_key;
    std::string model;
    std::string error;               // expected text, when it fails
};

class EmbeddingConfigs : public Settings, public testing::WithParamInterface<EmbeddingCase> {};

TEST_P(EmbeddingConfigs, ComeFromTheTwoSettingsAndTheProviderRow)
{
    for (const auto& statement : GetParam().setup)
        sql.exec(statement);
    // The openai key is stored in each case, though only one case chooses openai. The empty key
    // expected elsewhere shows that the key comes from the chosen provider's row.
    ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-openai"));
    const auto config = db::load_embedding_config(database);
    if (!GetParam().error.empty()) {
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().text, GetParam().error);
        return;
    }
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->base_url, GetParam().base_url);
    EXPECT_EQ(config->api_key, GetParam().api_key);
    EXPECT_EQ(config->model, GetParam().model);
}

// Absent, unreadable and empty settings take different paths. With no embedding_model row, or with
// NULL in it, the default model is used; an empty string is handed on as it is. An empty
// embedding_provider is likewise not replaced by the default but looked up, and fails. A provider
// row that cannot be read fails the load with the column error appended, while the stored deepseek
// key only leaves api_key empty and the load succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddingConfigs,
    testing::Values(
        EmbeddingCase{"defaults", {}, "https://ark.cn-beijing.volces.com/api/v3", "", "doubao-embedding-vision-251215", ""},
        EmbeddingCase{"chosen_provider_with_key",
                      {"INSERT INTO settings (key, value) VALUES ('embedding_provider', 'openai'), "
                       "('embedding_model', 'text-embedding-3-large')"},
                      "https://api.openai.com/v1", "sk-openai", "text-embedding-3-large", ""},
        EmbeddingCase{"empty_model_is_handed_on",
                      {"INSERT INTO settings (key, value) VALUES ('embedding_model', '')"},
                      "https://ark.cn-beijing.volces.com/api/v3", "", "", ""},
        EmbeddingCase{"unreadable_setting_takes_the_default",
                      {"INSERT INTO settings (key, value) VALUES ('embedding_model', NULL)"},
                      "https://ark.cn-beijing.volces.com/api/v3", "", "doubao-embedding-vision-251215", ""},
        EmbeddingCase{"key_from_another_machine_is_no_key",
                      {"INSERT INTO settings (key, value) VALUES ('embedding_provider', 'deepseek')",
                       "UPDATE providers SET api_key = 'enc:00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff' WHERE id = 'deepseek'"},
                      "https://api.deepseek.com/v1", "", "doubao-embedding-vision-251215", ""},
        EmbeddingCase{"empty_provider_id",
                      {"INSERT INTO settings (key, value) VALUES ('embedding_provider', '')"}, "", "", "",
                      "embedding provider '' 不存在"},
        EmbeddingCase{"default_provider_deleted", {"DELETE FROM providers WHERE id = 'volcengine'"}, "", "", "",
                      "embedding provider 'volcengine' 不存在"},
        EmbeddingCase{"provider_row_unreadable",
                      {"UPDATE providers SET icon = NULL WHERE id = 'volcengine'"}, "", "", "",
                      "读取 embedding provider 'volcengine' 失败: column 5 (icon) holds NULL where TEXT was expected"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A database the program may not write answers in the user's words, SQLite's own in brackets,
// whichever write meets it.
TEST_F(Settings, AWriteTheDatabaseRefusesAsReadOnlySaysSo)
{
    // query_only makes SQLite refuse writes on this connection without touching file permissions.
    // It is a per-connection setting, so it must be set through database; set through sql it would
    // not affect the writes below.
    ASSERT_TRUE(database.with_connection([](db::Connection& connection) { return connection.execute("PRAGMA query_only = 1"); }));
    const auto setting = db::write_setting(database, "theme", "dark");
    ASSERT_FALSE(setting);
    EXPECT_TRUE(setting.error().text.starts_with("数据目录只读，无法保存（")) << setting.error().text;
    const auto provider = db::insert_provider(database, "mine", "Mine", "http://127.0.0.1:9/v1", "", "relay", {});
    ASSERT_FALSE(provider);
    EXPECT_TRUE(provider.error().text.starts_with("数据目录只读，无法保存（")) << provider.error().text;
}

}  // namespace
