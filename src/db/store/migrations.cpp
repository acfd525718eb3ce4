// The versions of the schema, one table row per version, and the rule that applies them.
#include "db/store/migrations.h"

#include "db/store/connection.h"
#include "db/store/database.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::db {

namespace {

// The two provider rows that versions 11 and 14 bring. Their addresses are values of the build,
// the same as those of the seed rows.
constexpr std::string_view insert_olvu_provider =
    "INSERT OR IGNORE INTO providers (id, name, base_url, icon, category, sort_order, api_key_signup_url) "
    "VALUES ('olvu-api', 'olVu API (统一中转)', 'https://api.olvu.net/v1', '🔑', 'relay', 0, 'https://olvu.net')";
// Columns not named here take their defaults, so the provider starts enabled and without a key.
// The statement names api_key_signup_url, so it can only run after version 6 has added that
// column. This id is not in the seed table: a row deleted after version 14 was recorded is not put
// back at the next start, whereas a deleted seed row is. Version 23 writes the same id into the
// embedding_provider setting, so the two must stay equal.
constexpr std::string_view insert_volcengine_provider =
    "INSERT OR IGNORE INTO providers (id, name, base_url, icon, category, sort_order, api_key_signup_url) "
    "VALUES ('volcengine', '火山引擎', 'https://ark.cn-beijing.volces.com/api/v3', '🔥', 'domestic', 1, "
    "'https://console.volcengine.com/ark')";

// Never destroyed: a database may be opened on a thread that runs while the exit ends the statics.
const std::vector<SchemaVersion>& versions = *new const std::vector<SchemaVersion>{
    {1,
     {"CREATE TABLE IF NOT EXISTS providers (id TEXT PRIMARY KEY, name TEXT NOT NULL, base_url TEXT NOT NULL, "
      "api_key TEXT, icon TEXT DEFAULT '', category TEXT DEFAULT 'domestic', enabled INTEGER DEFAULT 1, "
      "sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now')), "
      "updated_at TEXT DEFAULT (datetime('now')))",
      "CREATE TABLE IF NOT EXISTS cli_tools (id TEXT PRIMARY KEY, name TEXT NOT NULL, config_type TEXT NOT NULL, "
      "config_path TEXT NOT NULL, active_provider_id TEXT, enabled INTEGER DEFAULT 1, description TEXT DEFAULT '', "
      "FOREIGN KEY (active_provider_id) REFERENCES providers(id))",
      "CREATE TABLE IF NOT EXISTS tool_provider_configs (tool_id TEXT NOT NULL, provider_id TEXT NOT NULL, "
      "model_mapping TEXT DEFAULT '{}', active INTEGER DEFAULT 0, PRIMARY KEY (tool_id, provider_id), "
      "FOREIGN KEY (tool_id) REFERENCES cli_tools(id), FOREIGN KEY (provider_id) REFERENCES providers(id))",
      "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT, "
      "updated_at TEXT DEFAULT (datetime('now')))",
      "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
      "updated_at TEXT DEFAULT (datetime('now')))",
      "CREATE INDEX IF NOT EXISTS idx_providers_category ON providers(category)",
      "CREATE INDEX IF NOT EXISTS idx_providers_enabled ON providers(enabled)",
      "CREATE INDEX IF NOT EXISTS idx_tpc_active ON tool_provider_configs(active)"}},
    {2,
     {"CREATE TABLE IF NOT EXISTS detection_cache (tool_id TEXT PRIMARY KEY, installed INTEGER DEFAULT 0, "
      "detected_at TEXT DEFAULT (datetime('now')))"}},
    {3,
     {"CREATE TABLE IF NOT EXISTS mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "transport TEXT NOT NULL DEFAULT 'stdio', command TEXT, args TEXT, url TEXT, env TEXT, headers TEXT, "
      "enabled INTEGER DEFAULT 1, created_at TEXT DEFAULT (datetime('now')), "
      "updated_at TEXT DEFAULT (datetime('now')))",
      "CREATE TABLE IF NOT EXISTS mcp_server_tools (mcp_server_id TEXT NOT NULL, tool_id TEXT NOT NULL, "
      "enabled INTEGER DEFAULT 1, PRIMARY KEY (mcp_server_id, tool_id), "
      "FOREIGN KEY (mcp_server_id) REFERENCES mcp_servers(id) ON DELETE CASCADE, "
      "FOREIGN KEY (tool_id) REFERENCES cli_tools(id))",
      "CREATE INDEX IF NOT EXISTS idx_mcp_servers_enabled ON mcp_servers(enabled)"}},
    {4,
     {"CREATE TABLE IF NOT EXISTS config_templates (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "description TEXT DEFAULT '', tool_provider_map TEXT NOT NULL DEFAULT '{}', "
      "created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')))"}},
    {5,
     {"CREATE TABLE IF NOT EXISTS usage_alerts (tool_id TEXT PRIMARY KEY, threshold_percent INTEGER DEFAULT 80, "
      "monthly_limit_tokens INTEGER DEFAULT 0, enabled INTEGER DEFAULT 1, "
      "created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')))"}},
    {6, {"ALTER TABLE providers ADD COLUMN api_key_signup_url TEXT DEFAULT NULL"}},
    {7,
     {"ALTER TABLE mcp_servers ADD COLUMN pid INTEGER DEFAULT NULL",
      "ALTER TABLE mcp_servers ADD COLUMN running INTEGER DEFAULT 0"}},
    {8,
     {"CREATE TABLE IF NOT EXISTS chat_sessions (id TEXT PRIMARY KEY, tool_id TEXT NOT NULL, "
      "title TEXT NOT NULL DEFAULT '新对话', created_at INTEGER DEFAULT (strftime('%s','now')), "
      "updated_at INTEGER DEFAULT (strftime('%s','now')))",
      "CREATE TABLE IF NOT EXISTS chat_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, "
      "role TEXT NOT NULL, content TEXT NOT NULL, timestamp INTEGER DEFAULT (strftime('%s','now')), "
      "FOREIGN KEY (session_id) REFERENCES chat_sessions(id) ON DELETE CASCADE)",
      "CREATE INDEX IF NOT EXISTS idx_chat_sessions_tool ON chat_sessions(tool_id)",
      "CREATE INDEX IF NOT EXISTS idx_chat_messages_session ON chat_messages(session_id)"}},
    {11, {insert_olvu_provider}},
    {13,
     {"CREATE TABLE IF NOT EXISTS token_usage_log (id INTEGER PRIMARY KEY AUTOINCREMENT, tool_id TEXT NOT NULL, "
      "session_id TEXT, model TEXT, input_tokens INTEGER DEFAULT 0, output_tokens INTEGER DEFAULT 0, "
      "total_tokens INTEGER DEFAULT 0, created_at INTEGER DEFAULT (strftime('%s','now')))",
      "CREATE INDEX IF NOT EXISTS idx_token_usage_tool ON token_usage_log(tool_id)",
      "CREATE INDEX IF NOT EXISTS idx_token_usage_created ON token_usage_log(created_at)"}},
    {14, {insert_volcengine_provider}},
    {15,
     {"ALTER TABLE providers ADD COLUMN input_price REAL DEFAULT NULL",
      "ALTER TABLE providers ADD COLUMN output_price REAL DEFAULT NULL"}},
    {16,
     {"CREATE TABLE IF NOT EXISTS skill_invoke_log (id INTEGER PRIMARY KEY AUTOINCREMENT, tool_id TEXT NOT NULL, "
      "skill_slug TEXT NOT NULL, skill_name TEXT NOT NULL DEFAULT '', created_at TEXT DEFAULT (datetime('now')))",
      "CREATE INDEX IF NOT EXISTS idx_skill_invoke_created ON skill_invoke_log(created_at)"}},
    {17, {"ALTER TABLE chat_sessions ADD COLUMN preview TEXT DEFAULT ''"}},
    // The chat-session backfills run here, at every start.
    {18,
     {"CREATE TABLE IF NOT EXISTS cron_jobs (id TEXT PRIMARY KEY, tool_id TEXT NOT NULL, name TEXT NOT NULL, "
      "cron_expr TEXT NOT NULL, message TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, "
      "created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), last_run INTEGER, next_run INTEGER)",
      "CREATE INDEX IF NOT EXISTS idx_cron_jobs_tool ON cron_jobs(tool_id)"}},
    {19,
     {"CREATE TABLE IF NOT EXISTS multiagent_sessions (id TEXT PRIMARY KEY, task TEXT NOT NULL, "
      "main_tool_id TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), "
      "updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))",
      "CREATE TABLE IF NOT EXISTS multiagent_results (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
      "tool_id TEXT NOT NULL DEFAULT '', agent_name TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '', "
      "error TEXT, is_summary INTEGER NOT NULL DEFAULT 0, "
      "created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))",
      "CREATE INDEX IF NOT EXISTS idx_ma_results_session ON multiagent_results(session_id)"}},
    {20,
     {"ALTER TABLE chat_sessions ADD COLUMN user_id BIGINT", "ALTER TABLE chat_messages ADD COLUMN user_id BIGINT"}},
    {21,
     {"CREATE TABLE IF NOT EXISTS memory_embeddings (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "source_type TEXT NOT NULL, source_id TEXT, content TEXT NOT NULL, embedding BLOB NOT NULL, model TEXT, "
      "created_at TEXT DEFAULT (datetime('now')))",
      "CREATE INDEX IF NOT EXISTS idx_mem_src ON memory_embeddings(source_type)"}},
    {22,
     {"CREATE TABLE IF NOT EXISTS chat_tool_activity (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "session_id TEXT NOT NULL, round INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '', "
      "arguments TEXT DEFAULT '', result_preview TEXT DEFAULT '', "
      "created_at INTEGER DEFAULT (strftime('%s','now')))",
      "CREATE INDEX IF NOT EXISTS idx_tool_activity_session ON chat_tool_activity(session_id)"}},
    // The former embedding defaults become the current ones, once.
    {23,
     {"UPDATE settings SET value = 'volcengine' WHERE key = 'embedding_provider' AND value = 'olvu-api'",
      "UPDATE settings SET value = 'doubao-embedding-vision-251215' WHERE key = 'embedding_model' "
      "AND value = 'text-embedding-3-small'"}},
    // A stamp that every change of memory_embeddings renews with a random value: the vector file
    // beside the database names the stamp it holds, and a file naming another one is rebuilt.
    {24,
     {"CREATE TABLE IF NOT EXISTS memory_embeddings_stamp (id INTEGER PRIMARY KEY CHECK (id = 1), "
      "stamp INTEGER NOT NULL)",
      "INSERT OR IGNORE INTO memory_embeddings_stamp (id, stamp) VALUES (1, random())",
      "CREATE TRIGGER IF NOT EXISTS memory_embeddings_inserted AFTER INSERT ON memory_embeddings "
      "BEGIN UPDATE memory_embeddings_stamp SET stamp = random() WHERE id = 1; END",
      "CREATE TRIGGER IF NOT EXISTS memory_embeddings_updated AFTER UPDATE ON memory_embeddings "
      "BEGIN UPDATE memory_embeddings_stamp SET stamp = random() WHERE id = 1; END",
      "CREATE TRIGGER IF NOT EXISTS memory_embeddings_deleted AFTER DELETE ON memory_embeddings "
      "BEGIN UPDATE memory_embeddings_stamp SET stamp = random() WHERE id = 1; END"}},
    // The wire forms each provider serves and their base addresses (a JSON object); NULL is the
    // OpenAI chat form at base_url. The seed fills in the vendors' own.
    {25, {"ALTER TABLE providers ADD COLUMN api_forms TEXT DEFAULT NULL"}},
};

// The first user message of each session gives the title of a session still called "新对话" (30
// characters, "…" when longer) and the preview of every session (60 characters).
constexpr std::string_view title_backfill =
    "UPDATE chat_sessions SET title = (SELECT CASE WHEN length(m.content) > 30 "
    "THEN substr(m.content, 1, 30) || '…' ELSE m.content END FROM chat_messages m "
    "WHERE m.session_id = chat_sessions.id AND m.role = 'user' ORDER BY m.id LIMIT 1) "
    "WHERE title = '新对话' AND EXISTS (SELECT 1 FROM chat_messages m "
    "WHERE m.session_id = chat_sessions.id AND m.role = 'user')";
// There is no WHERE on the outer UPDATE, so every session is rewritten on each run and a preview
// set by other means does not last past the next start. "First" means the lowest message id, not
// the earliest timestamp. substr counts characters, not bytes: a message of 75 characters leaves
// its first 60, with no "…" added. A session without a user message makes the subquery NULL, which
// COALESCE turns into an empty text.
constexpr std::string_view preview_backfill =
    "UPDATE chat_sessions SET preview = COALESCE((SELECT substr(m.content, 1, 60) FROM chat_messages m "
    "WHERE m.session_id = chat_sessions.id AND m.role = 'user' ORDER BY m.id LIMIT 1), '')";

// A failed check (no schema_version table before version 1 made it) counts as not applied.
bool is_recorded(Connection& connection, int version)
{
    // An aggregate without GROUP BY gives one row even when nothing matches, so the answer is read
    // from the value, 0 or 1, and not from whether a row came.
    auto statement = connection.prepare("SELECT COUNT(*) > 0 FROM schema_version WHERE version = ?1");
    // SQLite looks up table names while preparing, so on a new file the missing schema_version
    // table shows here and not at the step. Answering false lets version 1 go on and create it.
    if (!statement)
        return false;
    // The result of the bind is not looked at here: the statement keeps the first failed bind and
    // the step reports it.
    statement->bind(1, version);
    // The outer test is for an SQLite error, the inner one for a statement that ended without a
    // row; both count as not applied.
    const auto row = statement->step();
    if (!row || !*row)
        return false;
    // The comparison in the SELECT yields an INTEGER, which is the storage class this read insists
    // on.
    const auto recorded = statement->integer(0);
    return recorded && *recorded != 0;
}

}  // namespace

