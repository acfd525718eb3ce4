/*
 * Reads and writes provider rows and the model mappings of their tool pairs. Reads unscramble the
 * key and turn the stored forms text into a map; writes do the reverse. Writes that touch an
 * address, a key or a row's existence first finish their database work inside with_connection and
 * only then announce the change, so followers meet the new state with the lock free. A failed
 * write returns before the announcement. Price and model writes announce nothing.
 */
#include "db/tools/providers.h"
#include "db/tools/tool_api_config.h"

#include "core/json.h"
#include "core/text/joined_text.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/store/debug_log.h"
#include "db/store/settings.h"
#include "db/tools/api_key_scramble.h"
#include "db/tools/model_mapping.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <limits>

namespace orvane::db {

namespace {

// read_provider takes these columns by position, 0 to 13, so a column added or moved here has to
// be matched there. The trailing space separates the list from the joined clause.
constexpr char select_provider_columns[] =
    "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order, created_at, "
    "updated_at, input_price, output_price, api_forms FROM providers ";

// Provider selections are whole constant texts, so each is one entry of the statement cache.
constexpr auto select_provider_by_id = join_texts(select_provider_columns, "WHERE id = ?1");
// Ties have no second sort column, so rows with equal sort_order, such as freshly inserted ones
// that all hold 0, come in whatever order SQLite yields.
constexpr auto select_providers_in_order = join_texts(select_provider_columns, "ORDER BY sort_order");

// Turns the current row into a record. Any column that fails to read fails the whole record,
// except that a key or forms text that cannot be interpreted falls back instead of failing.
Result<Provider> read_provider(const Statement& row, const ScrambleKeys& keys)
{
    Provider provider;
    provider.id = TRY(row.text(0));
    provider.name = TRY(row.text(1));
    provider.base_url = TRY(row.text(2));
    if (auto stored = TRY(row.optional_text(3)))
        provider.api_key = read_stored_key(*stored, keys);  // none for a value that does not read back
    provider.api_key_signup_url = TRY(row.optional_text(4));
    provider.icon = TRY(row.text(5));
    provider.category = TRY(row.text(6));
    provider.enabled = TRY(row.flag(7));
    const std::int64_t sort_order = TRY(row.integer(8));
    if (sort_order < std::numeric_limits<std::int32_t>::min() || sort_order > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("column 8 (sort_order) holds {}, out of range for a 32-bit integer", sort_order));
    provider.sort_order = static_cast<std::int32_t>(sort_order);
    provider.created_at = TRY(row.text(9));
    provider.updated_at = TRY(row.text(10));
    provider.input_price = TRY(row.optional_real(11));
    provider.output_price = TRY(row.optional_real(12));
    // Needs base_url, read above, because a row without usable forms gets the chat form at that
    // address.
    provider.api_forms = api_forms_from_text(TRY(row.optional_text(13)), provider.base_url);
    return provider;
}

constexpr std::string_view api_form_names[] = {"openai-chat", "openai-responses", "anthropic", "gemini"};

// Runs before the database is touched, so one unknown form name refuses the whole write.
Result<> check_api_forms(const ApiForms& api_forms)
{
    for (const auto& [form, base_url] : api_forms)
        if (!is_api_form(form))
            return fail(fmt::format("未知的接口形式: {}", form));
    return {};
}

std::string outcome_text(const Result<std::int64_t>& outcome)
{
    return outcome ? fmt::format("ok, {} rows", *outcome) : fmt::format("error: {}", outcome.error().text);
}

}  // namespace

bool is_api_form(std::string_view form)
{
    return std::ranges::find(api_form_names, form) != std::end(api_form_names);
}

// Members are judged one by one: an unknown form name or a non-text address is dropped and the
// rest kept. NULL, broken JSON, a non-object and an object with nothing usable all end with an
// empty map and so take the same fallback.
ApiForms api_forms_from_text(const std::optional<std::string>& text, std::string_view base_url)
{
    ApiForms forms;
    if (text) {
        if (const auto stored = parse_json(*text); stored && stored->is_object()) {
            for (const auto& [form, address] : stored->items())
                if (is_api_form(form) && address.is_string())
                    forms[form] = address.get<std::string>();
        }
    }
    if (forms.empty())
        forms["openai-chat"] = std::string(base_url);
    return forms;
}

// Empty forms become NULL rather than "{}"; api_forms_from_text reads that NULL back as the chat
// form at base_url.
std::optional<std::string> api_forms_text(const ApiForms& api_forms)
{
    if (api_forms.empty())
        return std::nullopt;
    json object = json::object();
    for (const auto& [form, base_url] : api_forms)
        object[form] = base_url;
    return dump_json(object);
}

namespace {

// "scheme://authority" of an address in lower case; the whole text when it has no "://".
std::string address_origin(std::string_view address)
{
    const auto scheme_end = address.find("://");
    const auto end = scheme_end == std::string_view::npos ? address.size() : address.find_first_of("/?#", scheme_end + 3);
    std::string origin(address.substr(0, end));
    // The unsigned char parameter matters: passing a negative char to tolower is undefined.
    std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

}  // namespace

ApiForms forms_after_move(const ApiForms& forms, std::string_view old_base_url, std::string_view new_base_url)
{
    ApiForms kept;
    const std::string origin = address_origin(new_base_url);
    for (const auto& [form, base_url] : forms) {
        if (base_url == old_base_url)
            kept[form] = std::string(new_base_url);
        else if (address_origin(base_url) == origin)
            kept[form] = base_url;
    }
    return kept;
}

// The api_key member carries the key as read_provider unscrambled it, not the stored form.
void to_json(ordered_json& out, const Provider& provider)
{
    const auto optional = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
    out = ordered_json::object();
    out["id"] = provider.id;
    out["name"] = provider.name;
    out["base_url"] = provider.base_url;
    out["api_key"] = optional(provider.api_key);
    out["api_key_signup_url"] = optional(provider.api_key_signup_url);
    out["icon"] = provider.icon;
    out["category"] = provider.category;
    out["enabled"] = provider.enabled;
    out["sort_order"] = provider.sort_order;
    out["created_at"] = provider.created_at;
    out["updated_at"] = provider.updated_at;
    out["input_price"] = optional(provider.input_price);
    out["output_price"] = optional(provider.output_price);
    // Set before the loop so that a record without forms still gives an empty object.
    out["api_forms"] = ordered_json::object();
    for (const auto& [form, base_url] : provider.api_forms)
        out["api_forms"][form] = base_url;
}

// Replacing a row also drops its stored key, which is why the announcement flags both address and
// key.
Result<ProviderChangeNotes> insert_provider(const Database& database, std::string_view id, std::string_view name,
                         std::string_view base_url, std::string_view icon, std::string_view category,
                         const ApiForms& api_forms)
{
    TRY(check_api_forms(api_forms));
    const auto forms = api_forms_text(api_forms);
    TRY(database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare("INSERT OR REPLACE INTO providers (id, name, base_url, icon, category, "
                                                "api_forms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        statement.bind(1, id).bind(2, name).bind(3, base_url).bind(4, icon).bind(5, category);
        if (forms)
            statement.bind(6, *forms);
        else
            statement.bind(6, nullptr);
        return statement.run();
    }));
    return announce_provider_change(database, {std::string(id), true, true, false});
}

Result<ProviderChangeNotes> update_provider_address(const Database& database, std::string_view id, std::string_view name,
                                                    std::string_view base_url, const ApiForms& api_forms,
                                                    std::optional<std::string_view> api_key)
{
    TRY(check_api_forms(api_forms));
    const auto forms = api_forms_text(api_forms);
    TRY(database.with_connection([&](Connection& connection) -> Result<> {
        // The key, the address and the tools' pending marks belong to one transaction, so no tool
        // is marked for an address that was not stored.
        return connection.transaction([&]() -> Result<> {
            const std::optional<std::string> sealed =
                api_key ? std::optional(TRY(seal_for_storing(connection, *api_key))) : std::nullopt;
            // coalesce keeps the stored key when ?5 is NULL, which is bound only when no key was
            // given. An empty key is still a given one: it is text, not NULL, and overwrites.
            auto statement = TRY(connection.prepare("UPDATE providers SET name = ?2, base_url = ?3, api_forms = ?4, "
                                                    "api_key = coalesce(?5, api_key), updated_at = datetime('now') WHERE id = ?1"));
            statement.bind(1, id).bind(2, name).bind(3, base_url);
            if (forms)
                statement.bind(4, *forms);
            else
                statement.bind(4, nullptr);
            if (sealed)
                statement.bind(5, *sealed);
            else
                statement.bind(5, nullptr);
            TRY(statement.run());
            // Read before another statement can alter the count. SQLite counts matched rows even
            // when their values stay the same, so 0 means that no row has this id.
            if (connection.changes() == 0)
                return fail(fmt::format("Provider '{}' 不存在", id));
            // The tools on this provider hold the old address until they are switched again.
            return mark_tools_pending(connection, id);
        });
    }));
    return announce_provider_change(database, {std::string(id), true, api_key.has_value(), false});
}

// No row is a success holding an empty optional; only a failed query or an unreadable column is an
// error.
Result<std::optional<Provider>> load_provider(Connection& connection, std::string_view id)
{
    const ScrambleKeys keys = scramble_keys(connection);
    auto statement = TRY(connection.prepare(select_provider_by_id));
    statement.bind(1, id);
    if (!TRY(statement.step()))
        return std::optional<Provider>();
    return TRY(read_provider(statement, keys));
}

Result<std::optional<Provider>> load_provider(const Database& database, std::string_view id)
{
    return database.with_connection([&](Connection& connection) { return load_provider(connection, id); });
}

Result<std::vector<Provider>> list_providers(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<Provider>> {
        // Fetched once and used for every row of the list.
        const ScrambleKeys keys = scramble_keys(connection);
        auto statement = TRY(connection.prepare(select_providers_in_order));
        std::vector<Provider> providers;
        while (TRY(statement.step()))
            providers.push_back(TRY(read_provider(statement, keys)));
        return providers;
    });
}

