// Every way the program starts a process hands the child its standard streams and nothing else:
// not a listening socket, not a file open for writing, even where the descriptor lacks
// close-on-exec (a library's, or one another thread has just opened).
#include "core/process/child_process.h"
#include "platform/open_with_system.h"
#include "platform/pseudo_terminal.h"
#include "support/eventually.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Descriptor → what it names, as the lister recorded it.
using Listing = std::map<int, std::string>;

Listing parse_listing(const std::string& text)
{
    Listing listing;
    std::istringstream lines(text);
    int fd;
    std::string target;
    while (lines >> fd >> target)
        listing[fd] = target;
    return listing;
}

std::string describe(const Listing& listing)
{
    std::string text;
    for (const auto& [fd, target] : listing)
        text += std::to_string(fd) + " → " + target + "\n";
    return text;
}

class ChildDescriptors : public ::testing::Test {
protected:
    ChildDescriptors()
    {
        // Both without close-on-exec, as a racing thread or a careless library would leave them.
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_log = ::open((m_home.root() / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        EXPECT_GE(m_log, 3);
        EXPECT_EQ(::fcntl(m_listener, F_GETFD) & FD_CLOEXEC, 0);
    }
    ~ChildDescriptors() override
    {
        ::close(m_listener);
        ::close(m_log);
    }

    static std::string lister() { return (orvane::testing::source_dir() / "tests/support/list_descriptors.py").string(); }

    // The listing the lister wrote to `file`, once it is there.
    static Listing recorded(const fs::path& file)
    {
        EXPECT_TRUE(orvane::testing::eventually(10s, [&] { return fs::exists(file); })) << file;
        std::ifstream in(file);
        return parse_listing(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    orvane::testing::TempHome m_home;
    int m_listener = -1;
    int m_log = -1;
};

TEST_F(ChildDescriptors, AChildProcessHoldsOnlyItsStandardStreams)
{
    const auto file = m_home.root() / "child";
    orvane::SpawnOptions options;
    options.argv = {lister(), file.string()};
    const auto run = orvane::run_captured(options);
    ASSERT_TRUE(run) << run.error().detail;
    const auto listing = recorded(file);
    EXPECT_EQ(listing.size(), 3u) << describe(listing);
    EXPECT_TRUE(listing.contains(0) && listing.contains(1) && listing.contains(2)) << describe(listing);
}

TEST_F(ChildDescriptors, TheSystemOpenerHoldsOnlyTheNullDevice)
{
    // The opener gets the address as its one argument: here the file the lister writes.
    ::setenv("ORVANE_OPENER", lister().c_str(), 1);
    const auto file = m_home.root() / "opener";
    const auto opened = orvane::platform::open_with_system(file.string());
    ::unsetenv("ORVANE_OPENER");
    ASSERT_TRUE(opened) << opened.error().detail;
    const auto listing = recorded(file);
    EXPECT_EQ(listing, (Listing{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

TEST_F(ChildDescriptors, AProgramOnAPseudoTerminalHoldsOnlyTheTerminal)
{
    const auto file = m_home.root() / "terminal";
    auto started = orvane::platform::PseudoTerminal::start(
        {.argv = {lister(), file.string(), "serve"}, .working_directory = m_home.root(), .environment = {"PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(started) << started.error().text;
    const auto listing = recorded(file);
    ASSERT_EQ(listing.size(), 3u) << describe(listing);
    EXPECT_TRUE(listing.at(0).starts_with("/dev/pts/")) << describe(listing);
    EXPECT_EQ(listing.at(1), listing.at(0));
    EXPECT_EQ(listing.at(2), listing.at(0));
    (*started)->end(100ms);
}

}  // namespace
