/*
 * Assembles the program's configuration from constants, build settings and a few environment
 * variables, and holds the small parsers that check its addresses and version. build_app_config
 * calls the helpers in turn and passes on the first parse failure, so a caller gets either a
 * complete record or an error. The environment is read only during that build; changing a variable
 * later does not alter an existing record. The URL check serves both the development address and
 * the later test of the updater endpoint.
 */
#include "context/app_config.h"

#include "context/build_settings.h"
#include "core/json_fwd.h"
#include "core/program_version.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace orvane::context {

namespace {

// Adjacent literals join into one string, so each piece but the last must keep its trailing space;
// without it two entries would run together.
constexpr std::string_view policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; connect-src 'self' https://* http://localhost:* http://127.0.0.1:* "
    "ws://*; font-src 'self' data:; worker-src 'self' blob:; frame-src 'self' http://localhost:* "
    "http://127.0.0.1:* https://localhost:*";

// An empty variable counts as unset. The value is copied because the storage behind getenv may
// change with the environment.
std::string setting_or_override(const char* variable, std::string_view built_in)
{
    const char* value = std::getenv(variable);
    return value && *value ? std::string(value) : std::string(built_in);
}

// The manifest lies on the maker's site, so it moves with the site's other addresses when
// ORVANE_SITE_URL names another base (the tests' stand-in); ORVANE_UPDATER_ENDPOINT names it outright
// and wins over both.
std::string updater_endpoint(bool& from_environment)
{
    // Set first so that both early returns report an override; only the fall-through to the build
    // setting clears it.
    from_environment = true;
    if (const char* value = std::getenv("ORVANE_UPDATER_ENDPOINT"); value && *value)
        return value;
    if (const char* site = std::getenv("ORVANE_SITE_URL"); site && *site) {
        std::string_view base = site;
        // Trailing slashes go before the path is appended, so "base//" and "base" give the same
        // address. A value of nothing but slashes becomes empty and falls through to the build
        // setting.
        while (base.ends_with('/'))
            base.remove_suffix(1);
        if (!base.empty())
            return std::string(base) + "/wp-content/downloads/latest.json";
    }
    from_environment = false;
    return std::string(build_settings::updater_endpoint());
}

// ASCII digits only: a sign, a space or an empty part is refused, which the version and port
// checks rely on.
bool is_number(std::string_view part) { return !part.empty() && part.find_first_not_of("0123456789") == part.npos; }

// A dot-separated list of non-empty [0-9A-Za-z-] identifiers.
bool is_identifier_list(std::string_view text)
{
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        // Each pass checks one part: "rc.1" gives "rc" and "1". A leading, trailing or doubled dot
        // yields an empty part and fails.
        auto end = text.find('.', start);
        auto part = text.substr(start, end == text.npos ? text.npos : end - start);
        if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != part.npos)
            return false;
        if (end == text.npos)
            return true;
        start = end + 1;
    }
}

// scheme "://" host [":" port] ["/" …], the scheme letters first.
bool looks_like_url(std::string_view text, std::string_view& scheme)
{
    auto colon = text.find("://");
    if (colon == 0 || colon == text.npos)
        return false;
    scheme = text.substr(0, colon);
    // Only lower-case schemes pass. The first character needs its own test because digits, "+",
    // "." and "-" are allowed later in a scheme. The caller's view is already set here, so it
    // means something only when the function returns true.
    if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") != scheme.npos || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    auto rest = text.substr(colon + 3);
    auto host = rest.substr(0, rest.find_first_of("/?#"));
    // A host with "]" skips this step, since the colons inside a bracketed IPv6 address do not
    // mark a port. For "localhost:1420" the colon is at 9 and the size is 14, which leaves 4
    // digits, within the limit of 5.
    if (auto port = host.rfind(':'); port != host.npos && host.find(']') == host.npos) {
        if (!is_number(host.substr(port + 1)) || host.size() - port - 1 > 5)
            return false;
        host = host.substr(0, port);
    }
    // Tested after the port is cut off, so ":80" fails for its empty host. The "@" refuses
    // addresses that carry user information.
    return !host.empty() && host.find_first_of(" \t\r\n@") == host.npos;
}

