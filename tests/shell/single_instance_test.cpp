// The single-instance guard over a real Unix socket: a second start hands over its arguments and
// working folder, a stale socket is taken over, and something else at the path is left alone.
#include "shell/single_instance.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/socket.h>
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
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().detail);
    std::mutex mutex;
    std::vector<SecondStart> received;   // guarded by mutex
    (*first)->listen([&](SecondStart start) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(start));
    });

    const SecondStart second{{"/usr/bin/orvane", "tarnwell://install?slug=a b", "--flag"}, "/work/some folder"};
    auto forwarded = SingleInstanceGuard::claim(socket_path, second);
    ASSERT_TRUE(forwarded) << forwarded.error().detail;
    EXPECT_FALSE(forwarded->has_value()) << "the second start must not become an instance";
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
    ASSERT_TRUE(first && *first);
    std::mutex mutex;
    std::vector<SecondStart> received;   // guarded by mutex
    (*first)->listen([&](SecondStart start) {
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
    char answer[8] = {};
    EXPECT_EQ(::read(fd, answer, sizeof answer), 2);
    ::close(fd);

    auto forwarded = SingleInstanceGuard::claim(socket_path, {{"orvane", "--next"}, "/next"});
    ASSERT_TRUE(forwarded) << forwarded.error().detail;
    EXPECT_FALSE(forwarded->has_value());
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
    ASSERT_TRUE(taken && *taken);
    (*taken)->listen([](SecondStart) {});
    auto next = SingleInstanceGuard::claim(socket_path, {{"orvane"}, "/"});
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->has_value());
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
        ASSERT_TRUE(guard && *guard);
        (*guard)->listen([](SecondStart) {});
    }
    EXPECT_FALSE(std::filesystem::exists(socket_path));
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
        ASSERT_TRUE(claimed && *claimed) << (claimed ? "" : claimed.error().detail);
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

}  // namespace
}  // namespace orvane::shell
