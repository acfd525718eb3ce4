/*
 * Exercises carrying the app's configuration out of its database as one JSON document and back
 * into the same or another one. The shared fixture opens an app database in a temporary home,
 * fills it through the db calls and raw SQL, runs an export or import, and then checks the summary
 * and the stored rows. Raw SQL goes over its own connection, so the checks see columns as stored,
 * sealed values included, while the load calls give them opened. Imports run either as a replace,
 * which empties what the document is to supply, or as a merge, which keeps stored values the
 * document has none for. An import answers with counts, skipped elements and notes joined into a
 * message, or with an error that leaves the rows as they were.
 */
#include "db/tools/config_backup.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;
using orvane::dump_json;
using orvane::json;
using orvane::ordered_json;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// An ordered_json keeps members in the order they were parsed, so the result shows the order in
// the exported text. A plain json sorts its keys and would hide a wrong order.
std::vector<std::string> keys_of(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// A section with its rows sorted, for comparing two databases whose row order may differ.
json sorted_rows(json rows, std::initializer_list<const char*> drop = {})
{
    // The rows are a copy, so erasing the dropped keys leaves the caller's section alone. With the
    // default empty list nothing is erased.
    for (auto& row : rows)
        for (const char* key : drop)
            row.erase(key);
    std::vector<json> items(rows.begin(), rows.end());
    // A plain json writes its keys in sorted order, so equal rows have equal text and land in the
    // same place on both sides of a comparison.
    std::ranges::sort(items, [](const json& a, const json& b) { return a.dump() < b.dump(); });
    return json(items);
}

// Fixture with a new home and database for each test. Without configure() a test starts from the
// rows the app database is seeded with, such as its preset providers, servers and tools.
class ConfigBackup : public ::testing::Test {
protected:
    // A configuration worth carrying: a key, a tool configuration, an active provider, a custom
    // server and two links.
    void configure()
    {
        // A failing ASSERT returns from the function it stands in, which therefore has to return
        // void. It ends configure() only; the calling test goes on.
        ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-plain-openai"));
        // The name and icon are not ASCII and there are two forms, so the tests that export and
        // import this row also cover UTF-8 text and a form map with more than one entry.
        ASSERT_TRUE(db::insert_provider(database, "mine", "我的中转", "https://relay.test/v1", "🔑", "relay",
                                        {{"openai-chat", "https://relay.test/v1"}, {"anthropic", "https://relay.test"}}));
        // model_mapping is JSON kept as text, and active is an integer column. The export test
        // expects the first to stay a string and the second to become a boolean.
        sql.exec("INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping, active) "
                 "VALUES ('codex', 'openai', '{\"default\": \"gpt\"}', 1)");
        // A tool's active provider is a column of its cli_tools row. The exported section
        // tool_active_providers is built from the rows where that column is set.
        sql.exec("UPDATE cli_tools SET active_provider_id = 'openai' WHERE id = 'codex'");
        // The space after the colon in headers matters: it would vanish if the text were parsed
        // and written again, so later comparisons can tell that the stored text travels unchanged.
        ASSERT_TRUE(db::insert_mcp_server(database, "docs",
                                          {.name = "Docs", .transport = "http", .url = "http://127.0.0.1:1/mcp",
                                           .headers = R"({"Authorization": "Bearer x"})"}));
        // One link is enabled and the other disabled. Both count in the expected totals of two, so
        // a disabled link is carried as well.
        ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "docs", "codex", db::Enabled::Yes));
        ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "memory", "opencode", db::Enabled::No));
    }

    // Returns the first value as text whatever its type, hence expectations such as "0" in quotes
    // and its use for names and ids as well as counts.
    std::string count(const std::string& sql_text) { return sql.scalar(sql_text); }

    // The order of these three members matters, since they are built top to bottom: the home must
    // exist before open_app_database() looks for its place, and the database file before RawSql
    // opens it. They are destroyed in reverse, so both connections go before the home.
    TempHome home;
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};
};