// Refuses while a tool is still switched to the provider, and announces only when a provider row
// was really deleted.
Result<ProviderChangeNotes> remove_provider(const Database& database, std::string_view id)
{
    const bool removed = TRY(database.with_connection([&](Connection& connection) -> Result<bool> {
        // Carries the outcome out of the transaction, whose callable can answer only success or
        // failure.
        bool removed = false;
        TRY(connection.transaction([&]() -> Result<> {
            // The tools still switched to it would hold a dangling reference: say which they are
            // rather than pass on the database's refusal.
            auto users = TRY(connection.prepare("SELECT name FROM cli_tools WHERE active_provider_id = ?1 ORDER BY id"));
            users.bind(1, id);
            std::vector<std::string> names;
            while (TRY(users.step()))
                names.push_back(TRY(users.text(0)));
            if (!names.empty())
                return fail(fmt::format("{} 正在使用该 Provider，请先为其切换到其他 Provider 再删除",
                                        fmt::join(names, "、")));
            // The pair rows go before the provider they name, so none is left pointing at a
            // deleted row.
            auto configs = TRY(connection.prepare("DELETE FROM tool_provider_configs WHERE provider_id = ?1"));
            TRY(configs.bind(1, id).run());
            auto provider = TRY(connection.prepare("DELETE FROM providers WHERE id = ?1"));
            TRY(provider.bind(1, id).run());
            // The count belongs to the latest delete, the one on providers; pair rows removed
            // above do not make an unknown id look removed.
            removed = connection.changes() > 0;
            return {};
        }));
        return removed;
    }));
    if (!removed)
        return ProviderChangeNotes();
    // Address and key are flagged along with the removal, so a follower that watches only one of
    // them still hears of it.
    return announce_provider_change(database, {std::string(id), true, true, true});
}

