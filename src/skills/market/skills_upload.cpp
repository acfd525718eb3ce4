/*
 * Sends the prepared index file to a server over SFTP, using an address, credentials and a pinned
 * host key taken from the settings. The order is fixed: connect, handshake, host key check, login,
 * SFTP channel, and only then the local file. The bytes go to a temporary remote name that is
 * renamed to the published path after the last one, so a transfer that breaks off leaves the
 * published file alone. The local file is deleted only after the rename succeeded.
 */
#include "skills/market/skills_upload.h"

#include "core/files/regular_file.h"
#include "core/text/base64.h"
#include "core/text/system_error_text.h"
#include "db/store/settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

// Applied twice: when the local file is opened, and again to the bytes actually read.
constexpr std::uintmax_t max_upload_bytes = 64u << 20;
// What one read of the local file takes, and one SFTP write sends at most.
constexpr std::size_t upload_piece_bytes = 256u << 10;

std::string setting_or(const db::Database& database, const char* key, std::string fallback)
{
    // A failed read, a missing value and an empty value all give the fallback, so clearing the
    // port setting brings back 22.
    auto value = db::read_setting(database, key);
    return value && *value && !(*value)->empty() ? **value : std::move(fallback);
}

// A TCP connection, the session and the SFTP channel, released in reverse order on every path.
struct Socket {
    // Zero is a valid descriptor, so -1 marks "none". The struct must not be copied, or the same
    // descriptor would be closed twice.
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
struct SessionFree {
    void operator()(LIBSSH2_SESSION* session) const
    {
        // The disconnect message still travels over the socket, so the session has to go before
        // the Socket that carries it.
        libssh2_session_disconnect(session, "bye");
        libssh2_session_free(session);
    }
};
// Shutting the channel down talks to the server through the session, which must still be alive.
struct SftpFree {
    void operator()(LIBSSH2_SFTP* sftp) const { libssh2_sftp_shutdown(sftp); }
};
struct HandleFree {
    void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
};
using Session = std::unique_ptr<LIBSSH2_SESSION, SessionFree>;
using Sftp = std::unique_ptr<LIBSSH2_SFTP, SftpFree>;
using Handle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleFree>;

// "[code] message" of the session's last error.
std::string ssh_error(LIBSSH2_SESSION* session)
{
    // The final 0 in the call below leaves the message buffer with the session: it is not freed
    // here, and its text is copied before a later call can change it.
    char* message = nullptr;
    int length = 0;
    const int code = libssh2_session_last_error(session, &message, &length, 0);
    return fmt::format("[{}] {}", code, message ? std::string(message, static_cast<std::size_t>(length)) : "");
}

// The same, with the server's SFTP status when the failure was one.
std::string sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp)
{
    auto text = ssh_error(session);
    // The SFTP status says something about this failure only when the session's last error was an
    // SFTP one; otherwise it could belong to an earlier operation.
    if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL)
        text += fmt::format(" (SFTP status {})", libssh2_sftp_last_error(sftp));
    return text;
}