TEST_F(ConfigBackup, ExportIsIndentedSortedAndCarriesKeysInPlain)
{
    configure();
    // Gives the export a provider without a key, whose api_key member is expected to be null.
    sql.exec("UPDATE providers SET api_key = NULL WHERE id = 'kimi'");
    const std::string text = db::export_all_configs_json(database).value();
    // Pins the two-space indentation and the first two members in the raw text, which parsing
    // would lose.
    EXPECT_TRUE(text.starts_with("{\n  \"app\": \"tarnwell-cn\",\n  \"exported_at\": \"")) << text.substr(0, 80);

    const ordered_json document = ordered_json::parse(text);
    // Compares names and order at once: the top-level members come out alphabetically.
    EXPECT_EQ(keys_of(document), (std::vector<std::string>{"app", "exported_at", "mcp_server_tools", "mcp_servers",
                                                           "providers", "tool_active_providers",
                                                           "tool_provider_configs", "version"}));
    EXPECT_EQ(document["version"], "1.0");
    const std::string exported_at = document["exported_at"];
    // A time such as 2020-01-02T03:04:05+00:00 has 25 characters with the T at index 10. The size
    // is tested first because substr throws when its start lies past the end.
    EXPECT_EQ(exported_at.size() >= 25 ? exported_at.substr(10, 1) : "", "T") << exported_at;
    EXPECT_TRUE(exported_at.ends_with("+00:00")) << exported_at;
    const auto fraction = exported_at.find('.');
    if (fraction != std::string::npos) {
        // Counts the digits between the point and the six characters of +00:00. For
        // 2020-01-02T03:04:05.123+00:00 the size is 29 and the point is at 19, so 29 - 6 - 19 - 1
        // = 3. A time on a whole second may have no fraction, which is why this runs only when a
        // point is found.
        EXPECT_TRUE((std::set<std::size_t>{3, 6, 9}.contains(exported_at.size() - 6 - fraction - 1))) << exported_at;
    }

    // Returns a copy of the first row whose member equals the value, or a null json when there is
    // none. The member must be present in the rows searched, since they are read as const and a
    // const lookup does not add it.
    const auto find = [](const ordered_json& rows, const char* key, const char* value) {
        for (const auto& row : rows)
            if (row[key] == value)
                return row;
        return ordered_json();
    };
    const auto openai = find(document["providers"], "id", "openai");
    EXPECT_EQ(keys_of(openai),
              (std::vector<std::string>{"api_forms", "api_key", "api_key_signup_url", "base_url", "category", "created_at",
                                        "enabled", "icon", "id", "input_price", "name", "output_price", "sort_order"}));
    EXPECT_EQ(openai["api_key"], "sk-plain-openai");
    EXPECT_TRUE(find(document["providers"], "id", "kimi")["api_key"].is_null());
    // Forms are exported as an object, not as text, with their keys sorted: they were inserted
    // with openai-chat first and come out with anthropic first.
    EXPECT_EQ(find(document["providers"], "id", "mine")["api_forms"],
              ordered_json::parse(R"({"anthropic": "https://relay.test", "openai-chat": "https://relay.test/v1"})"));
    sql.exec("UPDATE providers SET api_forms = NULL WHERE id = 'kimi'");
    EXPECT_TRUE(find(ordered_json::parse(db::export_all_configs_json(database).value())["providers"], "id", "kimi")["api_forms"]
                    .is_null())
        << "a row that records no forms is exported without any";

    const auto docs = find(document["mcp_servers"], "id", "docs");
    EXPECT_EQ(keys_of(docs), (std::vector<std::string>{"args", "command", "created_at", "enabled", "env", "headers",
                                                       "id", "name", "transport", "url"}));
    EXPECT_EQ(docs["headers"], R"({"Authorization": "Bearer x"})");  // stays text
    // A list with one entry shows that tools without an active provider are left out rather than
    // listed with a null.
    EXPECT_EQ(document["tool_active_providers"],
              ordered_json::parse(R"([{"active_provider_id":"openai","tool_id":"codex"}])"));
    EXPECT_EQ(document["tool_provider_configs"],
              ordered_json::parse(R"([{"active":true,"model_mapping":"{\"default\": \"gpt\"}",
                                       "provider_id":"openai","tool_id":"codex"}])"));
    EXPECT_EQ(document["mcp_server_tools"].size(), 2u);
}

TEST_F(ConfigBackup, ExportThenReplacingImportOnAFreshDatabaseRoundTrips)
{
    configure();
    // Prices and a creation time that differ from a new row's defaults, so a column that the
    // export or the import drops would show up in the comparison.
    sql.exec("UPDATE providers SET input_price = 0.5, output_price = 2, created_at = '2020-01-02 03:04:05' "
             "WHERE id = 'mine'");
    // The server list is ordered by creation: the newest first must stay first after the import.
    sql.exec("UPDATE mcp_servers SET created_at = '2030-01-01 00:00:00' WHERE id = 'docs'");
    const json exported = db::export_config_backup(database).value();

    // The file lies outside the app data directory, so this is a second database beside the
    // fixture's own, with none of the configured rows.
    const auto fresh = db::Database::open_path(home.root() / "fresh.db").value();
    // Writing the document out and parsing it again sends it through text, as a saved file would.
    // The last argument is the merge flag, so false means replace.
    const json summary = db::import_all_configs_json(fresh, json::parse(dump_json(exported)), false).value();
    EXPECT_EQ(summary["providers"], exported["providers"].size());
    EXPECT_EQ(summary["configs"], 1);
    EXPECT_EQ(summary["active_mappings"], 1);
    EXPECT_EQ(summary["mcp_servers"], exported["mcp_servers"].size());
    EXPECT_EQ(summary["mcp_tools"], 2);
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["message"], fmt::format("导入完成: {} 个供应商, 1 个工具配置, 1 个激活映射, {} 个 MCP 服务器, 2 个 MCP 工具",
                                              exported["providers"].size(), exported["mcp_servers"].size()));

    // Exporting the second database and comparing sections covers the exported columns without
    // listing them. The document as a whole cannot be compared, because exported_at differs
    // between two exports.
    const json again = db::export_config_backup(fresh).value();
    for (const char* section :
         {"providers", "tool_provider_configs", "tool_active_providers", "mcp_servers", "mcp_server_tools"})
        EXPECT_EQ(sorted_rows(again[section]), sorted_rows(exported[section])) << section;

    RawSql fresh_sql{home.root() / "fresh.db"};
    // Looks at the columns directly, so that a NULL is told from an empty text. The price 2 reads
    // back as 2.0 because the column holds a real number, and ORDER BY puts mine before olvu-api,
    // the order of the expected rows.
    EXPECT_EQ(fresh_sql.rows("SELECT api_key_signup_url, input_price, output_price, created_at FROM providers "
                             "WHERE id IN ('mine', 'olvu-api') ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"NULL", "0.5", "2.0", "2020-01-02 03:04:05"},
                                                     {"https://olvu.net", "NULL", "NULL",
                                                      sql.scalar("SELECT created_at FROM providers WHERE id = 'olvu-api'")}}));
    EXPECT_EQ(fresh_sql.scalar("SELECT api_forms FROM providers WHERE id = 'mine'"),
              sql.scalar("SELECT api_forms FROM providers WHERE id = 'mine'"));
    EXPECT_EQ(fresh_sql.scalar("SELECT id FROM mcp_servers ORDER BY created_at DESC LIMIT 1"), "docs");
    // The document carried this key in plain; the import seals it again before storing, which the
    // prefix shows.
    EXPECT_TRUE(fresh_sql.scalar("SELECT api_key FROM providers WHERE id = 'openai'").starts_with("enc:"));
}

