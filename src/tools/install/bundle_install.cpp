/*
 * Installs one tool from the manifest into its npm package folder. install_tool_bundle finds the
 * bundle, sets the present package aside, and hands a private temporary folder to unpack_and_move,
 * which fetches the archive, checks its digest, unpacks it, moves the result into place and reads
 * the version back. Each step returns a Result and the first failure ends the chain; the temporary
 * folder is then removed and the old package restored in one place, so the steps need not undo
 * their own work. They share one cancel flag, cleared at the start, and the job's progress events.
 */
#include "tools/install/bundle_install.h"

#include "core/files/regular_file.h"
#include "core/files/zip_archive.h"
#include "core/net/http_client.h"
#include "core/text/system_error_text.h"
#include "platform/private_temp.h"
#include "tools/detection/local_version.h"
#include "tools/install/bundle_manifest.h"
#include "tools/install/package_backup.h"
#include "tools/npm/npm_package_name.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/npm_registry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace orvane::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto download_timeout = 1800s;
constexpr auto progress_interval = 200ms;
constexpr std::size_t copy_buffer = 256 * 1024;
constexpr std::size_t digest_buffer = 64 * 1024;
// A bundle is a whole Node.js package with its dependencies; ZIP entries are read into memory.
const ZipLimits bundle_limits{.max_entries = 200'000, .max_entry_bytes = 512ull << 20, .max_total_bytes = 1ull << 30};
// A bundle archive copied from a local path: no larger than what it may unpack to.
constexpr std::uintmax_t max_bundle_archive_bytes = 1ull << 30;

bool cancelled() { return install_cancel_flag().load(); }

// Decimal megabytes, not MiB: 12,345,678 bytes are shown as 12.35 MB.
double megabytes(std::uint64_t bytes) { return double(bytes) / 1'000'000.0; }

// Sends the transfer's numbers no more than once per progress_interval, and once at the end.
class TransferReport {
public:
    TransferReport(const BundleJob& job, std::uint64_t total, std::string_view verb)
        : m_job(job), m_total(total), m_verb(verb)
    {
    }
    void add(std::size_t bytes)
    {
        m_done += bytes;
        // m_last starts equal to m_start, so a transfer that ends within the first 200 ms sends
        // nothing from here and only the closing message of finish. After that at most five events
        // a second go out, however small the pieces are.
        if (Clock::now() - m_last >= progress_interval) {
            send(fmt::format("已{} {:.2f} MB / {:.2f} MB ({:.2f} MB/s)", m_verb, megabytes(m_done), megabytes(m_total),
                             speed()));
            m_last = Clock::now();
        }
    }
    void finish(std::string_view message) { send(message); }

private:
    double speed() const { return transfer_speed_mbps(m_done, Clock::now() - m_start); }
    void send(std::string_view message)
    {
        emit_tool_install_progress(m_job.progress, new_download_progress(m_job.tool_id, "downloading", message, m_done,
                                                                         m_total, speed()));
    }
    const BundleJob& m_job;
    std::uint64_t m_total;
    std::string_view m_verb;
    std::uint64_t m_done = 0;
    // Declared before m_last, which copies it: members are initialised in order of declaration.
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last = m_start;
};

// Runs the transfer through two callbacks that leave their outcome in the locals declared before
// the request: the first opens the archive once a 2xx head arrives, the second writes each piece.
// The tests after the call sort out why it ended, cancel first, so a stop the user asked for is
// not reported as a network fault.
Result<> download(const BundleJob& job, const BundleEntry& entry, const fs::path& archive)
{
    emit_tool_install_progress(job.progress,
                               new_tool_install_progress(job.tool_id, "downloading", fmt::format("正在连接 {}...", entry.url)));
    std::ofstream out;
    std::optional<TransferReport> report;
    std::optional<std::string> failure;
    bool stopped_by_cancel = false;
    HttpRequest request;
    request.url = entry.url;
    request.total_timeout = download_timeout;
    // The cancel also ends a download whose server has gone quiet, not only at its next piece.
    request.stop_requested = cancelled;
    const auto head = http_stream(
        request,
        [&](const HttpHead& head) {
            if (head.status < 200 || head.status > 299)
                return false;
            std::uint64_t total = entry.size;
            // The server's length replaces the manifest's size as the total; a header that stoull
            // cannot read throws before the assignment, so entry.size stays. The total only feeds
            // the progress numbers.
            if (const auto length = head.header("content-length")) {
                try {
                    total = std::stoull(*length);
                } catch (...) {
                }
            }
            out.open(archive, std::ios::binary | std::ios::trunc);
            if (!out) {
                failure = fmt::format("创建临时文件失败: {}", system_error_text(errno));
                return false;
            }
            // Engaged only here, so the second callback may use report unchecked, and the error
            // text below can tell from it whether the body had begun.
            report.emplace(job, total, "下载");
            return true;
        },
        [&](std::string_view chunk) {
            if (cancelled()) {
                stopped_by_cancel = true;
                return false;
            }
            out.write(chunk.data(), std::streamsize(chunk.size()));
            if (!out) {
                failure = fmt::format("写入文件失败: {}", system_error_text(errno));
                return false;
            }
            report->add(chunk.size());
            return true;
        });
    // A cancel can end the call in two ways: the piece callback saw the flag, or stop_requested
    // broke off the request, which then shows as a missing head.
    if (stopped_by_cancel || (!head && cancelled())) {
        out.close();
        std::error_code ignored;
        fs::remove(archive, ignored);
        return fail("已取消");
    }
    if (!head)
        return fail(report ? fmt::format("下载流错误: {}", head.error().text) : fmt::format("下载失败: {}", head.error().text),
                    head.error().detail);
    if (head->status < 200 || head->status > 299)
        return fail(fmt::format("下载返回 HTTP {}", http_status_text(head->status)));
    if (failure)
        return fail(*failure);
    // Catches a cancel that came after the last piece, when no callback was left to see it.
    if (cancelled()) {
        out.close();
        std::error_code ignored;
        fs::remove(archive, ignored);
        return fail("已取消");
    }
    // Closing writes out what is still buffered, so a full disk may show only now; testing the
    // stream just before the close would miss it.
    out.close();
    if (!out)
        return fail(fmt::format("写入文件失败: {}", system_error_text(errno)));
    report->finish("下载完成，准备校验...");
    return {};
}

Result<> copy_local(const BundleJob& job, const BundleEntry& entry, const fs::path& archive)
{
    const auto path = local_path_of(entry.url);
    emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "downloading",
                                                                       fmt::format("正在读取本地文件 {}...", path)));
    std::error_code error;
    // Size and content from one open: a pipe or device named by the manifest is refused unopened.
    auto in = open_regular_file(path, max_bundle_archive_bytes);
    if (!in)
        return fail(fmt::format("读取本地文件失败 {}: {}", path, file_error_text(in.error())));
    const auto length = in->size;
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(fmt::format("创建临时文件失败: {}", system_error_text(errno)));
    TransferReport report(job, length == 0 ? entry.size : length, "复制");
    std::vector<char> buffer(copy_buffer);
    while (true) {
        if (cancelled()) {
            out.close();
            fs::remove(archive, error);
            return fail("已取消");
        }
        // A short read is normal and only zero means the end of the file; a read interrupted by a
        // signal is tried again, as it is no failure.
        const auto read = ::read(in->descriptor.get(), buffer.data(), buffer.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return fail(fmt::format("读取文件失败: {}", system_error_text(errno)));
        const auto got = std::size_t(read);
        if (got == 0)
            break;
        out.write(buffer.data(), std::streamsize(got));
        if (!out)
            return fail(fmt::format("写入文件失败: {}", system_error_text(errno)));
        report.add(got);
    }
    out.close();
    if (!out)
        return fail(fmt::format("写入文件失败: {}", system_error_text(errno)));
    report.finish("读取完成，准备校验...");
    return {};
}

