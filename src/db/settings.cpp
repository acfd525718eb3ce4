/*
 * Reads and writes the key/value settings table and builds the embedding configuration from it.
 * The read that takes a Connection does the work; the one that takes a Database borrows a
 * connection and calls it. Defaults are applied by the callers of these reads, so a read itself
 * still tells a missing key from a failure.
 */
#include "db/settings.h"

#include "db/api_key_scramble.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/providers.h"

#include <fmt/format.h>

namespace orvane::db {

// There are three outcomes: no row gives an empty optional, a text value is returned even if it is
// "", and a NULL or non-text value is an error from text().
Result<std::optional<std::string>> read_setting(Connection& connection, std::string_view key)
{
    auto statement = TRY(connection.prepare("SELECT value FROM settings WHERE key = ?1"));
    statement.bind(1, key);
    if (!TRY(statement.step()))
        return std::optional<std::string>();
    return TRY(statement.text(0));
}

Result<std::optional<std::string>> read_setting(const Database& database, std::string_view key)
{
    return database.with_connection([&](Connection& connection) { return read_setting(connection, key); });
}

Result<> write_setting(const Database& database, std::string_view key, std::string_view value)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // On a conflict with a unique column, REPLACE deletes the old row and inserts a new one,
        // so a column not listed here would fall back to its default.
        auto statement = TRY(connection.prepare(
            "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))"));
        statement.bind(1, key).bind(2, value);
        return statement.run();
    });
}

Result<EmbeddingConfig> load_embedding_config(const Database& database)
{
    // The fallback covers both a missing key and a failed read. A stored empty string counts as
    // set and is used as it is.
    const auto setting_or = [&](const char* key, const char* fallback) {
        auto value = read_setting(database, key);
        return value && *value ? **value : std::string(fallback);
    };
    const std::string provider_id = setting_or(embedding_provider_setting, default_embedding_provider);
    std::string model = setting_or(embedding_model_setting, default_embedding_model);

    // The outer result tells whether the load worked, the inner optional whether the provider
    // exists, and each gets its own message. An absent usable key is not an error; it becomes "".
    auto provider = load_provider(database, provider_id);
    if (!provider)
        return fail(fmt::format("读取 embedding provider '{}' 失败: {}", provider_id, provider.error().text),
                    provider.error().detail);
    if (!*provider)
        return fail(fmt::format("embedding provider '{}' 不存在", provider_id));
    return EmbeddingConfig{(*provider)->base_url, usable_api_key((*provider)->api_key).value_or(""), std::move(model)};
}

}  // namespace orvane::db

namespace orvane::db {

// Takes a Connection, so code already inside a with_connection callback can use it. The default
// label stands in for a missing setting and for a failed read alike.
std::string api_key_scramble_label(Connection& connection)
{
    auto label = read_setting(connection, scramble_label_setting);
    return label && *label ? **label : std::string(default_scramble_label);
}

}  // namespace orvane::db