// The document has a single section with a single provider, so the empty tables below show that a
// replace also clears the sections a document does not mention.
TEST_F(ConfigBackup, ReplacingImportClearsWhatTheDocumentReplacesAndKeepsTheFixedProviders)
{
    configure();
    // The changed name tells a row that was kept from one that was deleted and seeded again, which
    // would have its original name back.
    sql.exec("UPDATE providers SET name = '原有' WHERE id = 'deepseek'");
    const json summary = db::import_config_backup(database, json::parse(R"({"providers": [{"id": "mine2"}]})"),
                                                  db::ImportMode::Replace)
                             .value();
    EXPECT_EQ(summary["providers"], 1);
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_server_tools"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM tool_provider_configs"), "0");
    // The tools' rows themselves stay, ten of them as checked below; a replace only resets which
    // provider each one uses.
    EXPECT_EQ(count("SELECT count(*) FROM cli_tools WHERE active_provider_id IS NOT NULL"), "0");
    EXPECT_EQ(count("SELECT name FROM providers WHERE id = 'deepseek'"), "原有");
    // Both a provider added by hand and presets outside the fixed set are removed, while deepseek
    // above belongs to the set that stays.
    EXPECT_EQ(count("SELECT count(*) FROM providers WHERE id IN ('ollama', 'mine', 'qwen')"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM cli_tools"), "10");
}

// One document with the counts its import should report. The name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct ShapeCase {
    const char* name;
    const char* document;
    db::ImportMode mode;
    int configs;
    int active_mappings;
    int servers_left;  // of the twelve configured servers
};
// ConfigBackup already derives from Test, so only the parameter interface is added here.
// TestWithParam would bring in a second Test base.
class ConfigBackupShapes : public ConfigBackup, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ConfigBackupShapes, DocumentsOfOtherShapesAreReadWithoutError)
{
    configure();
    const auto& shape = GetParam();
    const json summary = db::import_config_backup(database, json::parse(shape.document), shape.mode).value();
    EXPECT_EQ(summary["configs"], shape.configs);
    EXPECT_EQ(summary["active_mappings"], shape.active_mappings);
    // None of the listed documents holds a provider or server element, so these two counts are the
    // same for each shape.
    EXPECT_EQ(summary["providers"], 0);
    EXPECT_EQ(summary["mcp_servers"], 0);
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers"), std::to_string(shape.servers_left));
}
// In the first array three elements name a tool, which gives 3 configurations, but only one has a
// text as its active provider, which gives 1 mapping; codex has none and gemini-cli has a number.
// Merging leaves the 12 servers alone. In the last case an empty list is still a section, so the
// document is accepted and the replace leaves 0 servers.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigBackupShapes,
    ::testing::Values(
        ShapeCase{"legacy_array", R"([{"tool_id": "opencode", "active_provider_id": "kimi"}, {"tool_id": "codex"},
                                     {"tool_id": "gemini-cli", "active_provider_id": 5}])",
                  db::ImportMode::Merge, 3, 1, 12},
        // Elements that name no tool configure nothing and are not counted as tool configurations.
        ShapeCase{"legacy_array_without_tools", R"([1, 2, 3, {}, {"tool_id": 7, "active_provider_id": "kimi"}])",
                  db::ImportMode::Merge, 0, 0, 12},
        ShapeCase{"one_empty_section_replacing", R"({"mcp_servers": []})", db::ImportMode::Replace, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything but a backup is refused before a row changes, also when it would replace.
class NotABackup : public ConfigBackup, public ::testing::WithParamInterface<const char*> {};
TEST_P(NotABackup, IsRefusedAndChangesNothing)
{
    configure();
    // Only the providers section is kept for comparison, because the whole document also holds the
    // time of the export.
    const std::string before = dump_json(db::export_config_backup(database).value()["providers"]);
    // Both modes can run against the same database, since a refused import must leave it as it
    // was.
    for (const bool merge : {false, true}) {
        const auto outcome = db::import_all_configs_json(database, json::parse(GetParam()), merge);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().text.starts_with("导入失败: ")) << outcome.error().text;
    }
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers"), "12");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_server_tools"), "2");
    EXPECT_EQ(count("SELECT active_provider_id FROM cli_tools WHERE id = 'codex'"), "openai");
    EXPECT_EQ(dump_json(db::export_config_backup(database).value()["providers"]), before);
}
// An object counts as a backup only if it has a known section that is a list. The fourth and fifth
// documents have no section, and the last has its servers as an object and its tool configurations
// as a text.
INSTANTIATE_TEST_SUITE_P(Documents, NotABackup,
                         ::testing::Values("null", "42", R"("backup")", "{}", R"({"version": "1.0"})",
                                         R"({"mcp_servers": {"id": "x"}, "tool_configs": "no"})"));