Result<> extract_zip_with_progress(const BundleJob& job, const fs::path& archive, const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(fmt::format("创建解压目录失败: {}", system_error_text(error)));
    auto entries = read_zip_file(archive, bundle_limits);
    if (!entries)
        return fail(fmt::format("读取压缩包失败: {}", entries.error().text), entries.error().detail);
    const std::size_t count = entries->size();
    emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "extracting",
                                                                       fmt::format("正在解压 {} 个文件...", count)));
    for (std::size_t i = 0; i < count; ++i) {
        if (cancelled())
            return fail("已取消");
        const auto& entry = (*entries)[i];
        const auto relative = sanitized_entry_path(entry.name);
        // A trailing backslash counts as well, since sanitized_entry_path reads it as a slash and
        // drops it; without this test "lib\" would be written as a file named lib.
        const bool is_folder = entry.kind == ZipEntryKind::Directory || entry.name.ends_with('/') ||
                               entry.name.ends_with('\\');
        if (entry.kind == ZipEntryKind::Symlink) {
            // A link could point the next entry's write outside the folder: never made.
            spdlog::warn("[tool_downloader] 跳过压缩包中的符号链接 {}", entry.name);
        } else if (is_folder || relative.empty()) {
            fs::create_directories(folder / relative, error);
            if (error)
                return fail(fmt::format("创建目录失败: {}", system_error_text(error)));
        } else {
            const auto path = folder / relative;
            fs::create_directories(path.parent_path(), error);
            if (error)
                return fail(fmt::format("创建目录失败: {}", system_error_text(error)));
            TRY(write_zip_entry_file(path, entry, {.create = "创建文件失败", .write = "解压文件失败"}));
        }
        // For 250 entries this reports after the 1st, 101st, 201st and 250th: 0.4, 40.4, 80.4 and
        // 100 percent. The second test makes sure that the last report says 100.
        if (i % 100 == 0 || i + 1 == count)
            emit_extraction_progress(job.progress, job.tool_id, double(i + 1) / double(count) * 100.0);
    }
    return {};
}

