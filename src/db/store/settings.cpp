#include "db/store/settings.h"

#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/tools/api_key_scramble.h"
#include "db/tools/providers.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace orvane::db {

Result<std::optional<std::string>> read_setting(Connection& connection, std::string_view key)
{
    // Several settings are read on every tool call and chat round: the memo spares those queries.
    return connection.remembered<std::optional<std::string>>(
        fmt::format("setting:{}", key), [&]() -> Result<std::optional<std::string>> {
            auto statement = TRY(connection.prepare("SELECT value FROM settings WHERE key = ?1"));
            statement.bind(1, key);
            if (!TRY(statement.step()))
                return std::optional<std::string>();
            return TRY(statement.text(0));
        });
}

Result<std::optional<std::string>> read_setting(const Database& database, std::string_view key)
{
    return database.with_connection([&](Connection& connection) { return read_setting(connection, key); });
}

bool is_secret_setting(std::string_view key)
{
    return key == skills_upload_password_setting;
}

Result<std::optional<std::string>> read_secret_setting(const Database& database, std::string_view key)
{
    return database.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
        const auto stored = TRY(read_setting(connection, key));
        if (!stored)
            return stored;
        return usable_api_key(decrypt_api_key(*stored, scramble_keys(connection)));
    });
}

namespace {

Result<> write_setting_row(Connection& connection, std::string_view key, std::string_view value)
{
    auto statement = TRY(connection.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))"));
    statement.bind(1, key).bind(2, value);
    return statement.run();
}

// Every stored key (provider keys, secret settings) that `select` picks and that reads back with
// `from` is stored again scrambled with `to`. A key that does not read back (another install's)
// stays as it is.
template <class Select>
Result<> scramble_stored_keys_again(Connection& connection, const ScrambleKeys& from, const ScrambleKeys& to, Select select)
{
    std::vector<std::pair<std::string, std::string>> rescrambled;
    auto rows = TRY(connection.prepare("SELECT id, api_key FROM providers WHERE api_key LIKE 'enc:%'"));
    while (TRY(rows.step())) {
        const std::string stored = TRY(rows.text(1));
        if (!select(stored))
            continue;
        const std::string plain = decrypt_api_key(stored, from);
        if (plain != stored)
            rescrambled.emplace_back(TRY(rows.text(0)), encrypt_api_key(plain, to));
    }
    for (const auto& [id, stored] : rescrambled) {
        auto update = TRY(connection.prepare("UPDATE providers SET api_key = ?1 WHERE id = ?2"));
        TRY(update.bind(1, stored).bind(2, id).run());
    }
    for (const char* key : {skills_upload_password_setting}) {
        const auto stored = TRY(read_setting(connection, key));
        if (!stored || !stored->starts_with(scrambled_prefix) || !select(*stored))
            continue;
        const std::string plain = decrypt_api_key(*stored, from);
        if (plain != *stored)
            TRY(write_setting_row(connection, key, encrypt_api_key(plain, to)));
    }
    return {};
}

// Every stored key that reads back under the old label is stored again under the new one, in the
// transaction that changes the label, so no key becomes unreadable.
Result<> change_scramble_label(Connection& connection, std::string_view value)
{
    const ScrambleKeys old_keys = scramble_keys(connection);
    ScrambleKeys new_keys = old_keys;
    new_keys.label = value.empty() ? std::string(default_scramble_label) : std::string(value);
    if (new_keys.label != old_keys.label)
        TRY(scramble_stored_keys_again(connection, old_keys, new_keys, [](std::string_view) { return true; }));
    return write_setting_row(connection, scramble_label_setting, value);
}

}  // namespace

Result<> write_setting(const Database& database, std::string_view key, std::string_view value)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        if (key == scramble_label_setting)
            return connection.transaction([&] { return change_scramble_label(connection, value); });
        if (is_secret_setting(key))
            return write_setting_row(connection, key, encrypt_api_key(value, scramble_keys(connection)));
        return write_setting_row(connection, key, value);
    });
}

Result<EmbeddingConfig> load_embedding_config(const Database& database)
{
    const auto setting_or = [&](const char* key, const char* fallback) {
        auto value = read_setting(database, key);
        return value && *value ? **value : std::string(fallback);
    };
    const std::string provider_id = setting_or(embedding_provider_setting, default_embedding_provider);
    std::string model = setting_or(embedding_model_setting, default_embedding_model);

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

ScrambleKeys scramble_keys(Connection& connection)
{
    auto label = read_setting(connection, scramble_label_setting);
    return {label && *label && !(*label)->empty() ? **label : std::string(default_scramble_label), install_secret()};
}

Result<> scramble_keys_stored_without_secret_again(Connection& connection)
{
    const ScrambleKeys keys = scramble_keys(connection);
    if (!keys.secret)
        return {};
    return connection.transaction([&] {
        return scramble_stored_keys_again(connection, keys, keys,
                                          [&](std::string_view stored) { return scrambled_without_secret(stored, keys); });
    });
}

}  // namespace orvane::db
