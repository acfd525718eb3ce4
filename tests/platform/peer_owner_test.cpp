/*
 * Checks how the user behind a loopback connection is found, first in fixed socket-table text and
 * then on real sockets. The text cases pin down which row counts as the peer's and when there is
 * no answer. The live case connects this process to itself, so the owner must be its own effective
 * user.
 */
#include "platform/peer_owner.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

namespace orvane::platform {
namespace {

// Two ends of one loopback connection, as /proc/net/tcp lists them: the caller's socket (uid 65534)
// and the gateway's accepted one (uid 0), beside the listener.
constexpr std::string_view table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1ED3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2218 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1ED3 0100007F:A3F2 01 00000000:00000000 00:00000000 00000000     0        0 4411 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:A3F2 0100007F:1ED3 01 00000000:00000000 00:00000000 00000000 65534        0 4410 1 0 20 4 30 10 -1\n";

TEST(SocketTable, FindsTheOwnerOfTheRowWithBothAddresses)
{
    // The caller's address comes first, as the row's local side: row 2 matches and gives 65534.
    // Swapping the two selects row 1 and gives 0.
    EXPECT_EQ(owner_in_socket_table(table, "0100007F:A3F2", "0100007F:1ED3"), 65534u);
    EXPECT_EQ(owner_in_socket_table(table, "0100007F:1ED3", "0100007F:A3F2"), 0u);
    // No answer must stay distinct from 0, since 0 is root's uid.
    EXPECT_EQ(owner_in_socket_table(table, "0100007F:A3F3", "0100007F:1ED3"), std::nullopt) << "the peer has gone";
    EXPECT_EQ(owner_in_socket_table("", "0100007F:A3F2", "0100007F:1ED3"), std::nullopt);
    // Both addresses match here but the row ends before its uid column, so it must not read as uid
    // 0.
    EXPECT_EQ(owner_in_socket_table("   2: 0100007F:A3F2 0100007F:1ED3 01 00000000:00000000", "0100007F:A3F2",
                                    "0100007F:1ED3"),
              std::nullopt)
        << "a row cut short";
}

TEST(LoopbackPeerOwner, IsThisUserForItsOwnConnection)
{
    namespace asio = boost::asio;
    asio::io_context io;
    // Port 0 lets the kernel pick a free port, which the callers then take from local_endpoint().
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket caller(io);
    caller.connect(listener.local_endpoint());
    auto accepted = listener.accept();
    EXPECT_EQ(loopback_peer_owner(accepted.native_handle()), ::geteuid());

    // A client on an IPv6 socket reaches the IPv4 listener through an IPv4-mapped address.
    asio::ip::tcp::socket mapped(io);
    boost::system::error_code error;
    mapped.open(asio::ip::tcp::v6(), error);
    if (error)
        GTEST_SKIP() << "no IPv6 sockets here";
    mapped.connect({asio::ip::make_address("::ffff:127.0.0.1"), listener.local_endpoint().port()});
    auto accepted_mapped = listener.accept();
    // The accepted end is IPv4, but Linux lists the caller's IPv6 socket in /proc/net/tcp6, so the
    // IPv4 table alone would not show its owner.
    EXPECT_EQ(loopback_peer_owner(accepted_mapped.native_handle()), ::geteuid());
}

}  // namespace
}  // namespace orvane::platform
