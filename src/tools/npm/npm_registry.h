// The newest version of a tool's npm package, from the npm registries: a mirror first, the public
// registry second. Both base addresses are settings with an environment override each.
#pragma once
#include "core/result.h"
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

inline constexpr const char* npm_mirror_setting = "npm_mirror_registry_url";
inline constexpr const char* npm_registry_setting = "npm_registry_url";
// Environment overrides, ahead of the settings (tests point them at a loopback stand-in).
inline constexpr const char* npm_mirror_variable = "ORVANE_NPM_MIRROR_URL";
inline constexpr const char* npm_registry_variable = "ORVANE_NPM_REGISTRY_URL";
inline constexpr const char* default_npm_mirror = "https://registry.npmmirror.com";
inline constexpr const char* default_npm_registry = "https://registry.npmjs.org";

// Each request's limit for the whole exchange.
inline constexpr std::chrono::seconds npm_registry_timeout{8};

// The registry base URLs in the order they are asked, without trailing "/".
struct NpmRegistries {
    std::vector<std::string> base_urls;
};

// The mirror and the public registry: each from its environment variable, else from its stored
// setting (`mirror_setting`, `registry_setting`), else the default. Values that are not http(s)
// addresses are passed over, so a setting cannot turn the look-up into a file read.
NpmRegistries npm_registries(const std::optional<std::string>& mirror_setting,
                             const std::optional<std::string>& registry_setting);

// GET {base}/{package}/latest on each registry in turn (the package name unencoded, a scope keeps
// its "@" and "/"); the first answer whose JSON has a string "version" wins. Otherwise the failure
// of the last registry tried: "请求 npm registry 失败: {reason}", "npm registry 返回 {status}" (as
// "404 Not Found"), "解析响应失败: {reason}" or "响应中无 version 字段"; with no registries at all
// "所有 npm registry 均不可用". Blocking (one request at a time): call it from a task.
Result<std::string> npm_latest_package_version(std::string_view package, const NpmRegistries& registries);

// npm_latest_package_version of the tool's package; "unknown tool" for an unknown id and for
// tools without a package ("claude-desktop", "grok-build").
Result<std::string> npm_latest_version(std::string_view tool_id, const NpmRegistries& registries);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>".
std::string http_status_text(int status);

}  // namespace orvane::tools