// The legacy form is a bare array without sections. This test checks that the mapping reaches the
// tool's row, where the shape tests look only at the counts.
TEST_F(ConfigBackup, LegacyListSetsActiveProviders)
{
    ASSERT_TRUE(db::import_config_backup(database,
                                         json::parse(R"([{"tool_id": "opencode", "active_provider_id": "kimi"}])"),
                                         db::ImportMode::Merge));
    EXPECT_EQ(count("SELECT active_provider_id FROM cli_tools WHERE id = 'opencode'"), "kimi");
}

// What cannot be imported as it stands is left out and named, never written as a row that names
// nothing or as a default in silence: an element without its id, one that points at a row that is
// not there, the earlier of two with one id (the later wins whole, counted once), and every member
// of the wrong kind. No row the import writes leaves a foreign key dangling.
TEST_F(ConfigBackup, WhatCannotBeImportedIsLeftOutAndNamed)
{
    // The kimi element below has no api_key member, so this key has to survive the merge.
    ASSERT_TRUE(db::store_provider_api_key(database, "kimi", "sk-old"));
    const auto document = json::parse(R"({
        "providers": [
            "not an object",
            {"name": "no id", "base_url": "https://x/v1"},
            {"id": "twice", "name": "First", "icon": "1", "base_url": "https://first/v1"},
            {"id": "kimi", "name": 5, "sort_order": 4294967297},
            {"id": "half", "sort_order": 1.5, "enabled": 0, "api_key": "sk-new",
             "api_forms": {"smoke-signals": "https://x.test", "gemini": 3, "anthropic": "https://half.test"}},
            {"id": "twice", "name": "Second", "base_url": "https://second/v1"}
        ],
        "tool_provider_configs": [{"tool_id": "codex", "provider_id": "no-such-provider"}, {"tool_id": "codex"}],
        "tool_active_providers": [{"tool_id": "codex"}, {"tool_id": "opencode", "active_provider_id": "gone"}],
        "mcp_servers": [{"id": "bare", "args": ["a.js"]}],
        "mcp_server_tools": [{"mcp_server_id": "bare", "tool_id": "no-such-tool"}, {"mcp_server_id": "ghost", "tool_id": "codex"}]
    })");
    const json summary = db::import_config_backup(database, document, db::ImportMode::Merge).value();
    // Six elements give three providers: two have no usable id, and the two named twice count
    // once, leaving twice, kimi and half.
    EXPECT_EQ(summary["providers"], 3);
    EXPECT_EQ(summary["configs"], 0);
    EXPECT_EQ(summary["active_mappings"], 0);
    EXPECT_EQ(summary["mcp_servers"], 1);
    EXPECT_EQ(summary["mcp_tools"], 0);
    // Counts elements, not members: 2 providers without an id, 1 earlier duplicate, 2 tool
    // configurations, 2 active mappings and 2 links make 9. A mistyped member gets a note, but its
    // element is still imported and not counted here.
    EXPECT_EQ(summary["skipped"], 9);
    // Arrays compare in order, so the sequence of the notes is checked too. Positions start at 1,
    // and elements without an id share one note per section. The unusable forms of half are
    // dropped without a note.
    EXPECT_EQ(summary["notes"], json::parse(R"([
        "providers 第 3 项与第 6 项同为 id twice，已采用第 6 项",
        "providers 第 4 项（kimi）的 name 类型不符（应为文本），未导入",
        "providers 第 5 项（half）的 enabled 类型不符（应为布尔值），未导入",
        "providers 第 5 项（half）的 sort_order 类型不符（应为整数），未导入",
        "已跳过 2 个缺少 id 的供应商（providers 第 1、2 项）",
        "已跳过工具配置（tool_provider_configs 第 1 项）：供应商 no-such-provider 不存在",
        "已跳过 1 个缺少工具或供应商 id 的工具配置（tool_provider_configs 第 2 项）",
        "已跳过激活映射（tool_active_providers 第 2 项）：供应商 gone 不存在",
        "已跳过 1 个缺少工具或供应商 id 的激活映射（tool_active_providers 第 1 项）",
        "mcp_servers 第 1 项（bare）的 args 类型不符（应为文本），未导入",
        "已跳过 MCP 工具关联（mcp_server_tools 第 1 项）：工具 no-such-tool 不存在",
        "已跳过 MCP 工具关联（mcp_server_tools 第 2 项）：MCP 服务器 ghost 不存在"
    ])"));
    // The message is the line of counts followed by the notes, each led by a full-width semicolon.
    EXPECT_TRUE(summary["message"].get<std::string>().find("；providers 第 3 项与第 6 项同为 id twice") != std::string::npos);

    EXPECT_EQ(count("SELECT count(*) FROM providers WHERE id = ''"), "0");
    // The later element whole: nothing of the earlier one's icon.
    EXPECT_EQ(sql.rows("SELECT name, base_url, icon, category FROM providers WHERE id = 'twice'"),
              (std::vector<std::vector<std::string>>{{"Second", "https://second/v1", "", "custom"}}));
    // A mistyped member is not imported: the row met keeps its name, a new row takes the default.
    EXPECT_EQ(sql.rows("SELECT name, sort_order FROM providers WHERE id = 'kimi'"),
              (std::vector<std::vector<std::string>>{{"Kimi (月之暗面)", "1"}}));
    EXPECT_EQ(db::load_provider(database, "kimi").value()->api_key, "sk-old");
    // The document gave enabled as 0, which is a number and not a boolean. The stored 1 shows that
    // the default was taken and the 0 was not converted.
    EXPECT_EQ(sql.rows("SELECT sort_order, enabled FROM providers WHERE id = 'half'"),
              (std::vector<std::vector<std::string>>{{"0", "1"}}));
    EXPECT_EQ(db::load_provider(database, "half").value()->api_key, "sk-new");
    // Of the forms, only known ones with an address are taken; a row not carrying them keeps its own.
    EXPECT_EQ(count("SELECT api_forms FROM providers WHERE id = 'half'"), R"({"anthropic":"https://half.test"})");
    EXPECT_EQ(db::load_provider(database, "kimi").value()->api_forms.count("anthropic"), 1u);
    EXPECT_EQ(count("SELECT COALESCE(active_provider_id, 'NULL') FROM cli_tools WHERE id = 'codex'"), "NULL");
    // An element with only a usable id is enough for a row: the name is empty, the transport is
    // stdio and the server is enabled. Its args were a list where a text is expected, so the
    // column stays NULL.
    EXPECT_EQ(sql.rows("SELECT name, transport, COALESCE(args, 'NULL'), enabled FROM mcp_servers WHERE id = 'bare'"),
              (std::vector<std::vector<std::string>>{{"", "stdio", "NULL", "1"}}));
    EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), "0");
}