// The copy fallback of a move across file systems. Links are not followed: a bundle has none.
Result<> copy_dir_recursive(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error)
        return fail(system_error_text(error));
    return {};
}

// The order matters: the digest is checked before anything is unpacked, and the version is read
// only once the package stands at its final place, because the look-up starts from the tools
// folder and package name. On a failure after the move the new files are still at target, and the
// caller's restore has to deal with them.
Result<> unpack_and_move(const BundleJob& job, const BundleEntry& entry, const fs::path& temp, const fs::path& target)
{
    const auto archive = temp / (flat_npm_package_name(job.npm_package) + ".zip");
    if (entry.url.size() >= 7 && entry.url.starts_with("file://"))
        TRY(copy_local(job, entry, archive));
    else
        TRY(download(job, entry, archive));
    emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "verifying", "校验文件完整性..."));
    TRY(verify_file_sha256(archive, entry.sha256));
    const auto unpacked = temp / "extracted";
    TRY(extract_zip_with_progress(job, archive, unpacked));

    std::error_code error;
    std::vector<fs::directory_entry> top;
    // The iterator turns into the end on an error, so the loop stops quietly either way and the
    // test after it tells a failure from a finished listing.
    for (fs::directory_iterator it(unpacked, error), end; !error && it != end; it.increment(error))
        top.push_back(*it);
    if (error)
        return fail(fmt::format("读取解压目录失败: {}", system_error_text(error)));
    // An archive holding just "package/" with package.json in it yields extracted/package as
    // source; one with package.json and node_modules side by side yields extracted itself.
    // is_directory follows links, hence the separate link test.
    const bool single_folder = top.size() == 1 && top.front().is_directory() && !top.front().is_symlink();
    const auto source = single_folder ? top.front().path() : unpacked;

    fs::create_directories(target.parent_path(), error);
    fs::remove_all(target, error);
    fs::rename(source, target, error);
    // The temporary folder may lie on another file system than the tools folder, where rename
    // cannot work. Any other rename failure takes the copy path too, and both texts are reported
    // when the copy fails as well. The copied source is left for the caller's cleanup.
    if (error) {
        const auto rename_error = system_error_text(error);
        spdlog::warn("[tool_downloader] rename 跨卷失败，改用 copy: {} -> {} ({})", source.string(), target.string(),
                     rename_error);
        const auto copied = copy_dir_recursive(source, target);
        if (!copied)
            return fail(fmt::format("移动到目标目录失败（rename 跨卷 + copy 都失败）: rename={}, copy={}", rename_error,
                                    copied.error().text));
    }
    // A bundle laid out otherwise (its package.json not at its top, nor in its one top folder)
    // would stand there as a tool that detection never finds, and one of another version than the
    // manifest lists would be reported installed as that version: both are refused and the old one
    // put back.
    auto version = package_manifest_version(npm_package_manifest(job.tools_folder, job.npm_package));
    if (!version)
        return fail(fmt::format("预构建包结构无效，安装后读不到版本（{}）", version.error().text), version.error().detail);
    // One leading "v" is ignored on both sides, so v1.2.3 equals 1.2.3; the rest must match as
    // text, so 1.2 and 1.2.0 differ here although compare_versions holds them equal.
    const auto bare = [](std::string_view text) { return text.starts_with('v') ? text.substr(1) : text; };
    if (bare(*version) != bare(entry.version))
        return fail(fmt::format("预构建包版本不符: 清单为 {}，包内 package.json 为 {}", entry.version, *version));
    return {};
}

}  // namespace