// The key is sealed before the update is prepared, so a sealing failure leaves the row untouched.
// Only the key flag is announced, since the address stays.
Result<ProviderChangeNotes> store_provider_api_key(const Database& database, std::string_view provider_id, std::string_view api_key)
{
    const bool stored = TRY(database.with_connection([&](Connection& connection) -> Result<bool> {
        const std::string sealed = TRY(seal_for_storing(connection, api_key));
        auto statement =
            TRY(connection.prepare("UPDATE providers SET api_key = ?1, updated_at = datetime('now') WHERE id = ?2"));
        TRY(statement.bind(1, sealed).bind(2, provider_id).run());
        return connection.changes() > 0;
    }));
    if (!stored)
        return ProviderChangeNotes();
    return announce_provider_change(database, {std::string(provider_id), false, true, false});
}

Result<> store_provider_pricing(const Database& database, std::string_view provider_id,
                                std::optional<double> input_price, std::optional<double> output_price)
{
    // Both columns are always written, so a caller changing one price has to pass the other as
    // well or it becomes NULL.
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare(
            "UPDATE providers SET input_price = ?1, output_price = ?2, updated_at = datetime('now') WHERE id = ?3"));
        return statement.bind(1, input_price).bind(2, output_price).bind(3, provider_id).run();
    });
}