// In a merge a null is the absence of a value: an older backup's null key, env or headers clears
// nothing entered since. A replace still writes what the document holds.
TEST_F(ConfigBackup, AMergeTakesANullForNoValue)
{
    configure();
    auto settings = db::McpServerSettings{.name = "GitHub", .transport = "stdio", .command = "npx",
                                          .env = R"({"GITHUB_TOKEN":"ghp_kept"})"};
    ASSERT_TRUE(db::insert_mcp_server(database, "github", settings));
    const auto document = json::parse(R"({
        "providers": [{"id": "openai", "name": "OpenAI", "base_url": "https://api.openai.com/v1", "api_key": null,
                       "input_price": null}],
        "mcp_servers": [{"id": "github", "name": "GitHub", "transport": "stdio", "env": null, "headers": null,
                         "command": null}]
    })");
    // Set before the import, so the null price in the document meets a stored value that it must
    // not clear.
    sql.exec("UPDATE providers SET input_price = 2 WHERE id = 'openai'");
    ASSERT_TRUE(db::import_config_backup(database, document, db::ImportMode::Merge));
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "sk-plain-openai");
    EXPECT_EQ(count("SELECT input_price FROM providers WHERE id = 'openai'"), "2.0");
    const auto github = db::load_mcp_server(database, "github").value().value();
    EXPECT_EQ(github.env, settings.env);
    EXPECT_EQ(github.command, "npx");

    // The same document again as a replace: the nulls that were passed over in the merge now leave
    // the key and env without a value.
    ASSERT_TRUE(db::import_config_backup(database, document, db::ImportMode::Replace));
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, std::nullopt);
    EXPECT_EQ(db::load_mcp_server(database, "github").value().value().env, std::nullopt);
}

// In a merge an empty value is no value either: an empty key (what clearing it stores) and an empty
// env or headers leave what is stored.
TEST_F(ConfigBackup, AMergeTakesAnEmptyValueForNoValue)
{
    configure();
    auto settings = db::McpServerSettings{.name = "Web", .transport = "http", .url = "http://127.0.0.1:9/mcp",
                                          .env = R"({"A":"kept"})", .headers = R"({"Authorization":"Bearer kept"})"};
    ASSERT_TRUE(db::insert_mcp_server(database, "web", settings));
    // Two kinds of empty are covered for a server: env is an empty text, and headers is the text
    // of an object without members.
    const auto document = json::parse(R"({
        "providers": [{"id": "openai", "name": "OpenAI", "base_url": "https://api.openai.com/v1", "api_key": ""}],
        "mcp_servers": [{"id": "web", "name": "Web", "transport": "http", "url": "http://127.0.0.1:9/mcp",
                         "env": "", "headers": "{}"}]
    })");
    ASSERT_TRUE(db::import_config_backup(database, document, db::ImportMode::Merge));
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "sk-plain-openai");
    const auto web = db::load_mcp_server(database, "web").value().value();
    EXPECT_EQ(web.env, settings.env);
    EXPECT_EQ(web.headers, settings.headers);
}

