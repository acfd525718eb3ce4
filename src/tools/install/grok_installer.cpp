/*
 * Installs one executable by leaving the network work to a shell script and keeping the decisions
 * in C++. The script's output is cut into lines, each line is parsed into a marker, and the
 * markers update the run's version, digest and last error and send progress events. Once the
 * script has ended well, there must be a version and a matching digest before the download is
 * copied into the home folder. The temporary folder has to last until then, since the copying
 * reads from it.
 */
#include "tools/install/grok_installer.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/net/http_client.h"
#include "core/process/child_process.h"
#include "core/text/system_error_text.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/install/bundle_install.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds the whole script. Its own curl limits add up to less: four version checks of 5 s, 300 s
// for the download and 30 s for the digest make 350 s.
constexpr auto installer_timeout = 900s;

// $1: the store's base address; $2: where the download goes. Prints one marker per line.
constexpr std::string_view installer_script = R"SH(set -u
base="$1"
out="$2"
case "$(uname -m)" in
  x86_64|amd64) arch=x86_64 ;;
  aarch64|arm64) arch=aarch64 ;;
  *) echo "ERR:UNSUPPORTED_ARCH $(uname -m)"; exit 1 ;;
esac
platform="linux-$arch"
echo "SOURCE:GCS"
version=""
last_error="no answer"
for candidate in 0.2.3 0.2.2 0.2.1 0.2.0; do
  if reply=$(curl -sSI --max-time 5 "$base/grok-$candidate-$platform" 2>&1); then
    status=$(printf '%s\n' "$reply" | head -n 1 | tr -d '\r')
    case "$status" in
      HTTP/*" 200"*) version="$candidate"; break ;;
    esac
    last_error="$status"
  else
    last_error="curl:$?"
  fi
done
if [ -z "$version" ]; then
  echo "ERR:NO_VERSION $last_error"
  exit 1
fi
echo "VERSION:$version"
url="$base/grok-$version-$platform"
echo "DOWNLOAD_START"
echo "DOWNLOAD:$url"
total=$(printf '%s' "$reply" | tr -d '\r' | sed -n 's/^[Cc]ontent-[Ll]ength: *//p' | tail -n 1)
curl -fsSL --max-time 300 -o "$out" "$url" 2>"$out.err" &
fetch=$!
echo "PROGRESS:0"
shown=0
while kill -0 "$fetch" 2>/dev/null; do
  if [ -n "$total" ] && [ "$total" -gt 0 ] && [ -f "$out" ]; then
    percent=$(( $(wc -c < "$out") * 100 / total / 5 * 5 ))
    if [ "$percent" -ne "$shown" ]; then echo "PROGRESS:$percent"; shown=$percent; fi
  fi
  sleep 0.2
done
wait "$fetch"
fetched=$?
if [ "$fetched" -ne 0 ]; then
  echo "ERR:DOWNLOAD curl:$fetched"
  exit 1
fi
echo "PROGRESS:100"
digest=$(curl -fsS --max-time 30 "$url.sha256" 2>/dev/null | tr -d '\r' | head -n 1 | cut -d ' ' -f 1)
echo "SHA256:$digest"
)SH";

// From each ESC it jumps to the next "m", and the loop's own step then passes the "m":
// ESC[32mVERSION:1 gives VERSION:1.
std::string strip_colour(std::string_view line)
{
    std::string clean;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\x1b') {
            clean += line[i];
            continue;
        }
        const auto end = line.find('m', i);
        if (end == std::string_view::npos)
            break;
        i = end;
    }
    return clean;
}

// A reason the script gives: "curl:N" (curl's exit status), an HTTP status line, or its own words.
std::string reason_text(std::string_view reason)
{
    // Text after "curl:" that is not wholly a number, or is too large for an int, falls through
    // and is returned unchanged at the end.
    if (reason.starts_with("curl:")) {
        int code = 0;
        const auto digits = reason.substr(5);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        // 22: curl -f saw an HTTP error status, which the library itself never reports.
        if (error == std::errc() && end == digits.data() + digits.size())
            return code == 22 ? "服务器返回了错误状态" : curl_failure_text(code);
    }
    // The protocol is cut off at the first blank: "HTTP/1.1 404 Not Found" leaves "404 Not Found".
    if (reason.starts_with("HTTP/"))
        if (const auto blank = reason.find(' '); blank != std::string_view::npos)
            return fmt::format("服务器返回 {}", trim_blank(reason.substr(blank + 1)));
    return std::string(reason);
}

