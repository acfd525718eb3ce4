#include "online/installer_download.h"

#include "core/events.h"
#include "core/files/in_place_write.h"
#include "core/files/minisign.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/text/ascii.h"
#include "core/text/system_error_text.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "platform/open_with_system.h"
#include "online/update_check.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace orvane::online {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto download_timeout = 300s;
constexpr std::size_t max_side_file_bytes = 64u << 10;  // the ".sha256" and ".minisig" files
constexpr std::string_view deb_magic = "!<arch>\n";

void emit_progress(const json& payload)
{
    emit_json_event(download_progress_event, payload);
}

// Emits the failure payload and gives the error to answer with.
std::unexpected<Error> failed(std::string message, std::string detail = {})
{
    emit_progress(json{{"error", message}, {"progress", -1}});
    return fail(std::move(message), std::move(detail));
}

void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::uint64_t announced_length(const HttpHead& head)
{
    const auto text = head.header("content-length").value_or("");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    return error == std::errc() && end == text.data() + text.size() ? length : 0;
}

// The text up to the first Unicode white space, leading white space skipped.
std::string_view first_token(std::string_view text)
{
    text = trim_white_space(text);
    for (std::size_t at = 0; at < text.size();) {
        const auto sequence = utf8_sequence_at(text, at);
        if (!sequence.complete()) {
            ++at;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[at]);
        char32_t c = sequence.needed == 1 ? lead : lead & (0x7F >> sequence.needed);
        for (std::size_t i = 1; i < sequence.needed; ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (is_white_space(c))
            return text.substr(0, at);
        at += sequence.needed;
    }
    return text;
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// A small side file beside the package: its body when the answer is 2xx, none otherwise.
std::optional<std::string> fetch_side_file(const std::string& url, const CancelToken* cancel)
{
    HttpRequest request;
    request.url = url;
    request.total_timeout = 30s;
    request.cancel = cancel;
    std::string body;
    int status = 0;
    auto head = http_stream(
        request,
        [&](const HttpHead& got) {
            status = got.status;
            return status >= 200 && status <= 299;
        },
        [&](std::string_view chunk) {
            body.append(chunk.substr(0, max_side_file_bytes - body.size()));
            return body.size() < max_side_file_bytes;
        });
    if (!head || status < 200 || status > 299)
        return std::nullopt;
    return body;
}

// "[60, 33, 68, 79]": up to the first four bytes as decimal numbers.
std::string head_bytes(std::string_view bytes)
{
    std::string shown = "[";
    for (std::size_t i = 0; i < std::min<std::size_t>(4, bytes.size()); ++i)
        shown += fmt::format("{}{}", i ? ", " : "", static_cast<unsigned char>(bytes[i]));
    return shown + "]";
}

// Writes the package to `path`, a new file in the user's own downloads folder (created when
// missing). A failure removes what was written.
Result<> write_package(const fs::path& path, std::string_view bytes)
{
    std::error_code created;
    fs::create_directories(path.parent_path(), created);
    if (created)
        return fail(system_error_text(created));
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return fail(system_error_text(errno));
    const int written = write_all(descriptor, bytes);
    const int closed = ::close(descriptor) != 0 ? errno : 0;
    if (written != 0 || closed != 0) {
        remove_quietly(path);
        return fail(system_error_text(written != 0 ? written : closed));
    }
    return {};
}

// The package as it now stands in the downloads folder, which others write to as well: a pipe or
// a device put at its name is refused unopened, a file past the largest package unread.
Result<std::string> read_back(const fs::path& path)
{
    auto bytes = read_regular_file(path, max_package_bytes);
    if (!bytes)
        return fail(file_error_text(bytes.error()));
    return std::move(*bytes);
}

}  // namespace

std::int64_t progress_percent(std::uint64_t downloaded, std::uint64_t total)
{
    return static_cast<std::int64_t>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
}

Result<std::string> download_and_install(const InstallerDownload& download)
{
    const auto& url = download.url;
    if (url.empty())
        return fail("Download URL is empty");
    if (!allowed_update_address(url, download.site))
        return fail(fmt::format("下载地址必须使用 https: {}", url));
    // Checked before anything is fetched: without a usable key nothing could be installed.
    auto key = parse_minisign_public_key(download.public_key);
    if (!key)
        return fail(fmt::format("更新公钥无效: {}", key.error().text));
    // A validly signed package is only the one offered if its signature names the offered version,
    // and one no newer than the running program would be a downgrade, also when signed.
    const auto& offered = download.offered_version;
    if (offered.empty())
        return fail("无法确认安装包的版本: 请先检查更新");
    const auto order = compare_dotted_versions(offered, download.running_version);
    if (!order)
        return fail(fmt::format("无法确认安装包的版本: 版本号 {} 无效", offered));
    if (*order <= 0)
        return fail(fmt::format("拒绝安装: 版本 {} 不比当前版本 {} 新", offered, download.running_version));

    // The user's downloads folder keeps the package until it is installed by hand (a runtime or
    // temporary folder may be emptied at logout first). Until every check has passed it bears a
    // ".part" name, and any failure removes it, so a package found there under its own name is
    // whole and verified.
    const auto folder = platform::downloads_dir();
    const auto millis = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count());
    const fs::path path = folder / fmt::format("Orvane_update_{}.deb", millis);
    const fs::path partial = fs::path(path).concat(".part");
    spdlog::info("[update] Downloading to: {}", path.string());

    emit_progress(json{{"progress", 0}, {"status", "starting"}});
    HttpRequest request;
    request.url = url;
    request.total_timeout = download_timeout;
    request.cancel = download.cancel;
    std::string buffer;
    std::uint64_t total = 0, downloaded = 0;
    bool got_head = false, too_large = false;
    auto head = http_stream(
        request,
        [&](const HttpHead& response) {
            got_head = true;
            total = announced_length(response);
            spdlog::info("[update] Total size: {} bytes", total);
            spdlog::info("[update] Downloading to memory...");
            if (total > max_package_bytes) {
                too_large = true;
                return false;
            }
            buffer.reserve(total);
            emit_progress(json{{"downloaded", 0}, {"progress", 0}, {"total", total}});
            return true;
        },
        [&](std::string_view piece) {
            if (downloaded + piece.size() > max_package_bytes) {
                too_large = true;
                return false;
            }
            downloaded += piece.size();
            buffer.append(piece);
            if (total > 0)
                emit_progress(json{{"downloaded", downloaded}, {"progress", progress_percent(downloaded, total)},
                                   {"total", total}});
            return true;
        });
    if (too_large)
        return failed(fmt::format("下载中断: 安装包超过 {} MiB 上限 (已下载 {} bytes)", max_package_bytes >> 20,
                                  downloaded));
    if (!head && !got_head)
        return failed(head.error().text, head.error().detail);
    if (!head)
        return failed(fmt::format("下载中断: {} (已下载 {} bytes)", head.error().text, downloaded),
                      head.error().detail);

    spdlog::info("[update] Downloaded {} bytes to memory, now writing to file...", buffer.size());
    if (auto written = write_package(partial, buffer); !written)
        return failed(fmt::format("写入文件失败: {} (路径: {})", written.error().text, path.string()));
    spdlog::info("[update] Download complete: {} bytes", downloaded);
    if (total > 0 && downloaded != total) {
        remove_quietly(partial);
        return failed(fmt::format("下载不完整: 期望 {} bytes, 实际 {} bytes", total, downloaded));
    }

    std::error_code size_error;
    const auto on_disk = fs::file_size(partial, size_error);
    if (size_error) {
        remove_quietly(partial);
        return failed(fmt::format("无法读取下载文件: {}", system_error_text(size_error)));
    }
    if (on_disk != downloaded) {
        remove_quietly(partial);
        return failed(fmt::format("文件大小不匹配: 期望 {} bytes, 文件系统显示 {} bytes", downloaded, on_disk));
    }
    spdlog::info("[update] File verified: {} bytes on disk", on_disk);

    const auto checksum_url = url + ".sha256";
    spdlog::info("[update] Fetching checksum: {}", checksum_url);
    if (auto checksum = fetch_side_file(checksum_url, download.cancel); !checksum) {
        spdlog::info("[update] No .sha256 file, skip checksum (backward compatible)");
    } else if (const auto expected = first_token(*checksum); !expected.empty()) {
        const auto actual = sha256_hex(buffer);
        if (ascii_lower(expected) != actual) {
            remove_quietly(partial);
            return failed(fmt::format("SHA256 校验失败: 期望 {} 实际 {}", expected, actual));
        }
        spdlog::info("[update] SHA256 verified: {}", actual);
    }
    buffer = {};

    auto package = read_back(partial);
    if (!package) {
        remove_quietly(partial);
        return failed(fmt::format("读取下载文件失败: {}", package.error().text));
    }
    if (!package->starts_with(deb_magic)) {
        remove_quietly(partial);
        return failed(fmt::format("下载文件不是合法可执行文件（头部: {}），请重试", head_bytes(*package)));
    }
    spdlog::info("[update] Package header verified");

    // The signature covers the bytes read back from disk: exactly what will be installed.
    const auto signature = fetch_side_file(url + ".minisig", download.cancel);
    if (!signature) {
        remove_quietly(partial);
        return failed(fmt::format("安装包签名校验失败: 无法获取签名文件 {}.minisig", url));
    }
    const auto verified = verify_minisign(*key, *package, *signature);
    if (!verified) {
        remove_quietly(partial);
        return failed(fmt::format("安装包签名校验失败: {}", verified.error().text));
    }
    if (!trusted_comment_names_version(*verified, offered)) {
        remove_quietly(partial);
        return failed(fmt::format("安装包签名校验失败: 签名说明“{}”不是版本 {} 的安装包", lossy_utf8(*verified), offered));
    }
    spdlog::info("[update] Signature verified");

    std::error_code renamed;
    fs::rename(partial, path, renamed);
    if (renamed) {
        remove_quietly(partial);
        return failed(fmt::format("写入文件失败: {} (路径: {})", system_error_text(renamed), path.string()));
    }

    const auto message = fmt::format("安装系统软件包需要管理员权限。请手动安装: {}", path.string());
    emit_progress(json{{"message", message}, {"path", path.string()}, {"progress", 100}, {"status", "manual_required"}});
    spdlog::info("[update] Verified package left for manual installation: {}", path.string());
    if (auto opened = platform::open_with_system(folder.string()); !opened)
        spdlog::info("[update] Could not open the package's folder: {}", opened.error().text);
    return fmt::format("下载完成。请手动安装: {}", path.string());
}

}  // namespace orvane::online
