/*
 * Searches the skills hub, reports whether its services answer, and finds its command-line tool. A
 * search turns hits into records whose download address is built here from the slug instead of
 * being taken from the answer. The status report joins one or two short probes, the tool lookup
 * and a scan of the local skills folder, and turns their failures into values and log lines.
 */
#include "skills/market/skill_hub.h"

#include "core/json.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "platform/paths.h"
#include "skills/library/installed_skills.h"
#include "skills/market/skill_endpoints.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::skills {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string hub_download_address(std::string_view slug)
{
    // Encoding keeps the slug inside its parameter: "a&b" is sent as "slug=a%26b" and cannot start
    // a second one.
    return fmt::format("{}?slug={}", skillhub_download_url(), percent_encode(slug));
}

Result<std::vector<SkillInfo>> search_skills(std::string_view query, std::uint32_t limit)
{
    const auto url = fmt::format("{}?q={}&limit={}", skillhub_search_url(), percent_encode(query), limit);
    auto answer = http_get(url, 8s, max_document_bytes);
    if (!answer)
        return fail(fmt::format("搜索失败: {}", answer.error().text), answer.error().detail);
    // Tested before reading, since a JSON text that was cut short would only produce a misleading
    // parse error.
    if (answer->cut)
        return fail("解析搜索结果失败: 响应过大");
    // The body is read before the status is judged, so a valid search answer is accepted whatever
    // status came with it.
    auto hits = read_search_response(answer->body);
    // An error page is the hub's refusal, not a malformed answer: say its status rather than the
    // JSON reader's complaint about HTML.
    if (!hits && (answer->status < 200 || answer->status > 299))
        return fail(fmt::format("技能中心返回 HTTP {}", status_line(answer->status)), hits.error().text);
    if (!hits)
        return fail(fmt::format("解析搜索结果失败: {}", hits.error().text));
    std::vector<SkillInfo> skills;
    for (auto& hit : *hits) {
        // The source is compared without regard to case. This happens after the hub applied
        // `limit`, so the result can be shorter than the limit even when more hits exist.
        if (ascii_lower(hit.source) == "clawhub")
            continue;
        // The values must follow the order of SkillInfo's fields; several strings stand in a row,
        // so two swapped ones would still compile.
        SkillInfo info{hit.slug, hit.name, hit.description, hit.category, hit.author, hit.version,
                       hub_download_address(hit.slug), true};
        skills.push_back(std::move(info));
    }
    return skills;
}

std::optional<fs::path> find_skillhub_cli()
{
    std::error_code error;
    const auto local = platform::home_dir() / ".local/bin/skillhub";
    // The copy in the home folder wins over PATH. An error while looking counts as absent and the
    // search goes on.
    if (fs::exists(local, error))
        return local;
    if (auto found = platform::find_on_path("skillhub"))
        return *found;
    return std::nullopt;
}

ordered_json get_skillhub_status(std::string_view site)
{
    bool reachable = false;
    const auto index_url = skills_index_url(site);
    spdlog::info("[skills] Testing COS API: {}", index_url);
    // The bodies are never wanted: a cap of 0 stops each transfer once its head has arrived.
    if (auto index = http_get(index_url, 5s, 0)) {
        // Any answer from the index settles the question: a 500 means unreachable without asking
        // the search. Only a request that got no answer at all goes on to the fallback.
        const int status = index->status;
        spdlog::info("[skills] COS response status: {}", status_line(status));
        reachable = status >= 200 && status <= 299;
    } else {
        spdlog::info("[skills] COS request failed: {}", index.error().text);
        spdlog::info("[skills] Trying fallback search API");
        if (auto search = http_get(skillhub_search_url() + "?q=test&limit=1", 5s, 0)) {
            const int status = search->status;
            spdlog::info("[skills] Search API response: {}", status_line(status));
            reachable = status >= 200 && status <= 299;
        } else {
            spdlog::info("[skills] Search API also failed: {}", search.error().text);
        }
    }

    ordered_json installed = ordered_json::array();
    std::error_code error;
    // With the error_code forms nothing throws here: a missing skills folder gives an empty list,
    // and an error midway ends the scan with the names found so far.
    for (fs::directory_iterator listing(skills_dir(), error), end; !error && listing != end; listing.increment(error)) {
        std::error_code ignored;
        const auto name = listing->path().filename().string();
        // JSON text has to be UTF-8, so folders with other names are left out, as are plain files.
        if (listing->is_directory(ignored) && is_utf8(name))
            installed.push_back(name);
    }
    ordered_json status = ordered_json::object();
    status["api_reachable"] = reachable;
    status["cli_available"] = find_skillhub_cli().has_value();
    status["installed_skills"] = std::move(installed);
    return status;
}

}  // namespace orvane::skills
