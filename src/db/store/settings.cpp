#include "db/store/settings.h"

#include "db/agent/mcp_servers.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/tools/api_key_scramble.h"
#include "db/tools/providers.h"
#include "platform/paths.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

namespace orvane::db {

namespace fs = std::filesystem;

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
        return usable_api_key(read_stored_key(*stored, scramble_keys(connection)));
    });
}

namespace {

fs::path install_secret_path()
{
    return platform::app_data_dir() / install_secret_file_name;
}

Result<> write_setting_row(Connection& connection, std::string_view key, std::string_view value)
{
    auto statement = TRY(connection.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))"));
    statement.bind(1, key).bind(2, value);
    return statement.run();
}

// Every stored key (provider keys, MCP servers' env and headers, secret settings) that reads back
// with `from` and that `keep` does not spare is stored again sealed with `to`; so is one in plain
// (an outside edit, a database of before scrambling). A key that does not read back (another install's) stays as it is.
template <class Keep>
Result<> store_keys_again(Connection& connection, const ScrambleKeys& from, const ScrambleKeys& to, Keep keep)
{
    std::vector<std::pair<std::string, std::string>> again;
    auto rows = TRY(connection.prepare("SELECT id, api_key FROM providers WHERE api_key IS NOT NULL AND api_key != ''"));
    while (TRY(rows.step())) {
        const std::string stored = TRY(rows.text(1));
        if (keep(stored))
            continue;
        if (const auto plain = read_stored_key(stored, from))
            again.emplace_back(TRY(rows.text(0)), encrypt_api_key(*plain, to));
    }
    for (const auto& [id, stored] : again) {
        auto update = TRY(connection.prepare("UPDATE providers SET api_key = ?1 WHERE id = ?2"));
        TRY(update.bind(1, stored).bind(2, id).run());
    }
    // An MCP server's env and headers hold its tokens (GITHUB_TOKEN=…, Authorization): stored as keys are.
    for (const char* column : {"env", "headers"}) {
        std::vector<std::pair<std::string, std::string>> servers;
        auto values = TRY(connection.prepare(
            fmt::format("SELECT id, {0} FROM mcp_servers WHERE {0} IS NOT NULL AND {0} != ''", column)));
        while (TRY(values.step())) {
            const std::string stored = TRY(values.text(1));
            if (keep(stored))
                continue;
            // A plain value without a secret (a preset's empty variables) stays plain; a sealed one
            // is always sealed again, so a change of label leaves none behind.
            const auto plain = read_stored_key(stored, from);
            if (plain && (stored.starts_with(scrambled_prefix) || server_value_holds_secret(*plain)))
                servers.emplace_back(TRY(values.text(0)), encrypt_api_key(*plain, to));
        }
        for (const auto& [id, stored] : servers) {
            auto update = TRY(connection.prepare(fmt::format("UPDATE mcp_servers SET {} = ?1 WHERE id = ?2", column)));
            TRY(update.bind(1, stored).bind(2, id).run());
        }
    }
    for (const char* key : {skills_upload_password_setting}) {
        const auto stored = TRY(read_setting(connection, key));
        if (!stored || stored->empty() || keep(*stored))
            continue;
        if (const auto plain = read_stored_key(*stored, from))
            TRY(write_setting_row(connection, key, encrypt_api_key(*plain, to)));
    }
    return {};
}

// Every stored key that reads back under the old label is stored again under the new one, in the
// transaction that changes the label, so no key becomes unreadable. Refused while values of a lost
// secret are kept: under another label they would not read back even with that secret again.
Result<> change_scramble_label(Connection& connection, std::string_view value)
{
    const ScrambleKeys old_keys = TRY(scramble_keys_for_storing(connection));
    if (old_keys.pad == PadForm::Unknown)
        return fail(fmt::format("无法更改：已存密钥所用的安装密钥文件 {} 丢失或无法读取", install_secret_path().string()),
                    "the recorded secret check does not match this install's secret");
    ScrambleKeys new_keys = old_keys;
    new_keys.label = value.empty() ? std::string(default_scramble_label) : std::string(value);
    if (new_keys.label != old_keys.label)
        TRY(store_keys_again(connection, old_keys, new_keys, [](std::string_view) { return false; }));
    return write_setting_row(connection, scramble_label_setting, value);
}

}  // namespace

Result<> write_setting(const Database& database, std::string_view key, std::string_view value)
{
    // The form of the stored keys is the database's own record: written only with them.
    if (key == scramble_secret_setting)
        return fail("该设置由程序自己维护，不能修改", std::string(key));
    return database.with_connection([&](Connection& connection) -> Result<> {
        if (key == scramble_label_setting)
            return connection.transaction([&] { return change_scramble_label(connection, value); });
        if (is_secret_setting(key))
            return write_setting_row(connection, key, TRY(seal_for_storing(connection, value)));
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

namespace {

std::string scramble_label(Connection& connection)
{
    auto label = read_setting(connection, scramble_label_setting);
    return label && *label && !(*label)->empty() ? **label : std::string(default_scramble_label);
}

}  // namespace

ScrambleKeys scramble_keys(Connection& connection)
{
    ScrambleKeys keys{scramble_label(connection), install_secret(), PadForm::MachineKey};
    const auto recorded = read_setting(connection, scramble_secret_setting);
    if (recorded && !*recorded)
        return keys;
    // A record that cannot be read counts as another secret's: nothing is read with a key it may not be in.
    keys.pad = recorded && keys.secret && secret_check(*keys.secret) == **recorded ? PadForm::InstallKey : PadForm::Unknown;
    return keys;
}

Result<ScrambleKeys> scramble_keys_for_storing(Connection& connection)
{
    ScrambleKeys keys = scramble_keys(connection);
    if (!keys.secret && keys.pad != PadForm::MachineKey)
        return fail(fmt::format("无法保存密钥：已存密钥所用的安装密钥文件 {} 丢失或无法读取", install_secret_path().string()),
                    "the install secret cannot be read");
    if (!keys.secret)
        return fail(fmt::format("无法保存密钥：安装密钥文件 {} 无法创建或读取", install_secret_path().string()),
                    "no install secret");
    return keys;
}

Result<std::string> seal_for_storing(Connection& connection, std::string_view plain)
{
    if (plain.empty() || plain.starts_with(scrambled_prefix))
        return std::string(plain);
    return encrypt_api_key(plain, TRY(scramble_keys_for_storing(connection)));
}

Result<> settle_stored_key_form(Connection& connection)
{
    const ScrambleKeys keys = scramble_keys(connection);
    if (!keys.secret)
        return {};
    if (keys.pad == PadForm::Unknown) {
        spdlog::warn("[Database] stored keys were scrambled with another install secret than {} (the file was "
                     "lost or replaced, or the database comes from another install): they read as absent until "
                     "that file is back or new keys are entered",
                     install_secret_path().string());
        return {};
    }
    const std::string check = secret_check(*keys.secret);
    return connection.transaction([&]() -> Result<> {
        TRY(store_keys_again(connection, keys, keys,
                             [&](std::string_view stored) { return is_sealed_key(stored, keys); }));
        if (keys.pad == PadForm::InstallKey)
            return {};
        return write_setting_row(connection, scramble_secret_setting, check);
    });
}

}  // namespace orvane::db
