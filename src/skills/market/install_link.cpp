/*
 * Turns install links into requests that wait in a bounded list until they are confirmed, then
 * installs the skill. A request is checked, stored under the mutex and announced by an event;
 * confirming it takes it off the list before any network access. The install reads the skill's
 * record from the site and tries several sources in turn. The outcome goes both to the caller and
 * to the page.
 */
#include "skills/market/install_link.h"

#include "core/events.h"
#include "core/json.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_records.h"
#include "skills/market/skill_download.h"
#include "skills/market/skill_endpoints.h"
#include "skills/market/skill_npm.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>

namespace orvane::skills {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t max_link_slug = 128;
constexpr std::size_t max_waiting_links = 8;

// The install links waiting for the user's confirmation, oldest first.
std::mutex waiting_mutex;
std::vector<std::string> waiting_links;  // guarded by waiting_mutex

Result<std::string> install_by_record(std::string_view site, const std::string& slug)
{
    const auto url = fmt::format("{}/wp-json/kwol/v1/skills/{}", site, percent_encode(slug));
    auto answer = http_get(url, 15s, max_document_bytes, false);
    // Without a usable answer there is no record, so the market road runs with the slug standing
    // in as the name and no address. A 2xx answer that is cut or unreadable fails instead, without
    // a fallback.
    if (!answer || answer->status < 200 || answer->status > 299)
        return install_skill_from_market(slug, slug, "");
    if (answer->cut)
        return fail("解析技能信息失败: 响应过大");
    auto record = read_site_skill(answer->body);
    if (!record)
        return fail(fmt::format("解析技能信息失败: {}", record.error().text));
    // The roads in order; the first failure is the one named, since the later roads are only
    // fallbacks of the record's own address. The market road already asks the hub and its tool
    // after the record's address, so the hub's own road runs only when that road did not.
    std::optional<Error> first_failure;
    if (!record->download_url.empty()) {
        auto done = install_skill_from_market(slug, record->name, record->download_url);
        if (done)
            return done;
        first_failure = std::move(done).error();
    }
    if (!record->npm_package.empty()) {
        auto done = install_skill_via_npm(record->npm_package, slug, record->name);
        if (done)
            return done;
        if (!first_failure)
            first_failure = std::move(done).error();
    }
    // With an address given, reaching this point means its road failed, so first_failure is set.
    // With only an npm package, the market road below still gets a try, and if it fails too, the
    // npm error is returned.
    if (!record->download_url.empty())
        return std::unexpected(std::move(*first_failure));
    auto done = install_skill_from_market(slug, record->name, "");
    if (!done && first_failure)
        return std::unexpected(std::move(*first_failure));
    return done;
}

}  // namespace

bool link_slug_allowed(std::string_view slug)
{
    return usable_new_slug(slug) && slug.size() <= max_link_slug && std::ranges::all_of(slug, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
           });
}

void request_link_install(std::string_view slug)
{
    if (!link_slug_allowed(slug)) {
        spdlog::info("[skills] install link with an unusable slug dropped");
        emit_json_event("tarnwell-toast",
                        json{{"success", false}, {"message", fmt::format("安装失败: 无效的技能 slug: {}", slug)}});
        return;
    }
    {
        std::lock_guard lock(waiting_mutex);
        // The repeat check comes before the limit, so a slug that already waits is not logged as
        // dropped when the list is full.
        if (std::ranges::find(waiting_links, slug) != waiting_links.end())
            return;
        if (waiting_links.size() >= max_waiting_links) {
            spdlog::info("[skills] install link dropped: {} requests already wait", max_waiting_links);
            return;
        }
        waiting_links.emplace_back(slug);
    }
    // Emitted after the lock is released: the mutex is not recursive, so a handler calling
    // pending_link_installs on this thread would otherwise lock it twice.
    emit_json_event("skill-install-request", json{{"slug", slug}});
}

std::vector<std::string> pending_link_installs()
{
    std::lock_guard lock(waiting_mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads change the
    // list.
    return waiting_links;
}

bool take_link_install(std::string_view slug)
{
    std::lock_guard lock(waiting_mutex);
    const auto found = std::ranges::find(waiting_links, slug);
    if (found == waiting_links.end())
        return false;
    waiting_links.erase(found);
    return true;
}

Result<std::string> install_requested_skill(std::string_view site, std::string_view slug)
{
    Result<std::string> outcome = fail(fmt::format("没有待确认的安装请求: {}", slug));
    // Finding and erasing happen under one lock, so of two simultaneous confirmations only one
    // installs and the other keeps the refusal set above. The install itself runs without the
    // lock, and new links can be recorded meanwhile.
    if (take_link_install(slug))
        outcome = install_by_record(site, std::string(slug));
    if (outcome)
        emit_json_event("tarnwell-toast", json{{"message", *outcome}, {"success", true}});
    else
        emit_json_event("tarnwell-toast",
                        json{{"message", fmt::format("安装失败: {}", outcome.error().text)}, {"success", false}});
    return outcome;
}

}  // namespace orvane::skills
