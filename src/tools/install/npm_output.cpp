/*
 * Turns npm's log lines, standard error and JSON answer into messages for the user. A log line is
 * split into words and recognised by their positions; an address found in it is taken apart into
 * package and version, from which the step's text is built. NpmStepReader adds the one piece of
 * state kept between calls: cache reads held back until a fetch of the same address drops them or
 * finish() hands them out, so lines must be fed in order and finish() called last. Failed attempts
 * and npm's final error code go through one table of reasons, so both judge a registry unreachable
 * by the same codes.
 */
#include "tools/install/npm_output.h"

#include "core/json.h"
#include "core/text/ascii.h"
#include "tools/detection/lossy_utf8.h"

#include <array>
#include <fmt/format.h>
#include <vector>

namespace orvane::tools {

namespace {

// The blank-separated words of `line`.
std::vector<std::string_view> words_of(std::string_view line)
{
    // The words are views into `line`, so they may be used only as long as the text behind it
    // lives. Only the space character separates; a run of spaces yields no empty word, which keeps
    // the positions the callers index by stable.
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        // Only trailing spaces are left: without this stop an empty word would be added.
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        words.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return words;
}

// Undoes %XX escapes, so "@scope%2fname" becomes "@scope/name". A '%' without two hex digits after
// it is kept as it stands, so malformed input never fails.
std::string percent_decoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // `i + 2 < size` keeps both digits in range; an escape at the very end, such as "%2f" as
        // the last three characters, still passes.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            decoded += char(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The package and version a registry address names: a package document ("…/@scope%2fname",
// "…/name") or a tarball ("…/@scope/name/-/name-1.2.3.tgz"). The registry may sit under a path of
// its own, so the name is read from the address's end.
struct NamedPackage {
    std::string name;
    std::string version;  // tarballs only
    bool tarball = false;
};

// Cuts the address down to its path, decodes it and splits it into segments. A "-" segment marks a
// tarball; without one the last segment, with its scope if it has one, is the name. None when
// there is no "://", no path, or a path of slashes only.
std::optional<NamedPackage> package_of_url(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    auto path = url.substr(scheme + 3);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    // Without a query or fragment find_first_of gives npos; the count is then still larger than
    // what is left, and substr takes the path to its end.
    path = path.substr(slash, path.find_first_of("?#", slash) - slash);
    std::vector<std::string> segments;
    // Decoding comes before the split so that a scope joined by "%2f" and one joined by "/" give
    // the same two segments. `rest` views this string, which therefore has to outlive the loop.
    const std::string decoded = percent_decoded(path);
    for (std::string_view rest = decoded; !rest.empty();) {
        const auto end = rest.find('/');
        // Empty segments are dropped, so a doubled or trailing slash does not shift the name away
        // from the end.
        if (const auto segment = rest.substr(0, end); !segment.empty())
            segments.emplace_back(segment);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (segments.empty())
        return std::nullopt;
    // Joins a scope to its name: with segments "@scope", "name" and `last` 1 it gives
    // "@scope/name". A preceding segment without '@' belongs to the registry's own path and is
    // left out.
    const auto name_ending_at = [&](std::size_t last) {
        if (last >= 1 && segments[last - 1].starts_with('@'))
            return segments[last - 1] + "/" + segments[last];
        return segments[last];
    };
    NamedPackage named;
    // The bounds guarantee a segment on either side of "-": the name before it and the file after
    // it.
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        if (segments[i] != "-")
            continue;
        named.tarball = true;
        named.name = name_ending_at(i - 1);
        const std::string& file = segments[i + 1];
        // The file name carries no scope, so the stem is built from the bare name. For
        // "codex-1.0.1.tgz" the stem "codex-" has 6 of the 15 characters and ".tgz" 4, which
        // leaves the 5 of "1.0.1". A file of another shape keeps the version empty but still
        // counts as a tarball.
        const std::string stem = segments[i - 1] + "-";
        if (file.starts_with(stem) && file.ends_with(".tgz") && file.size() > stem.size() + 4)
            named.version = file.substr(stem.size(), file.size() - stem.size() - 4);
        return named;
    }
    named.name = name_ending_at(segments.size() - 1);
    return named;
}

// The address inside a "{spec}@{url}" word, from its scheme to the word's end; empty when there is
// none, which package_of_url answers with none.
std::string_view url_in(std::string_view word)
{
    for (std::string_view scheme : {"https://", "http://"})
        if (const auto at = word.find(scheme); at != std::string_view::npos)
            return word.substr(at);
    return {};
}

// Tells an answered fetch from a failed attempt: the word after the method is a three-digit status
// in the first and the address in the second.
bool is_status(std::string_view word)
{
    return word.size() == 3 && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// `from_cache` changes the wording for tarballs only; a package document reads the same from
// either source. A tarball whose version could not be read is shown by name alone.
std::optional<NpmStep> step_of_package(const NamedPackage& package, bool from_cache)
{
    if (!package.tarball)
        return NpmStep{"resolving", fmt::format("已获取 {} 的版本信息", package.name)};
    const std::string what = package.version.empty() ? package.name : package.name + " " + package.version;
    return NpmStep{"downloading", fmt::format("{} {}", from_cache ? "已从缓存取得" : "已下载", what)};
}

struct ReasonByCode {
    std::string_view code;
    std::string_view reason;
};

constexpr std::string_view untrusted_certificate = "仓库的证书不受信任（可能是自签名证书或缺少根证书）";

// Codes are compared whole and case-sensitively. Keep the array's size equal to the number of
// rows: a larger size would add rows with an empty code, and an empty code would then match one of
// them.
constexpr std::array<ReasonByCode, 21> unreachable_reasons = {{
    {"ECONNREFUSED", "连接被拒绝（该地址和端口上没有仓库服务）"},
    {"ENOTFOUND", "找不到该域名，请检查仓库地址"},
    {"EAI_AGAIN", "域名解析暂时失败，请检查网络连接"},
    {"ETIMEDOUT", "连接超时，仓库没有回应"},
    {"ENETUNREACH", "网络不可达，请检查网络连接"},
    {"EHOSTUNREACH", "无法到达仓库所在的主机，请检查网络连接"},
    {"CERT_HAS_EXPIRED", "仓库的证书已过期"},
    {"CERT_NOT_YET_VALID", "仓库的证书尚未生效"},
    {"ERR_TLS_CERT_ALTNAME_INVALID", "仓库的证书与其地址不符"},
    {"HOSTNAME_MISMATCH", "仓库的证书与其地址不符"},
    {"DEPTH_ZERO_SELF_SIGNED_CERT", untrusted_certificate},
    {"SELF_SIGNED_CERT_IN_CHAIN", untrusted_certificate},
    {"UNABLE_TO_VERIFY_LEAF_SIGNATURE", untrusted_certificate},
    {"UNABLE_TO_GET_ISSUER_CERT", untrusted_certificate},
    {"UNABLE_TO_GET_ISSUER_CERT_LOCALLY", untrusted_certificate},
    {"CERT_UNTRUSTED", untrusted_certificate},
    {"CERT_REJECTED", untrusted_certificate},
    {"CERT_SIGNATURE_FAILURE", untrusted_certificate},
    {"CERT_CHAIN_TOO_LONG", untrusted_certificate},
    {"UNABLE_TO_DECRYPT_CERT_SIGNATURE", untrusted_certificate},
    {"INVALID_CA", untrusted_certificate},
}};

}  // namespace

std::optional<NpmStep> npm_step_of_line(std::string_view line)
{
    const auto words = words_of(line);
    if (words.size() < 3 || words[0] != "npm")
        return std::nullopt;
    // "npm http fetch GET 200 {url} 83ms (cache miss)"
    if (words[1] == "http" && words[2] == "fetch" && words.size() >= 6 && is_status(words[4])) {
        // 304 counts as success because it confirms that the copy npm already has is current.
        // Other statuses, such as 404, give no step.
        const bool success = words[4].starts_with('2') || words[4] == "304";
        if (const auto package = package_of_url(words[5]); success && package)
            return step_of_package(*package, false);
        return std::nullopt;
    }
    // "npm http cache {spec}@{url} 0ms (cache hit)"
    if (words[1] == "http" && words[2] == "cache" && words.size() >= 4)
        if (const auto package = package_of_url(url_in(words[3])))
            return step_of_package(*package, true);
    // "npm info run {name}@{version} {script} {folder} {command}"; its end comes as "{ code: 0, … }".
    if (words[1] == "info" && words[2] == "run" && words.size() >= 6 && words[5] != "{") {
        const std::string_view spec = words[3];
        const auto at = spec.rfind('@');
        const std::string what = at == 0 || at == std::string_view::npos
                                     ? std::string(spec)
                                     : fmt::format("{} {}", spec.substr(0, at), spec.substr(at + 1));
        return NpmStep{"progress", fmt::format("正在运行 {} 的 {} 脚本...", what, words[4])};
    }
    return std::nullopt;
}

std::optional<NpmStep> NpmStepReader::read(std::string_view line)
{
    const auto words = words_of(line);
    // A fetch of the tarball, whatever its answer, shows the cache did not have it.
    if (words.size() >= 6 && words[0] == "npm" && words[1] == "http" && words[2] == "fetch")
        std::erase_if(m_cache_reads, [&](const auto& read) { return read.first == words[5]; });
    auto step = npm_step_of_line(line);
    if (!step)
        return std::nullopt;
    // "npm http cache {spec}@{url} 0ms (cache hit)": written before the cache is read. A hit the
    // HTTP cache reports names the address alone ("npm http cache {url} …") and stands as it is.
    if (words[2] == "cache" && !words[3].starts_with("http")) {
        m_cache_reads.emplace_back(std::string(url_in(words[3])), std::move(*step));
        return std::nullopt;
    }
    return step;
}

// Hands out the held steps in the order they were logged and empties the list, so a second call
// gives nothing. Called before npm has ended, it would report reads that a later fetch could still
// disprove.
std::vector<NpmStep> NpmStepReader::finish()
{
    std::vector<NpmStep> steps;
    for (auto& [url, step] : m_cache_reads)
        steps.push_back(std::move(step));
    m_cache_reads.clear();
    return steps;
}

// Any status counts, errors such as 404 included, because even a refusal shows that the registry
// responds. A failed attempt does not count: its fifth word is the address.
bool npm_line_is_answer(std::string_view line)
{
    const auto words = words_of(line);
    if (words.size() < 4 || words[0] != "npm" || words[1] != "http")
        return false;
    return words[2] == "cache" || (words[2] == "fetch" && words.size() >= 5 && is_status(words[4]));
}

std::optional<NpmFetchFailure> npm_unreachable_attempt(std::string_view line)
{
    // "npm http fetch GET {url} attempt 1 failed with ECONNREFUSED"
    const auto words = words_of(line);
    // The line must have exactly ten words; the attempt's number, words[6], is not checked. The
    // views are copied into the result because they end with the line's text.
    if (words.size() != 10 || words[0] != "npm" || words[1] != "http" || words[2] != "fetch" ||
        words[5] != "attempt" || words[7] != "failed" || words[8] != "with")
        return std::nullopt;
    if (!unreachable_registry_reason(words[9]))
        return std::nullopt;
    return NpmFetchFailure{std::string(words[4]), std::string(words[9])};
}

std::optional<std::string> unreachable_registry_reason(std::string_view code)
{
    for (const auto& entry : unreachable_reasons)
        if (entry.code == code)
            return std::string(entry.reason);
    return std::nullopt;
}

std::string url_origin(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    // The search starts behind "://", whose own slashes would otherwise end the origin at once. An
    // address without a path is returned whole.
    const auto end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

std::string unreachable_registry_text(std::string_view registry, std::string_view reason)
{
    if (registry.ends_with('/'))
        registry.remove_suffix(1);
    return fmt::format("无法连接 npm 仓库 {}: {}", registry, reason);
}

// Collects the code and the request's origin independently while going through the lines, so their
// order does not matter. The first code found in the table decides the reason, and the last
// request line decides the registry. Without a known code the request is ignored and the answer is
// none.
std::optional<std::string> npm_unreachable_failure(std::string_view npm_stderr, std::string_view fallback_registry)
{
    std::optional<std::string> reason;
    std::string registry(fallback_registry);
    for (std::string_view rest = npm_stderr; !rest.empty();) {
        const auto end = rest.find('\n');
        const auto line = trim_blank(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        constexpr std::string_view code_prefix = "npm error code ";
        // A code that is not in the table leaves `reason` empty, so a later code line can still
        // set it.
        if (line.starts_with(code_prefix) && !reason)
            reason = unreachable_registry_reason(trim_blank(line.substr(code_prefix.size())));
        constexpr std::string_view request = "request to ";
        if (const auto at = line.find(request); line.starts_with("npm error ") && at != std::string_view::npos) {
            const auto url = line.substr(at + request.size());
            // The address ends at the next blank, which drops the "failed" and the cause that
            // follow it.
            registry = url_origin(url.substr(0, url.find(' ')));
        }
    }
    if (!reason)
        return std::nullopt;
    return unreachable_registry_text(registry, *reason);
}

// Looks through "add" first, then "change", and stops at the first entry of that name. Answers
// that are not objects, and lists that are missing or of another type, lead to none.
std::optional<std::string> npm_install_summary(std::string_view json_answer, std::string_view name)
{
    const auto parsed = parse_json(json_answer);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // A missing or non-string value reads as empty text, so an entry without a version still gives
    // a message, just with no number in it.
    const auto text_of = [](const json& object, const char* key) -> std::string {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto entries = [&](const char* key) {
        const auto found = parsed->find(key);
        return found != parsed->end() && found->is_array() ? *found : json::array();
    };
    for (const auto& added : entries("add"))
        if (added.is_object() && text_of(added, "name") == name)
            return fmt::format("已安装 {} {}", name, text_of(added, "version"));
    for (const auto& changed : entries("change")) {
        // Both keys are checked before the subscripts, since subscripting a const json object
        // requires the key to exist. The name is taken from "to", the package as it is after the
        // change.
        if (!changed.is_object() || !changed.contains("from") || !changed.contains("to") ||
            !changed["from"].is_object() || !changed["to"].is_object() || text_of(changed["to"], "name") != name)
            continue;
        return fmt::format("已更新 {} {} → {}", name, text_of(changed["from"], "version"), text_of(changed["to"], "version"));
    }
    return std::nullopt;
}

std::optional<std::string> npm_installed_version(std::string_view json_answer, std::string_view name)
{
    const auto parsed = parse_json(json_answer);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // Unlike its namesake in npm_install_summary this tells a missing value from an empty one: an
    // entry without a version text is passed over and the search goes on.
    const auto text_of = [](const json& object, const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    for (const char* key : {"add", "change"}) {
        const auto entries = parsed->find(key);
        if (entries == parsed->end() || !entries->is_array())
            continue;
        for (const auto& entry : *entries) {
            // Points at the object that holds name and version: the entry itself under "add", its
            // "to" object under "change". A change from 1.0.0 to 1.0.1 therefore answers "1.0.1".
            // The pointer refers into `parsed` and stays valid throughout the loops.
            const json* described = &entry;
            if (std::string_view(key) == "change") {
                const auto to = entry.is_object() ? entry.find("to") : entry.end();
                if (!entry.is_object() || to == entry.end() || !to->is_object())
                    continue;
                described = &*to;
            }
            if (described->is_object() && text_of(*described, "name") == name)
                if (auto version = text_of(*described, "version"))
                    return version;
        }
    }
    return std::nullopt;
}

// Reads the warning as a sequence: a package line decides whether the lines after it concern
// `name`, the required line is remembered, and the current line completes the message. The first
// complete warning for `name` is returned.
std::optional<std::string> npm_engine_warning(std::string_view npm_stderr, std::string_view name)
{
    // npm warn EBADENGINE Unsupported engine {
    // npm warn EBADENGINE   package: 'openclaw@2.0.0',
    // npm warn EBADENGINE   required: { node: '>=22' },
    // npm warn EBADENGINE   current: { node: 'v20.20.2', npm: '11.19.1' }
    constexpr std::string_view marker = "npm warn EBADENGINE";
    // The text between the first pair of single quotes behind `key`, or empty when the key or
    // either quote is missing. Starting at "node:" picks 'v20.20.2' from the current line and not
    // the npm version after it.
    const auto quoted_after = [](std::string_view line, std::string_view key) -> std::string {
        const auto at = line.find(key);
        if (at == std::string_view::npos)
            return {};
        const auto open = line.find('\'', at + key.size());
        const auto close = open == std::string_view::npos ? open : line.find('\'', open + 1);
        return close == std::string_view::npos ? std::string() : std::string(line.substr(open + 1, close - open - 1));
    };
    std::string version, required, current;
    bool ours = false;
    for (std::string_view rest = npm_stderr; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.starts_with(marker))
            continue;
        if (line.find("package:") != std::string_view::npos) {
            const std::string package = quoted_after(line, "package:");
            ours = package.starts_with(std::string(name) + "@");
            if (ours)
                version = package.substr(name.size() + 1);
        } else if (ours && line.find("required:") != std::string_view::npos) {
            required = quoted_after(line, "node:");
        } else if (ours && line.find("current:") != std::string_view::npos) {
            current = quoted_after(line, "node:");
            // A required line without a quoted Node.js range leaves `required` empty, and no
            // message is made from that warning. An unreadable current version is shown as "未知"
            // instead.
            if (!required.empty())
                return fmt::format("{} {} 要求 Node.js {}，当前为 {}，可能无法运行", name, version, required,
                                   current.empty() ? "未知" : current);
        }
    }
    return std::nullopt;
}

}  // namespace orvane::tools
