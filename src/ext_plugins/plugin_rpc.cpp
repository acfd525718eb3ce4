#include "ext_plugins/plugin_rpc.h"

#include "core/json.h"
#include "ext_plugins/plugin_files.h"
#include "core/task_runtime.h"
#include "core/text/ascii.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace orvane::ext_plugins {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class ReadEnd { Line, Eof, TimedOut, Cancelled, TooLarge, Failed };

// Reads up to and including the first line feed, or to the end of the stream.
ReadEnd read_line(int fd, std::string& line, Clock::time_point deadline, const CancelToken* cancel,
                  std::size_t limit, std::string& error)
{
    std::array<char, 8192> buffer;
    while (true) {
        if (cancel && cancel->requested())
            return ReadEnd::Cancelled;
        const auto now = Clock::now();
        if (now >= deadline)
            return ReadEnd::TimedOut;
        auto wait = std::chrono::ceil<milliseconds>(deadline - now);
        if (cancel)
            wait = std::min(wait, milliseconds(50));
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(wait.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            error = system_error_text(errno);
            return ReadEnd::Failed;
        }
        if (ready <= 0)
            continue;
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            error = system_error_text(errno);
            return ReadEnd::Failed;
        }
        if (count == 0)
            return ReadEnd::Eof;
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
        const auto end = chunk.find('\n');
        line.append(chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1));
        if (line.size() > limit)
            return ReadEnd::TooLarge;
        if (end != std::string_view::npos)
            return ReadEnd::Line;
    }
}

}  // namespace

SpawnOptions build_plugin_command(const std::string& entry, const std::vector<std::string>& args,
                                  const std::filesystem::path& folder)
{
    SpawnOptions options;
    options.argv.push_back(entry);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    tools::use_node_program(options, tools::tools_folder());
    options.working_directory = folder;
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Null;
    // Ending the group ends whatever the plugin started (an interpreter, its workers).
    options.new_process_group = true;
    return options;
}

std::expected<json, std::string> call_plugin_rpc(const json& params, const PluginManifest& manifest,
                                                 const std::filesystem::path& folder, std::string_view method,
                                                 const CancelToken* cancel, const PluginRpcLimits& limits)
{
    const auto& id = manifest.id;
    // Checked before each start: the files may have changed since the plugins were loaded.
    if (!manifest.sha256.empty())
        if (auto files = check_plugin_files(manifest, folder); !files) {
            spdlog::warn("[plugin] {}: {}", id, files.error().detail);
            return std::unexpected(fmt::format("插件 {}: {}", id, files.error().text));
        }
    auto started = ChildProcess::spawn(build_plugin_command(manifest.entry, manifest.args, folder));
    if (!started)
        return std::unexpected(fmt::format("插件进程启动失败 ({}): {}", id,
                                           started.error().detail.empty() ? started.error().text : started.error().detail));
    ChildProcess child = std::move(*started);
    if (child.stdin_fd() < 0)
        return std::unexpected(fmt::format("插件 {} 无 stdin", id));
    if (child.stdout_fd() < 0)
        return std::unexpected(fmt::format("插件 {} 无 stdout", id));

    const json request = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    // A plugin that does not read holds the write for its limit at most, and the user's stop ends
    // it within a slice; either way the group goes, with half a request in its input.
    if (auto written = child.write_stdin(dump_json(request) + "\n", limits.write, cancel); !written) {
        child.kill_tree(milliseconds(0));
        if (written.error().text == stdin_write_stopped_text)
            return std::unexpected(fmt::format("插件 {} 调用已取消", id));
        return std::unexpected(fmt::format("写请求失败: {}", written.error().detail));
    }

    // The input stays open while the answer is awaited: a plugin that waits for its end runs into
    // the time limit, as it would on any platform.
    std::string line;
    std::string error;
    const auto end = read_line(child.stdout_fd(), line, Clock::now() + limits.answer, cancel, limits.answer_bytes, error);
    child.kill_tree(milliseconds(0));

    switch (end) {
    case ReadEnd::TimedOut:
        return std::unexpected(fmt::format("插件 {} 响应超时({}s)", id, std::chrono::ceil<std::chrono::seconds>(limits.answer).count()));
    case ReadEnd::Cancelled: return std::unexpected(fmt::format("插件 {} 调用已取消", id));
    case ReadEnd::Failed: return std::unexpected(fmt::format("读取响应失败: {}", error));
    case ReadEnd::TooLarge: return std::unexpected(fmt::format("插件 {} 响应过大（超过 {} 字节）", id, limits.answer_bytes));
    case ReadEnd::Eof:
    case ReadEnd::Line: break;
    }
    if (line.empty())
        return std::unexpected(fmt::format("插件 {} 无响应(EOF)", id));
    if (!is_utf8(line))
        return std::unexpected("读取响应失败: stream did not contain valid UTF-8");
    const auto text = trim_ascii_blanks(line);
    // A nesting no schema needs is refused before parsing: built, an answer of a few MiB of "["
    // would cost hundreds of MiB and seconds, and copying it recurses once per level.
    auto parsed = parse_json(text);
    if (!parsed && parsed.error().text == json_too_deep_text)
        return std::unexpected(fmt::format("插件 {} 响应非 JSON: {}", id, json_too_deep_text));
    if (!parsed) {
        // The reader's own words are English and name its internals; the position is what helps.
        std::string reason = "不是有效的 JSON";
        try {
            [[maybe_unused]] const auto reparsed = json::parse(text);
        } catch (const json::parse_error& failure) {
            reason = fmt::format("第 {} 个字节处不是有效的 JSON", failure.byte);
        }
        return std::unexpected(fmt::format("插件 {} 响应非 JSON: {}", id, reason));
    }
    json answer = std::move(*parsed);
    if (answer.is_object() && answer.contains("error"))
        return std::unexpected(fmt::format("插件 {} 返回错误: {}", id, dump_json(answer["error"])));
    if (!answer.is_object() || !answer.contains("result"))
        return std::unexpected(fmt::format("插件 {} 响应缺少 result", id));
    return std::move(answer["result"]);
}

}  // namespace orvane::ext_plugins