// Where the install cannot open a stored key (another install's database, a lost secret), the
// export leaves it out and names it, rather than writing its sealed form that opens nowhere; an
// import of such a sealed form leaves it out the same way. What does open travels in plain and is
// stored sealed again, env and headers included.
TEST_F(ConfigBackup, KeysThatDoNotOpenAreNeitherExportedNorImported)
{
    configure();
    auto settings = db::McpServerSettings{.name = "GitHub", .transport = "stdio", .env = R"({"GITHUB_TOKEN":"ghp_1"})"};
    ASSERT_TRUE(db::insert_mcp_server(database, "github", settings));
    const json own = db::export_config_backup(database).value();
    // Where each stored value opens, the warnings member is absent rather than an empty list.
    EXPECT_FALSE(own.contains("warnings"));

    TempHome other;  // the same database in another install, with its own secret
    std::filesystem::create_directories(other.app_data());
    // copy_file does not create directories, hence the line before it.
    std::filesystem::copy_file(home.app_data() / "tarnwell.db", other.app_data() / "tarnwell.db");
    // With the second home in place, open_app_database() opens the copy there and uses that home's
    // secret. The home therefore has to be created before this call.
    auto copied = db::open_app_database().value();
    // Sealed with the second install's secret, so this key opens and must appear in the export
    // beside those that do not.
    ASSERT_TRUE(db::store_provider_api_key(copied, "deepseek", "sk-entered-here"));
    const json exported = db::export_config_backup(copied).value();
    const auto find = [](const json& rows, const char* id) {
        for (const auto& row : rows)
            if (row["id"] == id)
                return row;
        return json();
    };
    // The member is missing rather than null. A null is what a provider without a key exports, and
    // a replace would write it as such.
    EXPECT_FALSE(find(exported["providers"], "openai").contains("api_key"));
    EXPECT_EQ(find(exported["providers"], "deepseek")["api_key"], "sk-entered-here");
    EXPECT_FALSE(find(exported["mcp_servers"], "github").contains("env"));
    // The four values named in the warning below are the openai key, the env of postgres and
    // github, and the headers of docs.
    EXPECT_FALSE(find(exported["mcp_servers"], "docs").contains("headers"));
    // The preset postgres server's address may hold a password: it is sealed as a token is.
    EXPECT_EQ(exported["warnings"], json::array({"4 个密钥无法读取，未导出（供应商 openai、MCP 服务器 postgres 的 env、"
                                                  "MCP 服务器 docs 的 headers、MCP 服务器 github 的 env）"}));
    EXPECT_EQ(dump_json(exported).find("enc:"), std::string::npos);

    // The sealed forms of the first install, brought in as a backup of today's form would.
    json sealed = json::parse(R"({"providers": [], "mcp_servers": []})");
    // Raw SQL reads the columns as the first install sealed them, which a load call would not
    // show.
    RawSql first(home.app_data() / "tarnwell.db");
    sealed["providers"].push_back({{"id", "openai"}, {"api_key", first.scalar("SELECT api_key FROM providers WHERE id = 'openai'")}});
    sealed["mcp_servers"].push_back({{"id", "github"}, {"env", first.scalar("SELECT env FROM mcp_servers WHERE id = 'github'")}});
    // A server new to this database with a plain env: it must be imported, stored sealed and cause
    // no note, next to two values that are left out.
    sealed["mcp_servers"].push_back({{"id", "fresh"}, {"env", R"({"TOKEN":"plain_in_backup"})"}});
    const json summary = db::import_config_backup(copied, sealed, db::ImportMode::Merge).value();
    EXPECT_EQ(summary["notes"], json::parse(R"([
        "providers 第 1 项（openai）的 api_key 是无法读取的加密值，未导入",
        "mcp_servers 第 1 项（github）的 env 是无法读取的加密值，未导入"
    ])"));
    RawSql second(other.app_data() / "tarnwell.db");
    const std::string fresh = second.scalar("SELECT env FROM mcp_servers WHERE id = 'fresh'");
    // The sealed prefix in the column and the plain text from the load call together show that the
    // value was sealed with a secret this install can open.
    EXPECT_TRUE(fresh.starts_with("enc:"));
    EXPECT_EQ(db::load_mcp_server(copied, "fresh").value().value().env, R"({"TOKEN":"plain_in_backup"})");
}

// A server element that names no server is left out, by its position, and the rest is imported.
TEST_F(ConfigBackup, AnMcpServerElementWithoutAnIdIsSkippedAndNamed)
{
    // Covers four ways of having no id: a missing member, an element that is not an object, an
    // empty text and a number. They stand at positions 2 to 5, between two good elements, so the
    // import must go on after them.
    const auto document = json::parse(R"({"mcp_servers": [
        {"id": "first", "name": "First"},
        {"name": "no id", "command": "npx"},
        "not an object",
        {"id": "", "name": "empty id"},
        {"id": 7, "name": "number id"},
        {"id": "last", "name": "Last"}
    ]})");
    const json summary = db::import_all_configs_json(database, document, true).value();
    EXPECT_EQ(summary["mcp_servers"], 2);
    EXPECT_EQ(summary["skipped"], 4);
    // The four elements share one note that lists their positions, while skipped counts them one
    // by one.
    EXPECT_EQ(summary["message"], "导入完成: 0 个供应商, 0 个工具配置, 0 个激活映射, 2 个 MCP 服务器, 0 个 MCP 工具"
                                  "；已跳过 4 个缺少 id 的 MCP 服务器（mcp_servers 第 2、3、4、5 项）");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers WHERE id = ''"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers WHERE id IN ('first', 'last')"), "2");
}