// An ERR: line's words for the user: the script names what failed and why.
std::string error_text(std::string_view value)
{
    // Gives the translated reason when the line is of this kind, else nothing, so the kinds below
    // are tried in turn. "NO_VERSION curl:28" matches the first and passes "curl:28" to
    // reason_text.
    const auto reason = [&](std::string_view kind) -> std::optional<std::string> {
        if (!value.starts_with(kind))
            return std::nullopt;
        return reason_text(trim_blank(value.substr(kind.size())));
    };
    if (const auto why = reason("NO_VERSION"))
        return fmt::format("未找到可用的 Grok Build 版本（{}）", *why);
    if (const auto why = reason("DOWNLOAD"))
        return fmt::format("下载失败（{}）", *why);
    if (const auto why = reason("UNSUPPORTED_ARCH"))
        return fmt::format("不支持此处理器架构: {}", *why);
    return std::string(value);
}

// Takes only a whole unsigned number: "+40" gives 40, while "", "-5", "40%" and values beyond 32
// bits give nothing. The "+" is removed by hand because from_chars doesn't accept one.
std::optional<unsigned> read_percent(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || value.empty())
        return std::nullopt;
    return number;
}

Result<> copy_executable(const fs::path& from, const fs::path& to)
{
    // The program's own size is far below this; a pipe left by the script is refused unopened.
    constexpr std::uintmax_t max_program_bytes = 1ull << 30;
    const auto bytes = read_regular_file(from, max_program_bytes);
    if (!bytes)
        return fail("读取下载文件失败", file_error_text(bytes.error()));
    TRY(write_file_atomically(to, *bytes, fs::perms(0755)));
    std::error_code error;
    // Sets the mode outright, so the umask can't leave the program without its execute bits.
    fs::permissions(to, fs::perms(0755), error);
    if (error)
        return fail(system_error_text(error));
    return {};
}

}  // namespace

std::string grok_store_url(const std::optional<std::string>& stored)
{
    const auto usable = [](std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); };
    if (const char* value = std::getenv(grok_store_variable); value && usable(value))
        return value;
    if (stored && usable(*stored))
        return *stored;
    return default_grok_store;
}

fs::path grok_exe_path(const fs::path& home) { return home / ".grok" / "bin" / "grok"; }

GrokMarker parse_grok_marker(std::string_view raw)
{
    // Trimmed before and after, since removing colour codes can bare blanks that stood inside
    // them. `line` and the values cut from it point into `cleaned`, so what the marker keeps is
    // copied.
    const std::string cleaned = strip_colour(trim_blank(raw));
    const std::string_view line = trim_blank(cleaned);
    GrokMarker marker;
    const auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!line.starts_with(prefix))
            return std::nullopt;
        return trim_blank(line.substr(prefix.size()));
    };
    if (const auto value = after("PROGRESS:")) {
        if (const auto percent = read_percent(*value)) {
            marker.step = "downloading";
            // Held at 95, as the digest check and the copying still follow: PROGRESS:100 shows
            // 95%.
            marker.message = fmt::format("下载中... {}%", std::min(*percent, 95u));
        }
    } else if (const auto value = after("VERSION:")) {
        marker.version = std::string(*value);
        marker.step = "downloading";
        marker.message = fmt::format("检测到版本 v{}", *value);
    } else if (const auto value = after("SHA256:")) {
        // No step is set, so the digest is stored without an event. An empty value still counts as
        // present and is caught later by the length check.
        marker.sha256 = std::string(*value);
    } else if (line == "INSTALL_START") {
        marker.step = "installing";
        marker.message = "正在安装到 ~/.grok/bin...";
    } else if (line == "DOWNLOAD_START") {
        marker.step = "downloading";
        marker.message = "正在下载 Grok Build...";
    } else if (const auto value = after("DONE:")) {
        marker.step = "done";
        marker.message = fmt::format("Grok Build v{} 安装完成", *value);
    } else if (const auto value = after("ERR:")) {
        marker.step = "error";
        marker.message = error_text(*value);
    }
    return marker;
}

