// The single-instance guard over a real Unix socket: a second start hands over its arguments and
// working folder and learns where the first shows its pages, a caller that dribbles holds up no
// other, an instance that takes no calls is reported and never taken over, a stale socket is taken
// over, and something else at the path is left alone.
#include "shell/single_instance.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::TempHome;

TEST(SingleInstance, ASecondStartHandsItsArgumentsAndFolderToTheFirst)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    auto first = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    ASSERT_TRUE(first && first->guard) << (first ? "" : first.error().detail);
    std::mutex mutex;
    std::vector<SecondStart> received;   // guarded by mutex
    first->guard->listen({}, [&](SecondStart start) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(start));
    });

    const SecondStart second{{"/usr/bin/orvane", "tarnwell://install?slug=a b", "--flag"}, "/work/some folder"};
    auto forwarded = SingleInstanceGuard::claim(socket_path, second);
    ASSERT_TRUE(forwarded) << forwarded.error().detail;
    EXPECT_EQ(forwarded->kind, Claim::Kind::HandedOver) << "the second start must not become an instance";
    ASSERT_TRUE(eventually(5s, [&] {
        std::lock_guard lock(mutex);
        return received.size() == 1;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].args, second.args);
    EXPECT_EQ(received[0].working_directory, second.working_directory);
}

TEST(SingleInstance, AMessageWithAFolderThatIsNotTextIsTakenWithoutItAndTheGuardKeepsListening)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    auto first = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    ASSERT_TRUE(first && first->guard);
    std::mutex mutex;
    std::vector<SecondStart> received;   // guarded by mutex
    first->guard->listen({}, [&](SecondStart start) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(start));
    });

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string message = R"({"args":["orvane","--odd"],"cwd":5})";
    ASSERT_EQ(::write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    ::shutdown(fd, SHUT_WR);
    char answer[64] = {};
    EXPECT_GT(::read(fd, answer, sizeof answer), 0);
    ::close(fd);

    auto forwarded = SingleInstanceGuard::claim(socket_path, {{"orvane", "--next"}, "/next"});
    ASSERT_TRUE(forwarded) << forwarded.error().detail;
    EXPECT_EQ(forwarded->kind, Claim::Kind::HandedOver);
    ASSERT_TRUE(eventually(5s, [&] {
        std::lock_guard lock(mutex);
        return received.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"orvane", "--odd"}));
    EXPECT_EQ(received[0].working_directory, "");
    EXPECT_EQ(received[1].working_directory, "/next");
}

TEST(SingleInstance, AStaleSocketIsTakenOverAndThenGuarded)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    {
        // What a crashed instance leaves: a bound socket file that nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(socket_path));
    auto taken = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    ASSERT_TRUE(taken && taken->guard);
    taken->guard->listen({}, [](SecondStart) {});
    auto next = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, Claim::Kind::HandedOver);
}

TEST(SingleInstance, RefusesAPathThatHoldsSomethingOtherThanASocket)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    std::ofstream(socket_path) << "not a socket";
    EXPECT_FALSE(SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(socket_path));
}

TEST(SingleInstance, TheSocketGoesAwayWithTheGuard)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    {
        auto guard = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
        ASSERT_TRUE(guard && guard->guard);
        guard->guard->listen({}, [](SecondStart) {});
    }
    EXPECT_FALSE(std::filesystem::exists(socket_path));
}

