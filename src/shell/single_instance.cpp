#include "shell/single_instance.h"

#include "core/json.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "platform/paths.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvane::shell {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_message = 1024 * 1024;
// How long the instance gives each caller for its whole message: a later start sends it at once, so
// only a caller that dribbles or sends nothing ever meets this bound.
constexpr std::chrono::milliseconds caller_bound{2000};
// Callers served at once; one past this makes the oldest give way.
constexpr std::size_t max_callers = 32;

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

int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool wait_for(int fd, short events, Clock::time_point deadline)
{
    pollfd entry{fd, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, milliseconds_until(deadline));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, deadline))
            return false;
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads until the peer shuts its side down; nothing when the deadline passes first, the peer
// resets the connection after it sent something or sends too much.
std::optional<std::string> read_all(int fd, Clock::time_point deadline)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline))
            return std::nullopt;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A call the peer dropped unread (its listener closed with the call still waiting) ends
        // as one it closed.
        if (got < 0 && errno == ECONNRESET && text.empty())
            return text;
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

std::optional<ucred> peer_of(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials;
}

bool peer_is_same_user(int fd)
{
    const auto peer = peer_of(fd);
    return peer && peer->uid == ::geteuid();
}

std::string_view mode_name(InstanceAnswer::Mode mode)
{
    switch (mode) {
    case InstanceAnswer::Mode::Window:
        return "window";
    case InstanceAnswer::Mode::Browser:
        return "browser";
    case InstanceAnswer::Mode::Unknown:
        break;
    }
    return "";
}

// The running instance's answer to a start that asks for the address: {"ok": true, "mode":
// "window" | "browser", "address": …}; to one that does not, "ok", as an instance of an earlier
// release answers every start (and as a start of an earlier release expects).
std::string answer_text(const InstanceAnswer& self, bool wants_address)
{
    if (!wants_address)
        return "ok";
    json answer{{"ok", true}};
    if (const auto mode = mode_name(self.mode); !mode.empty())
        answer["mode"] = mode;
    if (self.mode == InstanceAnswer::Mode::Browser && !self.address.empty())
        answer["address"] = self.address;
    return dump_json(answer);
}

std::optional<InstanceAnswer> read_answer(std::string_view text)
{
    if (text == "ok")
        return InstanceAnswer{};
    const json answer = parse_json(text).value_or(json());
    if (!answer.is_object() || answer.value("ok", json()) != json(true))
        return std::nullopt;
    InstanceAnswer read;
    if (const auto mode = answer.find("mode"); mode != answer.end() && mode->is_string())
        read.mode = *mode == "window"    ? InstanceAnswer::Mode::Window
                    : *mode == "browser" ? InstanceAnswer::Mode::Browser
                                         : InstanceAnswer::Mode::Unknown;
    if (const auto address = answer.find("address"); address != answer.end() && address->is_string())
        read.address = address->get<std::string>();
    return read;
}

// Read as leniently as it can be: a member of another type must not throw out of the guard's thread.
std::optional<SecondStart> read_second_start(std::string_view text)
{
    const json message = parse_json(text).value_or(json());
    if (!message.is_object())
        return std::nullopt;
    SecondStart start;
    if (const auto args = message.find("args"); args != message.end() && args->is_array())
        for (const auto& arg : *args)
            if (arg.is_string())
                start.args.push_back(arg.get<std::string>());
    if (const auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string())
        start.working_directory = cwd->get<std::string>();
    start.wants_address = message.value("address", json()) == json(true);
    return start;
}

enum class Handover { Delivered, NobodyListens, NotAnswering };

struct HandoverOutcome {
    Handover handover;
    InstanceAnswer answer;
    pid_t pid = 0;
};