Result<> set_provider_model(const Database& database, std::string_view provider_id, std::string_view model_name)
{
    write_debug_log(fmt::format("[set_provider_model] provider_id={}, model_name={}", provider_id, model_name));
    return database.with_connection([&](Connection& connection) -> Result<> {
        const std::string mapping = model_mapping_text(model_name);
        write_debug_log(fmt::format("[set_provider_model] model_mapping={}", mapping));

        // Both statements below number their parameters alike, ?1 the provider and ?2 the mapping,
        // so one helper can bind and count for them.
        const auto run_counted = [&](std::string_view sql) -> Result<std::int64_t> {
            auto statement = TRY(connection.prepare(sql));
            TRY(statement.bind(1, provider_id).bind(2, mapping).run());
            return connection.changes();
        };
        // Kept as a result instead of going through TRY, so that a failure reaches the debug log
        // before it is returned.
        const auto updated =
            run_counted("UPDATE tool_provider_configs SET model_mapping = ?2 WHERE provider_id = ?1");
        write_debug_log(fmt::format("[set_provider_model] result={}", outcome_text(updated)));
        if (!updated)
            return fail(updated.error());
        // No updated row means that the provider has no pair yet. The insert then selects from
        // cli_tools: with three tools it adds three rows with active 0, and the next call updates
        // those three. Its own failure goes to the log and the function still succeeds.
        if (*updated == 0) {
            const auto inserted = run_counted(
                "INSERT OR IGNORE INTO tool_provider_configs (tool_id, provider_id, model_mapping, active) "
                "SELECT id, ?1, ?2, 0 FROM cli_tools");
            write_debug_log(fmt::format("[set_provider_model] insert_result={}", outcome_text(inserted)));
        }
        return {};
    });
}

std::optional<std::string> provider_default_model(const Database& database, std::string_view provider_id)
{
    auto mapping = database.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
        // Without an ORDER BY the row is SQLite's choice. After set_provider_model the provider's
        // rows share one mapping, so any of them gives the same answer.
        auto statement =
            TRY(connection.prepare("SELECT model_mapping FROM tool_provider_configs WHERE provider_id = ?1 LIMIT 1"));
        statement.bind(1, provider_id);
        if (!TRY(statement.step()))
            return std::optional<std::string>();
        return TRY(statement.optional_text(0));
    });
    // The outer test catches a failed query, the inner one a missing row or a NULL mapping.
    if (!mapping || !*mapping)
        return std::nullopt;
    return mapping_default(**mapping);
}

}  // namespace orvane::db
