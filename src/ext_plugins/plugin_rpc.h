// One JSON-RPC 2.0 exchange with an external plugin: its program is started in its folder, sent
// one request line, read for one answer line, and ended with its whole process group.
#pragma once
#include "core/json_fwd.h"
#include "core/process/child_process.h"
#include "ext_plugins/plugin_manifest.h"
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}

namespace orvane::ext_plugins {

struct PluginRpcLimits {
    std::chrono::milliseconds write{10'000};   // for taking the request line
    std::chrono::milliseconds answer{30'000};  // for the answer line, from the written request
    std::size_t answer_bytes = 4 << 20;        // the longest answer line read
};

// The plugin's program: `entry` (looked up on PATH, or a path from the plugin folder; node, npx
// and npm the user's own wherever its Node.js manager keeps it, see tools::use_node_program) with
// `args`, in `folder`, standard input and output piped, standard error discarded, leading its
// own process group.
SpawnOptions build_plugin_command(const std::string& entry, const std::vector<std::string>& args,
                                  const std::filesystem::path& folder);

// Sends {"id":1,"jsonrpc":"2.0","method":…,"params":…} and answers the reply's "result" value, or
// the failure text for the model and the log: "插件进程启动失败 ({}): {}", "写请求失败: {}",
// "插件 {} 响应超时(30s)", "读取响应失败: {}", "插件 {} 无响应(EOF)", "插件 {} 响应过大（超过 {} 字节）",
// "插件 {} 响应非 JSON: {}", "插件 {} 返回错误: {}", "插件 {} 响应缺少 result" or, when `cancel`
// is raised, "插件 {} 调用已取消". The process group is killed and reaped on every outcome.
// Blocking; any thread; calls share nothing.
std::expected<json, std::string> call_plugin_rpc(const json& params, const PluginManifest& manifest,
                                                 const std::filesystem::path& folder, std::string_view method,
                                                 const CancelToken* cancel = nullptr, const PluginRpcLimits& limits = {});

}  // namespace orvane::ext_plugins