// A raw caller of the socket, as another program of the same user may be.
int connect_raw(const std::filesystem::path& socket_path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A caller that keeps the connection busy with a byte every 200 ms and never ends its message
// cannot hold up a real start, which is answered at once; the browser's address goes only to a
// start that asks for it.
TEST(SingleInstance, AnswersAStartAtOnceWhileAnotherCallerDribbles)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    auto first = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    ASSERT_TRUE(first && first->guard);
    const std::string address = "http://127.0.0.1:4321/?token=secret-token";
    std::atomic<int> starts = 0;
    first->guard->listen({InstanceAnswer::Mode::Browser, address}, [&](SecondStart) { ++starts; });

    std::atomic<bool> done = false;
    const int dribbler = connect_raw(socket_path);
    ASSERT_GE(dribbler, 0);
    std::thread dribbling([&] {
        const auto until = std::chrono::steady_clock::now() + 8s;
        while (!done && std::chrono::steady_clock::now() < until) {
            (void)!::send(dribbler, "{", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(300ms);

    const auto began = std::chrono::steady_clock::now();
    auto asked = SingleInstanceGuard::claim(socket_path, {{"orvane", "--browser"}, "/", true});
    auto not_asked = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/", false});
    const auto took = std::chrono::steady_clock::now() - began;
    done = true;
    dribbling.join();
    ::close(dribbler);

    ASSERT_TRUE(asked && not_asked);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(asked->kind, Claim::Kind::HandedOver);
    EXPECT_EQ(asked->answer.mode, InstanceAnswer::Mode::Browser);
    EXPECT_EQ(asked->answer.address, address);
    EXPECT_EQ(asked->pid, ::getpid());
    EXPECT_EQ(not_asked->kind, Claim::Kind::HandedOver);
    EXPECT_EQ(not_asked->answer.address, "");
    EXPECT_TRUE(eventually(5s, [&] { return starts == 2; }));
}

// An instance that holds the socket but takes no calls (stopped, stuck): a later start is told so
// and neither takes the socket over nor waits for ever, also once the backlog is full.
TEST(SingleInstance, AnInstanceThatTakesNoCallsIsNotAnsweringAndKeepsItsSocket)
{
    TempHome home;
    const auto socket_path = SingleInstanceGuard::default_socket_path().value();
    const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck, 1), 0);
    struct stat before{};
    ASSERT_EQ(::stat(socket_path.c_str(), &before), 0);

    auto claimed = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"}, 500ms);
    ASSERT_TRUE(claimed) << claimed.error().detail;
    EXPECT_EQ(claimed->kind, Claim::Kind::NotAnswering);
    EXPECT_FALSE(claimed->guard);
    EXPECT_EQ(claimed->pid, ::getpid());

    // Callers that nobody accepts fill the backlog; the next connect would wait for room.
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    const auto began = std::chrono::steady_clock::now();
    auto full = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"}, 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    ASSERT_TRUE(full) << full.error().detail;
    EXPECT_EQ(full->kind, Claim::Kind::NotAnswering);
    for (const int fd : waiting)
        ::close(fd);

    struct stat after{};
    ASSERT_EQ(::stat(socket_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the socket of a live instance is never taken over";
    ::close(stuck);
}

struct FolderCase {
    const char* name;
    mode_t mode;
    bool claimed;
};

class SocketFolder : public ::testing::TestWithParam<FolderCase> {};

// Others must not be able to enter the folder the socket is made in, whatever the umask left it.
TEST_P(SocketFolder, IsClaimedOnlyWhenNoOneElseMayEnterIt)
{
    TempHome home;
    const auto folder = home.tmp() / "guard";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), GetParam().mode), 0);
    const auto socket_path = folder / "instance.sock";
    auto claimed = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    if (GetParam().claimed) {
        ASSERT_TRUE(claimed && claimed->guard) << (claimed ? "" : claimed.error().detail);
        EXPECT_TRUE(std::filesystem::exists(socket_path));
    } else {
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error().text, "单实例检查失败");
        EXPECT_FALSE(std::filesystem::exists(socket_path));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SocketFolder,
                         ::testing::Values(FolderCase{"private", 0700, true},
                                           FolderCase{"group_may_enter", 0710, false},
                                           FolderCase{"others_may_enter", 0701, false},
                                           FolderCase{"readable_by_all", 0755, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The profile's lock: one holder per data folder whatever else differs; a later taker sees the
// holder and whether it has begun to exit, and takes the lock once the holder lets go; what is not
// a regular file in its place leaves the profile to the socket alone.
TEST(ProfileLock, OneHolderPerDataFolderUntilItLetsGo)
{
    TempHome home;
    const auto folder = home.data() / "profile";
    auto first = std::make_unique<ProfileLock>(ProfileLock::take(folder));
    ASSERT_EQ(first->state(), ProfileLock::State::Held) << first->problem();
    auto second = ProfileLock::take(folder);
    EXPECT_EQ(second.state(), ProfileLock::State::Busy);
    EXPECT_EQ(second.holder(), ::getpid());
    EXPECT_FALSE(second.holder_exiting());
    EXPECT_EQ(ProfileLock::take(home.data() / "another").state(), ProfileLock::State::Held);
    first->mark_exiting();
    EXPECT_TRUE(second.holder_exiting());
    EXPECT_FALSE(second.try_again());
    first.reset();
    EXPECT_TRUE(second.try_again());
    EXPECT_EQ(second.state(), ProfileLock::State::Held);
    EXPECT_FALSE(second.holder_exiting());

    const auto odd = home.data() / "odd";
    std::filesystem::create_directories(odd / "instance.lock");
    const auto refused = ProfileLock::take(odd);
    EXPECT_EQ(refused.state(), ProfileLock::State::Unavailable);
    EXPECT_THAT(refused.problem(), ::testing::HasSubstr("instance.lock"));
}

}  // namespace
}  // namespace orvane::shell
