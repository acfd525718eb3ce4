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
#include <spdlog/spdlog.h>

namespace orvane::skills {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t max_link_slug = 128;

Result<std::string> install_by_record(const std::string& slug)
{
    const auto url = fmt::format("{}/wp-json/kwol/v1/skills/{}", site_base_url(), percent_encode(slug));
    auto answer = http_get(url, 15s, max_document_bytes, false);
    if (!answer || answer->status < 200 || answer->status > 299)
        return install_skill_from_market(slug, slug, "");
    if (answer->cut)
        return fail("解析技能信息失败: 响应过大");
    auto record = read_site_skill(answer->body);
    if (!record)
        return fail(fmt::format("解析技能信息失败: {}", record.error().text));
    if (!record->download_url.empty())
        if (auto done = install_skill_from_market(slug, record->name, record->download_url))
            return done;
    if (!record->npm_package.empty())
        if (auto done = install_skill_via_npm(record->npm_package, slug, record->name))
            return done;
    return install_skill_from_market(slug, record->name, "");
}

}  // namespace

bool link_slug_allowed(std::string_view slug)
{
    return usable_slug(slug) && slug.size() <= max_link_slug && std::ranges::all_of(slug, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
           });
}

void install_skill_from_link(const std::string& slug)
{
    Result<std::string> outcome = link_slug_allowed(slug) ? install_by_record(slug)
                                                          : fail(fmt::format("无效的技能 slug: {}", slug));
    if (!outcome)
        spdlog::info("[skills] install from link failed: {}", outcome.error().text);
    emit_json_event("tarnwell-toast", json{{"success", outcome.has_value()},
                                           {"message", outcome ? *outcome : "安装失败: " + outcome.error().text}});
}

}  // namespace orvane::skills