// The span points into the vector that is never destroyed, so callers may keep it. Versions are
// applied in list order and nothing sorts them, so a new one goes at the end with a higher number.
// Changing the statements of a version has no effect on files that already recorded it; such a
// change needs a version of its own.
std::span<const SchemaVersion> schema_versions()
{
    return versions;
}

// The whole step is check, run, record, under one hold of the lock. A version already recorded is
// a success that changes nothing, which is why open_path can offer the full list at every start.
Result<> apply_migration(const Database& database, int version, std::span<const std::string_view> statements)
{
    // The return type is spelled out because the lambda returns both an empty {} and errors, and
    // with_connection takes its own return type from it.
    return database.with_connection([&](Connection& connection) -> Result<> {
        // The check stands before the transaction, so a file that is up to date costs one small
        // SELECT per version and no write.
        if (is_recorded(connection, version))
            return {};
        // SQLite rolls back CREATE and ALTER like any other change, and some versions depend on
        // that. Version 7 adds the columns pid and then running: if the second statement fails,
        // pid has to vanish too, because ADD COLUMN knows no IF NOT EXISTS and the next attempt
        // would stop at a duplicate column.
        return connection.transaction([&]() -> Result<> {
            // Order matters within a version: tables come before the indexes on them, and version
            // 24 creates its stamp table and row before the triggers that update it. Each entry is
            // handed over whole, since a trigger body has a semicolon of its own inside BEGIN …
            // END.
            for (const auto statement : statements) {
                // SQLite's message does not say which version was running, so the number is put in
                // front, as in "Migration v15 error: …", and the detail is passed on unchanged.
                // Returning the error from this lambda is what makes the transaction roll back.
                if (auto done = connection.execute(statement); !done)
                    return fail(fmt::format("Migration v{} error: {}", version, done.error().text), done.error().detail);
            }
            // This can be prepared only after the loop: for version 1 the loop itself creates
            // schema_version. The version column is the primary key, so if is_recorded wrongly
            // answered false after a read error, this insert fails for the existing number and the
            // repeated statements are rolled back with it.
            auto record = TRY(connection.prepare("INSERT INTO schema_version (version) VALUES (?1)"));
            // updated_at is left to its default, the current UTC time.
            record.bind(1, version);
            // The outcome of the insert is the outcome of the transaction, so a version is
            // committed only together with its record. The statement goes back to the cache as
            // this lambda ends, before the COMMIT.
            return record.run();
        });
    });
}

// Nothing records this run, so it must be harmless to repeat. A title that was replaced normally
// no longer equals "新对话" and is left alone afterwards; a preview is computed again from the same
// message. It needs the preview column of version 17, which fixes its place in open_path. For a
// title, a first message of 30 characters is used whole, and one of 31 becomes its first 30 plus
// "…".
Result<> backfill_chat_sessions(const Database& database)
{
    // One hold of the lock covers both updates, but there is no transaction around them: each
    // commits by itself.
    return database.with_connection([](Connection& connection) -> Result<> {
        // Neither update reads what the other writes, so the second is still worth running when
        // the first failed.
        for (const auto statement : {title_backfill, preview_backfill}) {
            // Titles and previews can be derived again from the messages at the next start, so a
            // failure is only logged and the loop goes on.
            if (auto done = connection.execute(statement); !done)
                spdlog::info("[Database::open_path] chat session backfill skipped: {}", done.error().text);
        }
        // Success whatever the two updates did, so an SQL error here cannot keep the database from
        // opening; what still can is an error from with_connection itself.
        return {};
    });
}

}  // namespace orvane::db