// Tries each address of `host` in turn, each for at most `timeout`; the last attempt's reason.
Result<int> connect_to(const std::string& host, int port, std::chrono::milliseconds timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    // getaddrinfo returns codes of its own, so its text comes from gai_strerror and not from
    // errno.
    if (const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
        return fail(fmt::format("连接服务器失败: {}", gai_strerror(code)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    std::string last = "no address";
    for (auto* address = found; address; address = address->ai_next) {
        // Non-blocking mode lets connect return at once, so that poll can bound the wait.
        // SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol);
        if (fd < 0) {
            last = system_error_text(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd wait{fd, POLLOUT, 0};
                // The limit holds for each address separately: two silent addresses at 10 seconds
                // each take 20 seconds in all.
                const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
                socklen_t size = sizeof error;
                // A socket also becomes writable when the connection was refused, so the outcome
                // is read from SO_ERROR. That call replaces EINPROGRESS in `error` with 0 or the
                // real reason.
                if (ready == 0)
                    error = ETIMEDOUT;
                else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        // The SSH session works in blocking mode, so the socket is switched back before it is
        // handed out. The caller owns the descriptor from here on.
        if (error == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        last = system_error_text(error);
        ::close(fd);
    }
    return fail(fmt::format("连接服务器失败: {}", last));
}

// The presented key's SHA-256 fingerprint as ssh-keygen prints it.
std::string fingerprint(LIBSSH2_SESSION* session)
{
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    // An empty result cannot pass as a match, since it is only compared with a text that starts
    // with "SHA256:".
    if (!hash)
        return {};
    // The hash is 32 raw bytes that may include zeros, hence the explicit length. They encode to
    // 44 characters, the last one "=", and 43 remain after the padding is removed.
    auto text = encode_base64(std::string_view(hash, 32));
    while (text.ends_with('='))
        text.pop_back();
    return "SHA256:" + text;
}

// Whether the presented key is the pinned one: its fingerprint, the key's own Base64 alone, or
// that Base64 as the second word of a .pub line or the third of a known_hosts line.
bool host_key_matches(LIBSSH2_SESSION* session, std::string_view pinned)
{
    // A key pasted from a file often brings its line end along, and the comparisons below are
    // exact.
    while (!pinned.empty() && (pinned.back() == '\n' || pinned.back() == '\r' || pinned.back() == ' '))
        pinned.remove_suffix(1);
    while (!pinned.empty() && (pinned.front() == ' ' || pinned.front() == '\t'))
        pinned.remove_prefix(1);
    if (pinned.starts_with("SHA256:"))
        return pinned == fingerprint(session);
    std::size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &length, &type);
    if (!key)
        return false;
    std::istringstream words{std::string(pinned)};
    std::string first, second;
    // In "ssh-ed25519 KEY comment" the second word is already the key. In "host ssh-ed25519 KEY"
    // the first word is no key type, so a third word is read in place of the second.
    words >> first >> second;
    if (second.empty())
        second = first;  // the bare key
    // A known_hosts line starts with the host names; the key type follows.
    else if (!first.starts_with("ssh-") && !first.starts_with("ecdsa-"))
        words >> second;
    // The whole encoded key is compared. It contains its own type name, so the type word of the
    // line needs no check.
    return !second.empty() && second == encode_base64(std::string_view(key, length));
}

// What the host-key setting takes, for the texts that refuse a key.
constexpr std::string_view accepted_host_key_forms =
    "可填 SHA256 指纹（ssh-keygen -lf 所示）、公钥本身的 Base64、.pub 文件的一行或 known_hosts 的一行";

// The local file, opened for the upload: at most max_upload_bytes.
Result<RegularFile> open_local(const fs::path& file)
{
    auto opened = open_regular_file(file, max_upload_bytes);
    if (!opened)
        return fail(fmt::format("读取本地文件失败: {}", file_error_text(opened.error())));
    return std::move(*opened);
}

std::string temporary_name(const std::string& remote_path)
{
    unsigned char random[8] = {};
    RAND_bytes(random, sizeof random);
    std::string suffix;
    for (const unsigned char byte : random)
        suffix += fmt::format("{:02x}", byte);
    // The name stays in the target's folder, so the later rename does not have to cross file
    // systems. Eight bytes add 16 hex digits.
    return remote_path + ".upload-" + suffix;
}

// Copies `file` into the new remote file `path` a piece at a time: a large package is never held
// whole in memory.
Result<> write_remote(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, const std::string& path, RegularFile& file)
{
    // LIBSSH2_FXF_EXCL makes the open fail when the name already exists, so the upload does not
    // write into a file it did not create.
    Handle handle(libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned>(path.size()),
                                       LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC | LIBSSH2_FXF_EXCL,
                                       0644, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return fail(fmt::format("创建远程文件失败: {}", sftp_error(session, sftp)));
    std::string piece(upload_piece_bytes, '\0');
    std::uintmax_t read_so_far = 0;
    for (;;) {
        ssize_t got;
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        do
            got = ::read(file.descriptor.get(), piece.data(), piece.size());
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return fail(fmt::format("读取本地文件失败: {}", file_error_text({errno})));
        if (got == 0)
            break;
        // The file can grow after its size was checked at opening, so the bytes are counted as
        // they arrive.
        read_so_far += static_cast<std::uintmax_t>(got);
        if (read_so_far > file.limit)  // grown past the bound while read
            return fail(fmt::format("读取本地文件失败: {}", file_error_text({EFBIG, read_so_far, file.limit})));
        std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
        // One write may accept less than it was offered: if 30000 of 262144 bytes are taken, the
        // remaining 232144 are offered again.
        while (!bytes.empty()) {
            const auto written = libssh2_sftp_write(handle.get(), bytes.data(), bytes.size());
            // Zero is treated as a failure too, as the loop would otherwise offer the same bytes
            // without end.
            if (written <= 0)
                return fail(fmt::format("上传失败: {}", written == 0 ? "[0] 服务器未接收数据" : sftp_error(session, sftp)));
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // The handle is released so that it is closed once, here, where the result can be seen; the
    // deleter would discard an error reported on closing.
    if (libssh2_sftp_close_handle(handle.release()) != 0)
        return fail(fmt::format("上传失败: {}", sftp_error(session, sftp)));
    return {};
}

// Renames the uploaded file over the published one. A server that will not rename onto an existing
// name (SFTP version 3) gets the old file removed first.
Result<> publish(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, const std::string& from, const std::string& to)
{
    const auto rename = [&] {
        return libssh2_sftp_rename_ex(sftp, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                      static_cast<unsigned>(to.size()),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                          LIBSSH2_SFTP_RENAME_NATIVE);
    };
    if (rename() == 0)
        return {};
    // The result is not examined, because the second rename decides whether publishing succeeded.
    libssh2_sftp_unlink_ex(sftp, to.data(), static_cast<unsigned>(to.size()));
    if (rename() == 0)
        return {};
    return fail(fmt::format("上传失败: {}", sftp_error(session, sftp)));
}

}  // namespace

Result<UploadTarget> load_upload_target(const db::Database& database)
{
    UploadTarget target;
    target.host = setting_or(database, upload_host_setting, "");
    // The host has no default, so nothing can be uploaded until it is set.
    if (target.host.empty())
        return fail(fmt::format("未配置上传服务器（设置 {}）", upload_host_setting));
    const auto port = setting_or(database, upload_port_setting, "22");
    const auto parsed = std::from_chars(port.data(), port.data() + port.size(), target.port);
    // The whole text must be a number: "22a" parses as 22 but stops at the "a" and is refused, as
    // are 0 and 70000.
    if (parsed.ec != std::errc() || parsed.ptr != port.data() + port.size() || target.port < 1 || target.port > 65535)
        return fail(fmt::format("上传端口无效: {}", port));
    target.user = setting_or(database, upload_user_setting, "root");
    // The first value_or covers a failed read, the second a password that was never stored; both
    // give an empty one.
    target.password = db::read_secret_setting(database, db::skills_upload_password_setting).value_or(std::nullopt).value_or("");
    target.key_file = setting_or(database, upload_key_file_setting, "");
    // May be empty at this point. The upload refuses an empty key after the handshake, when it can
    // show the server's fingerprint.
    target.host_key = setting_or(database, upload_host_key_setting, "");
    target.remote_path = setting_or(database, upload_remote_path_setting, default_upload_remote_path);
    return target;
}

Result<std::string> upload_skills_file(const UploadTarget& target, const fs::path& local_file)
{
    std::error_code missing;
    // Looked up first, so that no connection is made when there is nothing to send.
    if (!fs::exists(local_file, missing))
        return fail("未找到 skills_upload.json，请先添加/删除技能");

    static std::once_flag initialised;
    // The library's global set-up is not thread-safe, so uploads running at the same time share a
    // single call.
    std::call_once(initialised, [] { libssh2_init(0); });

    // Socket, session and channel must be declared in this order: they are destroyed in reverse,
    // and each needs the one before it while closing.
    Socket socket{TRY(connect_to(target.host, target.port, target.connect_timeout))};
    Session session(libssh2_session_init());
    if (!session)
        return fail("创建SSH会话失败: [-6] 内存不足");
    libssh2_session_set_blocking(session.get(), 1);
    // The time-out bounds each blocking library call, not the upload as a whole.
    libssh2_session_set_timeout(session.get(), static_cast<long>(target.session_timeout.count()));
    if (libssh2_session_handshake(session.get(), socket.fd) != 0)
        return fail(fmt::format("SSH握手失败: {}", ssh_error(session.get())));

    // Both host key checks stand before the login, so the password is not sent to a server whose
    // key has not been matched.
    if (target.host_key.empty())
        return fail(fmt::format("未配置服务器主机密钥（设置 {}），已中止上传；服务器出示的是 {}，{}", upload_host_key_setting,
                                fingerprint(session.get()), accepted_host_key_forms));
    if (!host_key_matches(session.get(), target.host_key))
        return fail(fmt::format("服务器主机密钥不匹配（收到 {}），已中止上传；设置 {} {}", fingerprint(session.get()),
                                upload_host_key_setting, accepted_host_key_forms));

    const auto user_length = static_cast<unsigned>(target.user.size());
    // Without a key file the password logs in directly; with one it serves as the key's
    // passphrase, and an empty one is passed as none. The public key is left null for the library
    // to derive from the private one.
    const int authenticated =
        target.key_file.empty()
            ? libssh2_userauth_password_ex(session.get(), target.user.data(), user_length, target.password.data(),
                                           static_cast<unsigned>(target.password.size()), nullptr)
            : libssh2_userauth_publickey_fromfile_ex(session.get(), target.user.data(), user_length, nullptr,
                                                     target.key_file.c_str(),
                                                     target.password.empty() ? nullptr : target.password.c_str());
    if (authenticated != 0)
        return fail(fmt::format("SSH认证失败: {}", ssh_error(session.get())));

    Sftp sftp(libssh2_sftp_init(session.get()));
    if (!sftp)
        return fail(fmt::format("创建SFTP失败: {}", ssh_error(session.get())));
    auto file = TRY(open_local(local_file));

    const auto temporary = temporary_name(target.remote_path);
    auto written = write_remote(session.get(), sftp.get(), temporary, file);
    if (written)
        written = publish(session.get(), sftp.get(), temporary, target.remote_path);
    if (!written) {
        // Clears away what a failed attempt left on the server. The error text was formed earlier,
        // so this call cannot change the reported reason.
        libssh2_sftp_unlink_ex(sftp.get(), temporary.data(), static_cast<unsigned>(temporary.size()));
        return fail(written.error());
    }
    // The upload has already succeeded, so a failed removal is ignored. Once the file is gone,
    // another upload is refused until the next edit writes a new one.
    std::error_code ignored;
    fs::remove(local_file, ignored);
    return std::string("上传成功！");
}

}  // namespace orvane::skills
