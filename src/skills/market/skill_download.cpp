/*
 * Installs a skill from a downloaded ZIP, either from the hub's address alone or by walking a list
 * of candidate addresses. Both roads check the slug first, fetch the body through http_get under
 * the same size cap and hand it to one unpacking function, which replaces an installed version.
 * The candidate road judges each answer before unpacking and falls back to the command-line tool
 * when no address gave a package.
 */
#include "skills/market/skill_download.h"

#include "core/process/child_process.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_text.h"
#include "skills/market/skill_endpoints.h"
#include "skills/market/skill_hub.h"
#include "skills/packages/local_packages.h"
#include "skills/packages/skill_package.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>

namespace orvane::skills {

using namespace std::chrono_literals;

namespace {

constexpr auto download_timeout = 60s;
constexpr auto cli_timeout = std::chrono::minutes(10);

// Why a candidate's answer is no package, or nothing when it is one.
std::optional<std::string> refusal(const std::string& url, const Download& answer)
{
    // The status comes first, so that an HTML page sent with a 404 is reported as "HTTP 404 Not
    // Found" and not as a wrong content type.
    if (answer.status < 200 || answer.status > 299)
        return fmt::format("下载失败 ({}): HTTP {}", url, status_line(answer.status));
    const auto& type = answer.content_type;
    // An empty type passes, because http_get leaves it empty when the header is missing or
    // unreadable; the signature below then decides. The type arrives lowercased, so plain searches
    // are enough: "application/x-zip-compressed" passes through "zip".
    if (!type.empty() && type.find("zip") == std::string::npos && type.find("octet-stream") == std::string::npos)
        return fmt::format("下载失败 ({}): 非 ZIP 响应 (Content-Type: {})", url, type);
    // A cut body is only the beginning of the package, so it must be refused before anything tries
    // to unpack it.
    if (answer.cut)
        return fmt::format("下载失败 ({}): 响应过大", url);
    // This test also guarantees that the four bytes read below exist.
    if (answer.body.size() < 22)
        return fmt::format("下载失败 ({}): 响应过小 ({} bytes)", url, answer.body.size());
    // The bytes are the mark of a ZIP entry's local header. An archive without entries starts
    // differently and is refused here too.
    if (!answer.body.starts_with(std::string_view("PK\x03\x04", 4))) {
        // The cast keeps bytes above 7F from being formatted as negative numbers. A body starting
        // with "<htm" is shown as [3C, 68, 74, 6D].
        const auto byte = [&](int i) { return static_cast<unsigned char>(answer.body[i]); };
        return fmt::format("下载失败 ({}): 响应不是 ZIP (前 4 字节: [{:02X}, {:02X}, {:02X}, {:02X}])", url, byte(0),
                           byte(1), byte(2), byte(3));
    }
    return std::nullopt;
}

std::string trimmed_output(std::string_view text)
{
    return std::string(trim_white_space(lossy_utf8(text)));
}

// Expects a slug that check_new_slug has already accepted. The tool places the files itself, so
// success is judged by its exit status alone and the text carries no note about skipped entries.
Result<std::string> pull_with_cli(std::string_view slug, std::string_view name, const std::string& first_failure)
{
    spdlog::info("[skills] ZIP download failed, trying skillhub CLI fallback for: {}", slug);
    // The slug comes from the market's listing: one that starts with "-" would reach the tool as an option.
    if (slug.starts_with('-'))
        return fail(fmt::format("skillhub pull {} 失败: slug 不能以 - 开头", slug));
    const auto cli = find_skillhub_cli();
    if (!cli)
        return fail(fmt::format("{} (且未找到 skillhub CLI，无法自动安装)",
                                first_failure.empty() ? "下载失败: 未知错误" : first_failure));
    spdlog::info("[skills] Using skillhub CLI at: {}", cli->string());
    SpawnOptions options;
    options.argv = {cli->string(), "pull", std::string(slug)};
    RunOptions run;
    run.timeout = cli_timeout;
    auto done = run_captured(options, run);
    // No result means that the run itself failed; a tool that ran and exited with an error is
    // handled further down with its own output.
    if (!done)
        return fail(fmt::format("skillhub CLI 调用失败: {}", done.error().text), done.error().detail);
    if (done->status.success()) {
        spdlog::info("[skills] skillhub pull {} succeeded", slug);
        return fmt::format("已安装: {} (via skillhub CLI)", name);
    }
    const auto detail = lossy_utf8(done->stderr_text).empty() ? trimmed_output(done->stdout_text)
                                                               : trimmed_output(done->stderr_text);
    const auto message = fmt::format("skillhub pull {} 失败: {}", slug, detail);
    spdlog::info("[skills] {}", message);
    return fail(message);
}

}  // namespace

Result<std::size_t> unpack_skill_zip(std::string_view slug, std::string_view bytes)
{
    TRY(check_new_slug(slug));
    // A package whose SKILL.md is not where the local install needs it would be saved but never
    // offered in the chat: it is refused as the local install refuses it, the previous version kept.
    const auto unpacked = TRY(unpack_skill_package(PackageArchive::over_bytes(bytes), slug,
                                                   {Existing::Replace, false, true, "unpack_skill_zip"}));
    return unpacked.skipped_entries;
}

Result<std::string> install_skill(std::string_view slug)
{
    TRY(check_new_slug(slug));
    auto answer = http_get(hub_download_address(slug), download_timeout, max_package_bytes);
    if (!answer)
        return fail(fmt::format("下载失败: {}", answer.error().text), answer.error().detail);
    // Type and signature are not looked at on this road, so a 2xx answer that is no ZIP fails in
    // the unpacking, with that function's text.
    if (answer->status < 200 || answer->status > 299)
        return fail(fmt::format("下载失败: HTTP {}", status_line(answer->status)));
    if (answer->cut)
        return fail("读取失败: 响应过大");
    const auto unsafe = TRY(unpack_skill_zip(slug, answer->body));
    return fmt::format("已安装: {}{}", slug, skipped_entries_note(unsafe));
}

Result<std::string> install_skill_from_market(std::string_view slug, std::string_view name,
                                              std::string_view download_url)
{
    TRY(check_new_slug(slug));
    std::vector<std::string> candidates;
    // Any other text, an empty one included, is passed over, which leaves the hub's address as the
    // only candidate.
    if (download_url.starts_with("http://") || download_url.starts_with("https://"))
        candidates.emplace_back(download_url);
    candidates.push_back(hub_download_address(slug));

    // The first failure is the one worth reading: the hub's address is only the fallback of a
    // given one, and its "not found" would hide why the given package was refused.
    std::string first_failure;
    for (const auto& url : candidates) {
        spdlog::info("[skills] Trying: {}", url);
        auto answer = http_get(url, download_timeout, max_package_bytes);
        std::optional<std::string> refused;
        if (!answer)
            refused = fmt::format("下载失败 ({}): {}", url, answer.error().text);
        else
            refused = refusal(url, *answer);
        if (refused) {
            spdlog::info("[skills] {}", *refused);
            if (first_failure.empty())
                first_failure = std::move(*refused);
            continue;
        }
        spdlog::info("[skills] Downloaded {} bytes from {} (valid ZIP)", answer->body.size(), url);
        // A failure here returns at once: after an answer has passed as a ZIP, neither the next
        // address nor the tool is tried.
        const auto unsafe = TRY(unpack_skill_zip(slug, answer->body));
        return fmt::format("已安装: {}{}", name, skipped_entries_note(unsafe));
    }
    // Reached only when every candidate was refused. There is at least one candidate, so
    // first_failure holds a text by now.
    return pull_with_cli(slug, name, first_failure);
}

}  // namespace orvane::skills