// Keeps the ordinary components in order and resolves nothing: "C:\tools\..\a.txt" becomes
// tools/a.txt, not a.txt, because ".." is dropped rather than applied to the component before it.
fs::path sanitized_entry_path(std::string_view stored_name)
{
    const auto nul = stored_name.find('\0');
    std::string name(stored_name.substr(0, nul));
    for (auto& c : name)
        if (c == '\\')
            c = '/';
    fs::path clean;
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // A drive prefix ("C:") is dropped with the root, "." and "..".
        if (part.empty() || part == "." || part == ".." || (part.size() == 2 && part[1] == ':'))
            continue;
        // A part holds no slash, so appending it never replaces clean, as appending an absolute
        // path would.
        clean /= std::string(part);
    }
    return clean;
}

Result<> verify_file_sha256(const fs::path& file, std::string_view expected)
{
    // The installer's download may be what a vendor's script left: a pipe there is refused unopened.
    const auto in = open_regular_file(file, max_bundle_archive_bytes);
    if (!in)
        return fail(fmt::format("打开文件失败: {}", file_error_text(in.error())));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail("读取文件失败: SHA-256 不可用");
    std::vector<char> buffer(digest_buffer);
    for (;;) {
        const auto got = ::read(in->descriptor.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(fmt::format("读取文件失败: {}", system_error_text(errno)));
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string actual;
    // Two digits for each byte, so 10 becomes "0a"; the 32 bytes of SHA-256 give 64 characters. An
    // expected digest in capitals would not match.
    for (unsigned int i = 0; i < length; ++i)
        actual += fmt::format("{:02x}", digest[i]);
    if (actual != expected)
        return fail(fmt::format("SHA256 校验失败: 期望 {} 实际 {}", expected, actual));
    return {};
}

Result<> install_tool_bundle(const BundleJob& job)
{
    // A cancel left from an earlier installation would otherwise stop this one at its first check.
    install_cancel_flag().store(false);
    auto manifest = fetch_bundle_manifest(job.manifest_url);
    if (!manifest) {
        spdlog::warn("[tool_downloader] 获取清单失败: {}", manifest.error().text);
        const auto message = fmt::format("读取清单失败: {}", manifest.error().text);
        emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "manifest_error", message));
        return fail(message);
    }
    const auto entry = find_bundle(*manifest, job.tool_id, job.version, job.platform);
    if (!entry) {
        spdlog::info("[tool_downloader] 未找到 {} v{} (当前平台 {}) 的预构建包，回退 npm", job.tool_id, job.version,
                     job.platform);
        const auto message = fmt::format("清单里没有 {} v{} (平台 {}) 的预构建包", job.tool_id, job.version, job.platform);
        emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "bundle_missing", message));
        return fail(message);
    }
    spdlog::info("[tool_downloader] 找到包: {} v{} -> {} ({} bytes)", job.tool_id, job.version, entry->url, entry->size);
    emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "manifest",
                                                                       fmt::format("发现预构建包 {} v{}", job.npm_package,
                                                                                   job.version)));
    // Made before the package is set aside, so a failure here, like those above, returns with the
    // installation untouched.
    const auto temp = platform::create_private_temp_folder(fmt::format("orvane-tool-{}-", flat_npm_package_name(job.npm_package)));
    if (!temp)
        return fail(fmt::format("创建临时目录失败: {}", temp.error().text), temp.error().detail);

    const auto target = npm_package_dir(job.tools_folder, job.npm_package);
    // From here to the restore below the tool is missing from its usual place, throughout the
    // download. A new early return in between would leave it aside, so work that can fail belongs
    // in unpack_and_move.
    const auto set_aside = move_package_aside(target);
    const auto done = unpack_and_move(job, *entry, *temp, target);
    std::error_code ignored;
    // Removed before the outcome is looked at, as both outcomes need it. A folder that cannot be
    // removed does not change the result.
    fs::remove_all(*temp, ignored);
    if (!done) {
        restore_package_backup(target, set_aside);
        return done;
    }
    // The old package is given up only now that the new one stands in place and its version has
    // been read back.
    if (set_aside)
        fs::remove_all(*set_aside, ignored);
    remove_package_backups(target);
    emit_tool_install_progress(job.progress, new_tool_install_progress(job.tool_id, "done",
                                                                       fmt::format("{} v{} 安装完成", job.npm_package,
                                                                                   job.version)));
    return {};
}

}  // namespace orvane::tools