// Hands `self` to the instance listening at `address`, waiting for its answer until `deadline`.
Result<HandoverOutcome> hand_over(const sockaddr_un& address, const SecondStart& self, Clock::time_point deadline)
{
    Descriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (client.get() < 0)
        return fail("单实例检查失败", system_error_text(errno));
    // A full backlog (an instance that takes no calls) answers EAGAIN rather than waiting.
    for (;;) {
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED || errno == ENOENT)
            return HandoverOutcome{Handover::NobodyListens, {}};
        if (errno != EAGAIN)
            return fail("单实例检查失败", fmt::format("connect: {}", system_error_text(errno)));
        if (Clock::now() >= deadline)
            return HandoverOutcome{Handover::NotAnswering, {}};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto peer = peer_of(client.get());
    if (!peer || peer->uid != ::geteuid())
        return fail("单实例检查失败", "the socket belongs to another user");
    const HandoverOutcome not_answering{Handover::NotAnswering, {}, peer->pid};
    json message{{"args", self.args}, {"cwd", self.working_directory}};
    if (self.wants_address)
        message["address"] = true;
    // It took the call: from here on, whatever goes wrong is an instance that does not answer.
    if (!write_all(client.get(), dump_json(message), deadline))
        return not_answering;
    ::shutdown(client.get(), SHUT_WR);
    const auto text = read_all(client.get(), deadline);
    // Closed without a word: the instance has stopped taking starts, it is ending.
    if (text && text->empty())
        return HandoverOutcome{Handover::NobodyListens, {}};
    const auto answer = text ? read_answer(*text) : std::nullopt;
    if (!answer)
        return not_answering;
    return HandoverOutcome{Handover::Delivered, *answer, peer->pid};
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

    struct Caller {
        Descriptor socket;
        Clock::time_point deadline;
        std::string text;
    };

    // Reads what `caller` has sent: true once it shut its side down (the message is whole), false
    // while more may come; nothing when it is to be dropped.
    static std::optional<bool> take_input(Caller& caller)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(caller.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno == EAGAIN ? std::optional<bool>(false) : std::nullopt;
            if (got == 0)
                return true;
            caller.text.append(buffer, static_cast<std::size_t>(got));
            if (caller.text.size() > max_message)
                return std::nullopt;
        }
    }

    // One thread serves every caller: each in its own time, none waiting for another.
    void serve(const InstanceAnswer& self, const std::function<void(SecondStart)>& on_second_start)
    {
        std::vector<Caller> callers;   // in the order they were accepted, so by deadline
        std::vector<pollfd> entries;
        for (;;) {
            entries.assign({{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}});
            for (const auto& caller : callers)
                entries.push_back({caller.socket.get(), POLLIN, 0});
            const int timeout = callers.empty() ? -1 : milliseconds_until(callers.front().deadline);
            if (::poll(entries.data(), entries.size(), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (entries[1].revents)
                return;
            const auto now = Clock::now();
            std::vector<Caller> waiting;
            for (std::size_t index = 0; index < callers.size(); ++index) {
                Caller& caller = callers[index];
                const auto whole = entries[index + 2].revents ? take_input(caller) : std::optional<bool>(false);
                if (!whole)
                    continue;
                if (!*whole) {
                    if (now < caller.deadline)
                        waiting.push_back(std::move(caller));
                    continue;
                }
                auto start = read_second_start(caller.text);
                if (!start)
                    continue;
                // The answer is small and the socket's buffer empty: it goes out at once or not at all.
                const std::string answer = answer_text(self, start->wants_address);
                (void)!::send(caller.socket.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                caller.socket.reset();
                on_second_start(std::move(*start));
            }
            callers = std::move(waiting);
            if (!(entries[0].revents & POLLIN))
                continue;
            for (;;) {
                Descriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (accepted.get() < 0) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    // Out of descriptors, say: the caller stays in the backlog, and the listener,
                    // still readable, must not turn this loop into a busy one meanwhile.
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    break;
                }
                if (!peer_is_same_user(accepted.get()))
                    continue;
                if (callers.size() >= max_callers)
                    callers.erase(callers.begin());
                callers.push_back({std::move(accepted), now + caller_bound, {}});
            }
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

Result<Claim> SingleInstanceGuard::claim(const fs::path& socket_path, const SecondStart& self,
                                        std::chrono::milliseconds answer_within)
{
    const sockaddr_un address = TRY(socket_address(socket_path));
    TRY(check_private_folder(socket_path.parent_path()));
    const auto deadline = Clock::now() + answer_within;
    // Two rounds: a start that loses the race to bind finds the winner listening on the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto outcome = TRY(hand_over(address, self, deadline));
        if (outcome.handover == Handover::Delivered) {
            Claim claim;
            claim.kind = Claim::Kind::HandedOver;
            claim.answer = std::move(outcome.answer);
            claim.pid = outcome.pid;
            return claim;
        }
        if (outcome.handover == Handover::NotAnswering) {
            Claim claim;
            claim.kind = Claim::Kind::NotAnswering;
            claim.pid = outcome.pid;
            return claim;
        }

        auto impl = std::make_unique<Impl>();
        impl->path = socket_path;
        // Non-blocking, so the guard's thread takes every waiting caller and then goes back to poll.
        impl->listener = Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
        Claim claim;
        claim.kind = Claim::Kind::First;
        claim.guard.emplace(SingleInstanceGuard(std::move(impl)));
        return claim;
    }
    return fail("单实例检查失败", "the socket is in use but nobody answers: " + socket_path.string());
}

Result<Claim> SingleInstanceGuard::offer(const fs::path& socket_path, const SecondStart& self,
                                        std::chrono::milliseconds answer_within)
{
    const sockaddr_un address = TRY(socket_address(socket_path));
    TRY(check_private_folder(socket_path.parent_path()));
    const auto outcome = TRY(hand_over(address, self, Clock::now() + answer_within));
    Claim claim;
    claim.kind = outcome.handover == Handover::Delivered      ? Claim::Kind::HandedOver
                 : outcome.handover == Handover::NotAnswering ? Claim::Kind::NotAnswering
                                                              : Claim::Kind::NobodyListens;
    claim.answer = outcome.answer;
    claim.pid = outcome.pid;
    return claim;
}

ProfileLock ProfileLock::take(const fs::path& data_folder)
{
    ProfileLock lock;
    std::error_code ignored;
    fs::create_directories(data_folder, ignored);
    const fs::path path = data_folder / "instance.lock";
    // Never a link or a pipe in its place; a read-only folder may still hold the file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        lock.m_problem = fmt::format("{}: {}", path.string(), system_error_text(errno));
        return lock;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        lock.m_problem = fmt::format("{}: 不是普通文件", path.string());
        return lock;
    }
    lock.m_fd = fd;
    lock.m_state = State::Busy;
    if (!lock.try_again() && lock.m_state == State::Unavailable)
        lock.m_problem = fmt::format("{}: {}", path.string(), lock.m_problem);
    return lock;
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_state(other.m_state), m_problem(std::move(other.m_problem))
{
}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_state = other.m_state;
        m_problem = std::move(other.m_problem);
    }
    return *this;
}

ProfileLock::~ProfileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProfileLock::try_again()
{
    if (m_state != State::Busy)
        return m_state == State::Held;
    int locked;
    do
        locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) {
            // A file system that has no such locks: the socket alone guards the profile then.
            m_state = State::Unavailable;
            m_problem = system_error_text(errno);
        }
        return false;
    }
    m_state = State::Held;
    // The holder's id, for the words of a later start; a read-only file keeps the earlier one.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_fd, 0) == 0)
        (void)!::pwrite(m_fd, pid.data(), pid.size(), 0);
    return true;
}

namespace {

// The lock file's text: "PID\n", or "PID exiting\n".
std::string read_lock_text(int fd)
{
    char text[64] = {};
    const ssize_t got = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

pid_t ProfileLock::holder() const
{
    const std::string text = read_lock_text(m_fd);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && pid > 0 ? pid : 0;
}

void ProfileLock::mark_exiting()
{
    if (m_state != State::Held)
        return;
    const std::string text = std::to_string(::getpid()) + " exiting\n";
    (void)!::pwrite(m_fd, text.data(), text.size(), 0);
}

bool ProfileLock::holder_exiting() const
{
    return read_lock_text(m_fd).find(" exiting") != std::string::npos;
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::listen(InstanceAnswer self, std::function<void(SecondStart)> on_second_start)
{
    if (m_impl->thread.joinable())
        return;
    m_impl->thread = std::thread([impl = m_impl.get(), self = std::move(self), handler = std::move(on_second_start)] {
        impl->serve(self, handler);
    });
}

}  // namespace orvane::shell