// A link that names no server (or no tool) links nothing: left out by its position, like a server
// without an id, while the links beside it are imported.
TEST_F(ConfigBackup, AnMcpLinkWithoutAServerIdIsSkippedAndNamed)
{
    // The first link points at a server that arrives in the same document, so the check for a
    // missing server has to see the rows this import adds.
    const auto document = json::parse(R"({
        "mcp_servers": [{"id": "kept"}, {"name": "no id"}],
        "mcp_server_tools": [
            {"mcp_server_id": "kept", "tool_id": "claude-code"},
            {"mcp_server_id": "", "tool_id": "claude-code"},
            {"tool_id": "codex"},
            {"mcp_server_id": "kept", "tool_id": ""}
        ]
    })");
    const json summary = db::import_all_configs_json(database, document, true).value();
    EXPECT_EQ(summary["mcp_tools"], 1);
    // One server without an id and three links make 4, so the count runs across sections.
    EXPECT_EQ(summary["skipped"], 4);
    EXPECT_EQ(summary["message"], "导入完成: 0 个供应商, 0 个工具配置, 0 个激活映射, 1 个 MCP 服务器, 1 个 MCP 工具"
                                  "；已跳过 1 个缺少 id 的 MCP 服务器（mcp_servers 第 2 项）"
                                  "；已跳过 3 个缺少服务器或工具 id 的 MCP 工具关联（mcp_server_tools 第 2、3、4 项）");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_server_tools WHERE mcp_server_id = '' OR tool_id = ''"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_server_tools WHERE mcp_server_id = 'kept'"), "1");
}

TEST_F(ConfigBackup, AFailingImportChangesNothingAndEnforcesForeignKeysAgain)
{
    configure();
    // The trigger makes SQLite refuse one particular server. By then the replace has cleared rows
    // and begun writing, so there is work to undo.
    sql.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON mcp_servers WHEN NEW.id = 'bad' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string before = dump_json(db::export_config_backup(database).value()["providers"]);
    const auto providers_before = count("SELECT count(*) FROM providers");

    const auto outcome = db::import_config_backup(database, json::parse(R"({
        "providers": [{"id": "added", "name": "Added"}],
        "mcp_servers": [{"id": "good"}, {"id": "bad"}]
    })"), db::ImportMode::Replace);
    ASSERT_FALSE(outcome);
    // The error names the server being written and carries the database's own message, here the
    // text raised by the trigger.
    EXPECT_EQ(outcome.error().text, "导入 mcp_server bad 失败: refused");

    EXPECT_EQ(count("SELECT count(*) FROM providers"), providers_before);
    // Exactly one of the two may exist: added must have been rolled back, and ollama, which a
    // replace removes, must be there again.
    EXPECT_EQ(count("SELECT count(*) FROM providers WHERE id IN ('added', 'ollama')"), "1");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers WHERE id = 'good'"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers WHERE id = 'docs'"), "1");
    EXPECT_EQ(count("SELECT count(*) FROM mcp_server_tools"), "2");
    EXPECT_EQ(count("SELECT active_provider_id FROM cli_tools WHERE id = 'codex'"), "openai");
    EXPECT_EQ(dump_json(db::export_config_backup(database).value()["providers"]), before);

    // SQLite switches foreign key enforcement per connection, so this has to go through the
    // connection that ran the import. The raw one would say nothing about it.
    const auto dangling = db::upsert_mcp_server_tool_link(database, "docs", "no-such-tool", db::Enabled::Yes);
    ASSERT_FALSE(dangling);
    EXPECT_NE(dangling.error().text.find("FOREIGN KEY"), std::string::npos) << dangling.error().text;
}

TEST_F(ConfigBackup, MergingTheExportBackLeavesTheConfigurationAsItWas)
{
    configure();
    const json exported = db::export_config_backup(database).value();
    // The document matches what is stored, so the merge has to update rows in place: a duplicated
    // or reset row would show in the comparison below.
    const json summary = db::import_all_configs_json(database, exported, true).value();
    EXPECT_EQ(summary["configs"], 1);
    const json again = db::export_config_backup(database).value();
    for (const char* section :
         {"providers", "tool_provider_configs", "tool_active_providers", "mcp_servers", "mcp_server_tools"})
        EXPECT_EQ(sorted_rows(again[section]), sorted_rows(exported[section])) << section;
}