Result<std::string> parse_url(std::string_view text)
{
    std::string_view scheme;
    if (!looks_like_url(text, scheme))
        return fail("无法解析地址", fmt::format("not a URL: {}", text));
    return std::string(text);
}

}  // namespace

// Puts back the "-" and "+" that parsing strips, so a parsed version prints as the text it came
// from.
std::string SemanticVersion::text() const
{
    auto out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty())
        out += "-" + pre_release;
    if (!build.empty())
        out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    auto bad = [&] { return fail("无法解析版本号", fmt::format("not a semantic version: {}", text)); };
    SemanticVersion version;
    auto core = text;
    // The build part is cut first because it may contain "-": in "1.0.0+a-b" the dash belongs to
    // the build. "1.0.0-rc.1+build.5" splits into "build.5", then "rc.1", then "1.0.0".
    if (auto plus = core.find('+'); plus != core.npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!is_identifier_list(version.build))
            return bad();
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != core.npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!is_identifier_list(version.pre_release))
            return bad();
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto end = i < 2 ? core.find('.') : core.size();
        if (end == core.npos)
            return bad();
        auto part = core.substr(0, end);
        // No leading zeros, as semantic versions require.
        if (!is_number(part) || (part.size() > 1 && part[0] == '0'))
            return bad();
        // The part is known to be digits, so an error here means the number does not fit in 64
        // bits.
        if (std::from_chars(part.data(), part.data() + part.size(), *fields[i]).ec != std::errc())
            return bad();
        core = i < 2 ? core.substr(end + 1) : std::string_view{};
    }
    return version;
}

Result<AppConfig> build_app_config()
{
    AppConfig config;
    config.product_name = "Orvane";
    config.version = std::string(program_version);
    config.identifier = "com.orvane.app";

    WindowConfig main;
    main.label = "main";
    main.create = true;
    main.url = "index.html";
    main.center = true;
    main.width = 1100;
    main.height = 720;
    main.title = "Orvane";
    main.devtools = false;
    main.background_color = Rgba{10, 10, 15, 255};
    // main_window() returns the first entry without checking, so the list must never be left
    // empty.
    config.windows.push_back(std::move(main));

    config.content_security_policy = std::string(policy);
    config.dev_url = TRY(parse_url("http://localhost:1420/"));
    config.frontend_dist = "./dist";
    config.icons = {"icons/orvane-icon.ico", "icons/icon.png"};

    // The call also fills endpoint_from_environment through its reference parameter, which keeps
    // the flag in step with the address chosen.
    config.updater.endpoints = {updater_endpoint(config.updater.endpoint_from_environment)};
    config.updater.pubkey = setting_or_override("ORVANE_UPDATER_PUBKEY", build_settings::updater_pubkey());

    config.package.name = "Orvane";
    // Parsed from the same constant that config.version holds as text, so the two cannot disagree.
    config.package.version = TRY(parse_semantic_version(program_version));
    config.package.authors = "Orvane";
    config.package.description = "Orvane - AI CLI Tool Manager";
    config.package.build_name = "app";
    return config;
}

std::string plugin_settings_json(const AppConfig& config)
{
    ordered_json updater;
    updater["endpoints"] = config.updater.endpoints;
    updater["pubkey"] = config.updater.pubkey;
    ordered_json plugins;
    plugins["updater"] = std::move(updater);
    // Endpoint and key can come from the environment and may hold invalid UTF-8. The default
    // handler would throw on that; this one writes replacement characters. The -1 keeps the text
    // on one line.
    return plugins.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<> check_updater_endpoint(std::string_view url)
{
    std::string_view scheme;
    // The scheme is compared only after the URL check succeeds, since it may be unset otherwise.
    if (!looks_like_url(url, scheme) || scheme != "https")
        return fail("The configured updater endpoint must use a secure protocol like `https`.",
                    fmt::format("endpoint: {}", url));
    return {};
}

std::string_view build_timestamp() { return build_settings::timestamp(); }

}  // namespace orvane::context
