// The registry look-up of the newest package version over the one HTTP client.
#include "tools/npm/npm_registry.h"

#include "core/json.h"
#include "core/net/http_client.h"
#include "tools/tool_table.h"

#include <cstdlib>
#include <fmt/format.h>
#include <utility>

namespace orvane::tools {

namespace {

std::optional<std::string> usable_base_url(const char* value)
{
    if (!value)
        return std::nullopt;
    std::string_view text = value;
    if (!text.starts_with("http://") && !text.starts_with("https://"))
        return std::nullopt;
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string pick_base_url(const char* variable, const std::optional<std::string>& setting, const char* fallback)
{
    if (auto from_environment = usable_base_url(std::getenv(variable)))
        return *from_environment;
    if (setting)
        if (auto from_setting = usable_base_url(setting->c_str()))
            return *from_setting;
    return fallback;
}

constexpr std::pair<int, const char*> reason_phrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
    {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Scans the table from the start, so its rows need no particular order. A code without a row keeps
// its number: 299 gives "299 <unknown status code>".
std::string http_status_text(int status)
{
    for (const auto& [code, phrase] : reason_phrases)
        if (code == status)
            return fmt::format("{} {}", code, phrase);
    return fmt::format("{} <unknown status code>", status);
}

NpmRegistries npm_registries(const std::optional<std::string>& mirror_setting,
                             const std::optional<std::string>& registry_setting)
{
    // The order here is the order of asking: the public registry is reached only when the mirror
    // gave no usable version.
    return NpmRegistries{{pick_base_url(npm_mirror_variable, mirror_setting, default_npm_mirror),
                          pick_base_url(npm_registry_variable, registry_setting, default_npm_registry)}};
}

Result<std::string> npm_latest_package_version(std::string_view package, const NpmRegistries& registries)
{
    // This text survives only when base_urls is empty; otherwise each pass either returns a
    // version or overwrites it with its own failure.
    Error current{"所有 npm registry 均不可用", {}};
    for (const auto& base : registries.base_urls) {
        HttpRequest request;
        request.url = fmt::format("{}/{}/latest", base, package);
        // The limit counts per request, so with the two registries of npm_registries a caller can
        // wait about 16 s before the failure comes back.
        request.total_timeout = npm_registry_timeout;
        auto response = http_request(request);
        if (!response) {
            // Without a response the client's own detail is passed on; the later failures carry
            // the request URL as detail instead, which shows which registry gave the bad answer.
            current = {fmt::format("请求 npm registry 失败: {}", response.error().text), response.error().detail};
            continue;
        }
        // Only 200 to 299 counts as success. A redirect status that arrives here is a failure like
        // 404, and the next registry is asked.
        if (response->status < 200 || response->status > 299) {
            current = {fmt::format("npm registry 返回 {}", http_status_text(response->status)), request.url};
            continue;
        }
        auto parsed = parse_json(response->body);
        if (!parsed) {
            current = {fmt::format("解析响应失败: {}", parsed.error().text), request.url};
            continue;
        }
        const json document = std::move(*parsed);
        // Valid JSON need not be an object: an array or a bare string skips the look-up and ends
        // in the same failure as an object whose "version" is absent or not a string.
        if (document.is_object()) {
            const auto version = document.find("version");
            if (version != document.end() && version->is_string())
                return version->get<std::string>();
        }
        current = {"响应中无 version 字段", request.url};
    }
    return fail(std::move(current));
}

Result<std::string> npm_latest_version(std::string_view tool_id, const NpmRegistries& registries)
{
    // The table decides, not the way a tool is installed: "deepseek-cli" is built in but has a
    // package name, so its version is looked up like the others.
    const auto package = npm_package_for_tool(tool_id);
    if (!package)
        return fail("unknown tool");
    return npm_latest_package_version(*package, registries);
}

}  // namespace orvane::tools