// An older document without the newer members leaves them as they are stored.
TEST_F(ConfigBackup, ARowMetKeepsTheColumnsTheDocumentDoesNotCarry)
{
    configure();
    // Gives the columns absent from the document values of their own, so that keeping them can be
    // told from writing defaults.
    sql.exec("UPDATE providers SET input_price = 1.5, output_price = 3, created_at = '2021-05-06 07:08:09' "
             "WHERE id = 'olvu-api'");
    sql.exec("UPDATE mcp_servers SET created_at = '2022-01-01 00:00:00' WHERE id = 'docs'");
    ASSERT_TRUE(db::import_config_backup(database, json::parse(R"({
        "providers": [{"id": "olvu-api", "name": "改名", "base_url": "https://b/v1", "enabled": false}],
        "mcp_servers": [{"id": "docs", "name": "Docs 2", "transport": "http"}]
    })"), db::ImportMode::Merge));
    // Only the name and enabled were in the document and changed; the signup address, prices,
    // creation time and icon are the stored ones.
    EXPECT_EQ(sql.rows("SELECT name, enabled, api_key_signup_url, input_price, output_price, created_at, icon "
                       "FROM providers WHERE id = 'olvu-api'"),
              (std::vector<std::vector<std::string>>{
                  {"改名", "0", "https://olvu.net", "1.5", "3.0", "2021-05-06 07:08:09", "🔑"}}));
    EXPECT_EQ(sql.rows("SELECT name, url, created_at FROM mcp_servers WHERE id = 'docs'"),
              (std::vector<std::vector<std::string>>{{"Docs 2", "http://127.0.0.1:1/mcp", "2022-01-01 00:00:00"}}));
    EXPECT_EQ(db::load_mcp_server(database, "docs").value().value().headers, R"({"Authorization": "Bearer x"})");
}

// A backup of the release before forms gives a seeded provider another address (a relay kept under
// the vendor's id): the vendor's forms on another host go, the form at the old address moves with
// it, a form on the new host stays, and the note names the provider. A document that brings forms,
// or leaves the address, changes none of them.
TEST_F(ConfigBackup, AMergeThatMovesAProviderWithoutFormsKeepsOnlyTheFormsOfItsNewAddress)
{
    // One provider element, the forms the row should have after the merge, and whether the message
    // should report forms that were dropped. The first member only labels failures.
    struct MoveCase {
        const char* what;
        json element;
        db::ApiForms forms;
        bool noted;
    };
    // The stored row has openai-chat at its base address and anthropic elsewhere on the same host.
    // Moving to the relay drops anthropic and takes openai-chat along. In the second case the host
    // differs only in letter case, so it counts as the same host: anthropic stays, openai-chat
    // takes the new address as written, and the null api_forms counts as bringing none.
    const MoveCase cases[] = {
        {"to a relay", {{"id", "deepseek"}, {"name", "DeepSeek"}, {"base_url", "https://relay.test/v1"}, {"api_key", "sk-relay"}},
         {{"openai-chat", "https://relay.test/v1"}}, true},
        {"to another path of the vendor's host",
         {{"id", "deepseek"}, {"name", "DeepSeek"}, {"base_url", "https://API.deepseek.com/beta"}, {"api_forms", nullptr}},
         {{"anthropic", "https://api.deepseek.com/anthropic"}, {"openai-chat", "https://API.deepseek.com/beta"}}, false},
        {"with forms of its own",
         {{"id", "deepseek"}, {"name", "DeepSeek"}, {"base_url", "https://relay.test/v1"},
          {"api_forms", {{"anthropic", "https://relay.test"}}}},
         {{"anthropic", "https://relay.test"}}, false},
        {"at the same address", {{"id", "deepseek"}, {"name", "DeepSeek 2"}, {"base_url", "https://api.deepseek.com/v1"}},
         {{"anthropic", "https://api.deepseek.com/anthropic"}, {"openai-chat", "https://api.deepseek.com/v1"}}, false},
    };
    for (const auto& item : cases) {
        // Each case changes the row, so it is reset every time. The base address equals the
        // openai-chat form, which is what makes that form the one to move along.
        sql.exec("UPDATE providers SET base_url = 'https://api.deepseek.com/v1', api_forms = "
                 "'{\"anthropic\":\"https://api.deepseek.com/anthropic\",\"openai-chat\":\"https://api.deepseek.com/v1\"}' "
                 "WHERE id = 'deepseek'");
        // An earlier element of the id that brings forms is not the one written.
        json earlier = item.element;
        earlier["api_forms"] = {{"anthropic", "https://api.deepseek.com/anthropic"}};
        // Two elements with the same id: the later one wins, so the forms added to the earlier one
        // must not make the document count as bringing forms.
        const auto summary = db::import_config_backup(database, json{{"providers", {earlier, item.element}}}, db::ImportMode::Merge);
        ASSERT_TRUE(summary) << item.what << ": " << summary.error().text;
        EXPECT_EQ(db::load_provider(database, "deepseek").value().value().api_forms, item.forms) << item.what;
        const std::string message = (*summary)["message"];
        // The same text is looked for in each case, and finding it must agree with the flag. It
        // names only anthropic, since openai-chat was moved and not dropped.
        EXPECT_EQ(message.find("供应商 deepseek 的地址已改为 https://relay.test/v1，原地址的接口形式（anthropic）不再使用") !=
                      std::string::npos,
                  item.noted)
            << item.what << ": " << message;
    }
}

}  // namespace
