// The settings store: one row of the `settings` table per key, written whole by each write. A key
// never written has no row; each reader applies its own default.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::db {

inline constexpr const char* embedding_provider_setting = "embedding_provider";
inline constexpr const char* embedding_model_setting = "embedding_model";
inline constexpr const char* default_embedding_provider = "volcengine";
inline constexpr const char* default_embedding_model = "doubao-embedding-vision-251215";

// Settings that hold a secret (the skills index upload's SSH password): stored scrambled like
// provider keys, so the settings table never holds them in the clear.
inline constexpr const char* skills_upload_password_setting = "skills_upload_password";
bool is_secret_setting(std::string_view key);

// The value of `key`, none when no row has it. A NULL value (only an outside edit makes one) fails
// with the column-type text; other failures with SQLite's text or lock_poisoned_error.
Result<std::optional<std::string>> read_setting(const Database& database, std::string_view key);

// Creates or replaces the row of `key` with `value` and the time of now. Fails with SQLite's text.
// For `api_key_scramble_label` (empty: the built-in label) every stored provider key is scrambled
// again under the new label in the same transaction, so the keys keep reading back; so is every
// secret setting. A secret setting's value is stored scrambled.
Result<> write_setting(const Database& database, std::string_view key, std::string_view value);

// A secret setting in plain; none when no row has it or the stored value does not unscramble (the
// database came from another computer or user).
Result<std::optional<std::string>> read_secret_setting(const Database& database, std::string_view key);

// The same two reads on a connection whose lock the caller already holds.
Result<std::optional<std::string>> read_setting(Connection& connection, std::string_view key);

// Where embedding requests go: the embedding provider's base URL, its key and the model id.
struct EmbeddingConfig {
    std::string base_url;
    std::string api_key;  // in plain; empty when the provider has no usable key
    std::string model;
};

// Reads `embedding_provider` and `embedding_model` (defaults "volcengine" and
// "doubao-embedding-vision-251215" when a row is missing or unreadable) and loads that provider.
// Fails with "读取 embedding provider '{}' 失败: {}" or "embedding provider '{}' 不存在". A stored key
// that does not unscramble is handed on as the empty key, which the embedding request refuses.
Result<EmbeddingConfig> load_embedding_config(const Database& database);

}  // namespace orvane::db

namespace orvane::db {

// What stored keys are read and stored with: the label (the setting `api_key_scramble_label`, or
// the default label when it has no row or cannot be read), this install's secret when it can be
// read, and the key of the older pad form: the machine key without a record, the install key when
// `api_key_scramble_secret_check` names this install's secret, else unknown (a record of another
// secret, or one that cannot be read). For operations that hold the lock.
ScrambleKeys scramble_keys(Connection& connection);

// The same for storing a key: fails when this install has no secret, since a value stored then
// would be sealed with the machine key alone, which anyone with a copy of the database and the
// computer's and user's names can derive: "无法保存密钥：已存密钥所用的安装密钥文件 {path} 丢失或无法读取"
// when a secret is recorded, else "无法保存密钥：安装密钥文件 {path} 无法创建或读取".
Result<ScrambleKeys> scramble_keys_for_storing(Connection& connection);

// `plain` in the form it is stored in: the empty text and a text already starting with "enc:" as
// they are (no secret needed to clear a value), any other sealed with scramble_keys_for_storing's
// keys, whose failure it answers. For operations that hold the lock.
Result<std::string> seal_for_storing(Connection& connection, std::string_view plain);

// Brings the stored keys into the sealed form of this install's secret in one transaction: values
// of the pad form (the machine key's, recorded then, or the install key's) and values sealed with
// the machine key are stored again sealed with the secret. Values recorded as of another secret
// (its file lost and made anew, or a database from another install) are left as they are: they
// read as absent, and back once that secret file is. Nothing happens without a secret. Fails with
// SQLite's text, leaving every value and the record as they were. For the database's opening.
Result<> settle_stored_key_form(Connection& connection);

}  // namespace orvane::db
