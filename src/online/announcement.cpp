/*
 * Fetches the current announcement over HTTP and turns its JSON into an Announcement record, which
 * to_json can write out again. fetch_announcement gathers the body under a size limit, then looks
 * at the transfer, the status and the size before read_announcement sees the text. That function
 * parses the body, looks for repeated names in a second pass, and copies the members one after
 * another into a record that starts with its defaults. Errors travel as results up to
 * fetch_announcement, which logs them and answers with an empty optional.
 */
#include "online/announcement.h"

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/net/http_status.h"
#include "online/online_endpoints.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <set>

namespace orvane::online {

namespace {

using namespace std::chrono_literals;

constexpr auto announcement_timeout = 5s;
constexpr std::size_t max_body_bytes = 1u << 20;

// The members named more than once at the top level of `body`, found while parsing: the ordinary
// parse keeps only the last of them.
std::string repeated_member(std::string_view body)
{
    // The callback sees each key before the parser merges equal ones. Keys of the outer object
    // arrive at depth 1, those of nested objects deeper, so a name may recur inside a nested
    // value. The search stops at the first repeat: {"id":1,"title":"a","id":2} gives "id".
    std::set<std::string> seen;
    std::string repeated;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::key && depth == 1 && repeated.empty() &&
            !seen.insert(value.get<std::string>()).second)
            repeated = value.get<std::string>();
        return true;
    };
    // Only the callback's findings matter here, so the parsed value is dropped; the last argument
    // makes bad JSON give a discarded value instead of an exception.
    [[maybe_unused]] const auto parsed = json::parse(body.begin(), body.end(), watch, false);
    return repeated;
}

// An absent member leaves the field at its default, while a present null fails the kind test like
// any other wrong type. The test comes before get, which would throw on a mismatch.
template <class T>
Result<> member(const json& object, const char* name, T& field, bool (json::*is_kind)() const noexcept,
                const char* kind)
{
    const auto found = object.find(name);
    if (found == object.end())
        return {};
    if (!((*found).*is_kind)())
        return fail(fmt::format("invalid type for `{}`: expected {}", name, kind));
    field = found->get<T>();
    return {};
}

}  // namespace

void to_json(ordered_json& out, const Announcement& a)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    out = ordered_json::object();
    out["enabled"] = a.enabled;
    out["id"] = a.id;
    out["title"] = a.title;
    out["content"] = a.content;
    out["link"] = a.link;
    out["external_link"] = a.external_link;
    out["level"] = a.level;
    out["category"] = a.category;
    out["categories"] = a.categories;
    out["start_date"] = a.start_date;
    out["end_date"] = a.end_date;
    out["audience"] = a.audience;
    out["updated_at"] = a.updated_at;
}

std::string announcement_url(std::string_view base)
{
    return fmt::format("{}/wp-json/kwol/v1/announcements/current?audience=hermes", base);
}

Result<Announcement> read_announcement(std::string_view body)
{
    const auto object = TRY(parse_json(body));
    // find on an array or a number reports every name as absent, so without this test a body of []
    // would read as an announcement full of defaults.
    if (!object.is_object())
        return fail("invalid type: expected an announcement object");
    if (auto repeated = repeated_member(body); !repeated.empty())
        return fail(fmt::format("duplicate field `{}`", repeated));

    Announcement a;
    TRY(member(object, "enabled", a.enabled, &json::is_boolean, "a boolean"));
    TRY(member(object, "id", a.id, &json::is_number_integer, "i64"));
    // is_number_integer also accepts unsigned values above the signed range, and get would wrap
    // them: 9223372036854775808 would become a negative id. The record already filled is discarded
    // with the error.
    if (const auto id = object.find("id"); id != object.end() && id->is_number_unsigned() &&
                                           id->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return fail("invalid value for `id`: expected i64");
    const std::pair<const char*, std::string*> texts[] = {
        {"title", &a.title},       {"content", &a.content},   {"link", &a.link},
        {"external_link", &a.external_link}, {"level", &a.level}, {"category", &a.category},
        {"start_date", &a.start_date}, {"end_date", &a.end_date}, {"audience", &a.audience},
        {"updated_at", &a.updated_at},
    };
    for (const auto& [name, field] : texts)
        TRY(member(object, name, *field, &json::is_string, "a string"));
    if (const auto list = object.find("categories"); list != object.end()) {
        if (!list->is_array())
            return fail("invalid type for `categories`: expected a sequence");
        for (const auto& entry : *list) {
            if (!entry.is_string())
                return fail("invalid type for `categories`: expected a sequence of strings");
            a.categories.push_back(entry.get<std::string>());
        }
    }
    return a;
}

std::optional<Announcement> fetch_announcement(const std::string& base)
{
    const auto url = announcement_url(base);
    spdlog::info("[announcement] Fetching from {}", url);
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", user_agent}};
    request.total_timeout = announcement_timeout;
    request.connect_timeout = announcement_timeout;
    std::string body;
    bool too_large = false;
    auto head = http_stream(
        request, [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
            too_large = body.size() + chunk.size() > max_body_bytes;
            if (!too_large)
                body.append(chunk);
            return !too_large;
        });
    if (!head) {
        spdlog::info("[announcement] Request failed: {}", head.error().text);
        return std::nullopt;
    }
    // The status is looked at before the body is parsed, so an HTML error page is logged by its
    // status and not as unreadable JSON.
    if (head->status < 200 || head->status > 299) {
        spdlog::info("[announcement] Bad status: {}", status_with_reason(head->status));
        return std::nullopt;
    }
    if (too_large) {
        spdlog::info("[announcement] Parse error: the answer exceeds {} bytes", max_body_bytes);
        return std::nullopt;
    }
    auto read = read_announcement(body);
    if (!read) {
        spdlog::info("[announcement] Parse error: {}{}", read.error().text,
                     read.error().detail.empty() ? "" : " (" + read.error().detail + ")");
        return std::nullopt;
    }
    spdlog::info("[announcement] Fetched: id={}, enabled={}, title='{}', content_len={}, audience={}, end_date={}",
                 read->id, read->enabled, read->title, read->content.size(), read->audience, read->end_date);
    return *std::move(read);
}

}  // namespace orvane::online
