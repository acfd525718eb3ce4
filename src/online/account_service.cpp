/*
 * Builds the JSON for a login and for a usage report, posts it under a base address the caller
 * supplies, and returns the answer as text. Both public calls end in post_json, which gathers the
 * answer chunk by chunk and then checks its size and encoding. A report first turns the database's
 * token totals into its body through usage_report_body. No state is kept between calls.
 */
#include "online/account_service.h"

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/text/utf8.h"
#include "db/tools/token_usage.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace orvane::online {

namespace {

using namespace std::chrono_literals;

constexpr auto request_timeout = 15s;
constexpr std::size_t max_answer_bytes = 4u << 20;

// Posts `body` as JSON and answers the whole body as text. `prefix` opens the error when no answer
// came; the client's text never holds the request body.
Result<std::string> post_json(const std::string& url, const json& body, std::string_view prefix)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dump_json(body);
    request.total_timeout = request_timeout;
    std::string answer;
    bool too_large = false;
    auto head = http_stream(
        request, [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
            // Tested before the append, so the text held never passes the limit: an answer of
            // exactly 4194304 bytes is still accepted, one byte more sets the flag and ends the
            // reading.
            too_large = answer.size() + chunk.size() > max_answer_bytes;
            if (!too_large)
                answer.append(chunk);
            return !too_large;
        });
    if (!head)
        return fail(fmt::format("{}: {}", prefix, head.error().text), head.error().detail);
    if (too_large)
        return fail(fmt::format("读取响应失败: 响应超过 {} MiB", max_answer_bytes >> 20));
    // Checked on the joined text, because a chunk may end in the middle of a multi-byte character.
    if (!is_utf8(answer))
        return fail("读取响应失败: 响应不是有效的 UTF-8 文本");
    return answer;
}

}  // namespace

std::string login_url(std::string_view base)
{
    return fmt::format("{}/wp-json/kwol/v1/login", base);
}

std::string report_usage_url(std::string_view base)
{
    return fmt::format("{}/wp-json/kwol/v1/report-usage", base);
}

Result<std::string> orvane_login(const std::string& base, const std::string& username, const std::string& password)
{
    return post_json(login_url(base), json{{"password", password}, {"username", username}}, "登录请求失败");
}

Result<json> usage_report_body(const db::Database& database, const std::string& report_token)
{
    const auto totals = TRY(db::token_usage_totals(database));
    // Starts as an object, so an empty usage table is reported as {} and not as null.
    json by_tool = json::object();  // sorted by key: the tool ids in alphabetical order
    for (const auto& tool : totals.per_tool)
        by_tool[tool.tool_id] = tool.total;
    return json{
        {"by_tool", std::move(by_tool)},
        {"last_active", fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::time(nullptr)))},
        {"report_token", report_token},
        {"total", totals.sums.total},
        {"total_in", totals.sums.input},
        {"total_out", totals.sums.output},
    };
}

Result<std::string> orvane_report_usage(const std::string& base, const db::Database& database,
                                        const std::string& report_token)
{
    const auto body = TRY(usage_report_body(database, report_token));
    return post_json(report_usage_url(base), body, "上报请求失败");
}

}  // namespace orvane::online