Result<std::string> install_grok_build(std::string_view tool_id, const std::string& store_url, Progress progress)
{
    emit_install_step(progress, tool_id, "preparing", "准备安装 Grok Build...");
    emit_install_step(progress, tool_id, "downloading", "正在连接 Grok 服务器...");
    const auto temp = platform::create_private_temp_folder("grok-install-");
    if (!temp)
        return fail(fmt::format("创建安装脚本失败: {}", temp.error().text), temp.error().detail);
    // Declared as soon as the folder exists, so that every later return removes it together with
    // the download and curl's error text; a failed removal is ignored.
    struct RemoveTemp {
        fs::path path;
        ~RemoveTemp()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_temp{*temp};
    const auto download = *temp / "grok-download";

    std::string version;
    std::string expected_digest;
    std::string reported_error;  // the script's last ERR: words
    std::string pending;
    // Folds each marker into the variables above, a later value replacing an earlier one. A line
    // with no step, such as DOWNLOAD: with the address, sends nothing.
    const auto on_line = [&](std::string_view line) {
        const auto marker = parse_grok_marker(lossy_utf8(line));
        if (marker.version)
            version = *marker.version;
        if (marker.sha256)
            expected_digest = *marker.sha256;
        if (marker.step == "error")
            reported_error = marker.message;
        if (marker.step)
            emit_install_step(progress, tool_id, *marker.step, marker.message);
    };
    SpawnOptions options;
    // After the script text come its $0, $1 and $2. The address and the path travel as arguments,
    // so the shell doesn't parse them as code.
    options.argv = {"/bin/sh", "-c", std::string(installer_script), "grok-install", store_url, download.string()};
    RunOptions run_options;
    run_options.timeout = installer_timeout;
    // Standard error is drained by run_captured and only logged.
    run_options.on_stdout = [&](std::string_view chunk) {
        // Chunks can end anywhere: "VERS" and then "ION:0.2.3\nDOWN" handles VERSION:0.2.3 and
        // leaves DOWN waiting for its rest.
        pending.append(chunk);
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string_view line(pending.data(), end);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            // `line` points into `pending`, so it must be used before the erase.
            on_line(line);
            pending.erase(0, end + 1);
        }
    };
    const auto run = run_captured(std::move(options), run_options);
    if (!run)
        return fail(fmt::format("启动安装进程失败: {}", run.error().text), run.error().detail);
    // Handles a last line that ended without a newline.
    if (!pending.empty())
        on_line(pending);
    if (!run->stderr_text.empty())
        spdlog::info("[grok] installer stderr: {}", lossy_utf8(run->stderr_text));
    if (!run->status.success()) {
        // The ERR: line already sent its event through on_line, so only the silent case below
        // sends one.
        if (!reported_error.empty())
            return fail(fmt::format("Grok Build 安装失败: {}", reported_error), fmt::format("exit {}", run->status.code));
        emit_install_step(progress, tool_id, "error", "安装失败，进程退出码异常");
        return fail("Grok Build 安装失败", fmt::format("exit {}", run->status.code));
    }
    if (version.empty()) {
        emit_install_step(progress, tool_id, "error", "未获取到版本号，安装可能失败");
        return fail("未获取到 Grok Build 版本号");
    }
    // The download runs only after it matches the digest published beside it.
    if (expected_digest.size() != 64) {
        // The script exits with 0 even when the digest could not be fetched, because its last
        // command is an echo; the gap shows only here, as an empty value.
        emit_install_step(progress, tool_id, "error", "未获取到安装文件的 SHA256 校验值");
        return fail("Grok Build 安装失败: 未获取到安装文件的 SHA256 校验值");
    }
    // Checked before anything in the home folder is touched, so a mismatch leaves an earlier
    // installation as it was.
    if (const auto checked = verify_file_sha256(download, expected_digest); !checked) {
        emit_install_step(progress, tool_id, "error", checked.error().text);
        return fail(fmt::format("Grok Build 安装失败: {}", checked.error().text));
    }

    emit_install_step(progress, tool_id, "installing", "正在安装到 ~/.grok/bin...");
    const auto home = platform::home_dir();
    const auto exe = grok_exe_path(home);
    std::error_code error;
    fs::create_directories(exe.parent_path(), error);
    // The same program is installed under two names, as two full copies; the first failure ends
    // the run.
    for (const auto& target : {exe, exe.parent_path() / "agent"})
        if (const auto copied = copy_executable(download, target); !copied) {
            emit_install_step(progress, tool_id, "error", fmt::format("安装失败: {}", copied.error().text));
            return fail(fmt::format("Grok Build 安装失败: {}", copied.error().text), copied.error().detail);
        }
    emit_install_step(progress, tool_id, "done", fmt::format("Grok Build v{} 安装完成", version));

    emit_install_step(progress, tool_id, "verifying", "验证安装...");
    // With an error_code a failed look-up gives false instead of throwing, so it is reported as
    // missing too.
    if (!fs::exists(exe, error))
        return fail(fmt::format("安装验证失败: {} 不存在", exe.string()));
    emit_install_step(progress, tool_id, "done", fmt::format("Grok Build v{} 安装成功！", version));
    return fmt::format("Grok Build v{} 安装完成", version);
}

}  // namespace orvane::tools
