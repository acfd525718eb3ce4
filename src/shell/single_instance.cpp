#include "shell/single_instance.h"

#include "core/json.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "platform/paths.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace orvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_message = 1024 * 1024;
constexpr int io_timeout_ms = 5000;

Result<sockaddr_un> socket_address(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return fail("单实例检查失败", "socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool wait_for(int fd, short events)
{
    pollfd entry{fd, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, io_timeout_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT))
            return false;
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads until the peer shuts its side down; nothing when it takes too long or sends too much.
std::optional<std::string> read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN))
            return std::nullopt;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > max_message)
            return std::nullopt;
    }
}

// The socket is created with the process umask; only a folder that no one else may enter keeps
// other users from reaching it, without changing the umask under the other threads' feet.
Result<> check_private_folder(const fs::path& folder)
{
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0)
        return fail("单实例检查失败", fmt::format("{}: {}", folder.string(), system_error_text(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return fail("单实例检查失败",
                    fmt::format("{} is not a folder of mode 0700 owned by this user", folder.string()));
    return {};
}

bool peer_is_same_user(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

enum class Handover { Delivered, NobodyListens };

// Hands `self` to the instance listening at `address`.
Result<Handover> hand_over(const sockaddr_un& address, const SecondStart& self)
{
    Descriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0)
        return fail("单实例检查失败", system_error_text(errno));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT)
            return Handover::NobodyListens;
        return fail("单实例检查失败", fmt::format("connect: {}", system_error_text(errno)));
    }
    if (!peer_is_same_user(client.get()))
        return fail("单实例检查失败", "the socket belongs to another user");
    const std::string message = dump_json(json{{"args", self.args}, {"cwd", self.working_directory}});
    if (!write_all(client.get(), message))
        return fail("单实例检查失败", "could not send the arguments");
    ::shutdown(client.get(), SHUT_WR);
    // The first instance answers once it has taken the message.
    const auto answer = read_all(client.get());
    if (!answer || *answer != "ok")
        return fail("单实例检查失败", "no answer from the running instance");
    return Handover::Delivered;
}

}  // namespace

struct SingleInstanceGuard::Impl {
    fs::path path;
    Descriptor listener;
    Descriptor stop_read, stop_write;   // a pipe that wakes the thread to end
    ino_t inode = 0;
    std::thread thread;

    ~Impl()
    {
        if (thread.joinable()) {
            const char byte = 0;
            [[maybe_unused]] auto ignored = ::write(stop_write.get(), &byte, 1);
            thread.join();
        }
        // Removed only while it is still ours: a later instance may have taken the name over.
        struct stat now{};
        if (::stat(path.c_str(), &now) == 0 && now.st_ino == inode)
            ::unlink(path.c_str());
    }

    void serve(const std::function<void(SecondStart)>& on_second_start)
    {
        for (;;) {
            pollfd entries[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (entries[1].revents)
                return;
            Descriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0 || !peer_is_same_user(client.get()))
                continue;
            const auto text = read_all(client.get());
            if (!text)
                continue;
            const json message = parse_json(*text).value_or(json());
            if (!message.is_object())
                continue;
            SecondStart start;
            if (message.contains("args") && message["args"].is_array())
                for (const auto& arg : message["args"])
                    if (arg.is_string())
                        start.args.push_back(arg.get<std::string>());
            // Read as leniently as the arguments: a member of another type must not throw out of this thread.
            if (const auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string())
                start.working_directory = cwd->get<std::string>();
            write_all(client.get(), "ok");
            on_second_start(std::move(start));
        }
    }
};

Result<fs::path> SingleInstanceGuard::default_socket_path()
{
    const fs::path folder = TRY(platform::private_temp_dir());
    return folder / (std::string(platform::app_identifier) + ".sock");
}

Result<fs::path> SingleInstanceGuard::fallback_socket_path()
{
    const fs::path folder = platform::app_data_dir() / "instance";
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("单实例检查失败", fmt::format("{}: {}", folder.string(), system_error_text(errno)));
    TRY(check_private_folder(folder));
    return folder / (std::string(platform::app_identifier) + ".sock");
}

Result<std::optional<SingleInstanceGuard>> SingleInstanceGuard::claim(const fs::path& socket_path,
                                                                      const SecondStart& self)
{
    const sockaddr_un address = TRY(socket_address(socket_path));
    TRY(check_private_folder(socket_path.parent_path()));
    // Two rounds: a start that loses the race to bind finds the winner listening on the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (TRY(hand_over(address, self)) == Handover::Delivered)
            return std::optional<SingleInstanceGuard>{};

        auto impl = std::make_unique<Impl>();
        impl->path = socket_path;
        impl->listener = Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (impl->listener.get() < 0)
            return fail("单实例检查失败", system_error_text(errno));
        // Nobody listens: whatever is at the path is a stale socket of an instance that ended.
        struct stat existing{};
        if (::lstat(socket_path.c_str(), &existing) == 0) {
            if (!S_ISSOCK(existing.st_mode))
                return fail("单实例检查失败", "not a socket: " + socket_path.string());
            ::unlink(socket_path.c_str());
        }
        const int bound = ::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int bind_errno = errno;
        if (bound != 0) {
            if (bind_errno == EADDRINUSE)
                continue;
            return fail("单实例检查失败", fmt::format("bind {}: {}", socket_path.string(), system_error_text(bind_errno)));
        }
        if (::listen(impl->listener.get(), 16) != 0)
            return fail("单实例检查失败", system_error_text(errno));
        struct stat ours{};
        if (::stat(socket_path.c_str(), &ours) == 0)
            impl->inode = ours.st_ino;
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            return fail("单实例检查失败", system_error_text(errno));
        impl->stop_read = Descriptor(pipe_ends[0]);
        impl->stop_write = Descriptor(pipe_ends[1]);
        return std::optional<SingleInstanceGuard>(SingleInstanceGuard(std::move(impl)));
    }
    return fail("单实例检查失败", "the socket is in use but nobody answers: " + socket_path.string());
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::listen(std::function<void(SecondStart)> on_second_start)
{
    if (m_impl->thread.joinable())
        return;
    m_impl->thread = std::thread([impl = m_impl.get(), handler = std::move(on_second_start)] { impl->serve(handler); });
}

}  // namespace orvane::shell
