#include "platform/peer_owner.h"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

// A descriptor closed on every path.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One end of a connection as the socket diagnostics name it: an IPv4 address, or an IPv6 one (an
// IPv4-mapped address for a peer on an IPv6 socket), and a port, both in network order.
struct DiagEnd {
    std::array<std::uint32_t, 4> address{};
    std::uint16_t port = 0;
};

DiagEnd v4_end(const sockaddr_in& end)
{
    DiagEnd out;
    out.address[0] = end.sin_addr.s_addr;
    out.port = end.sin_port;
    return out;
}

DiagEnd mapped_end(const sockaddr_in& end)
{
    DiagEnd out;
    out.address[2] = htonl(0xFFFF);
    out.address[3] = end.sin_addr.s_addr;
    out.port = end.sin_port;
    return out;
}

// Asks the kernel for the one socket of `family` whose local end is `peer` and remote end `own`:
// an exact look-up in its connection table, which costs the same however many sockets are open.
// None when netlink's socket diagnostics are not available or do not know it.
std::optional<uid_t> owner_by_sock_diag(int netlink, std::uint8_t family, const DiagEnd& peer, const DiagEnd& own)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = peer.port;
    message.request.id.idiag_dport = own.port;
    std::copy(peer.address.begin(), peer.address.end(), message.request.id.idiag_src);
    std::copy(own.address.begin(), own.address.end(), message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof(message), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(sizeof(message)))
        return std::nullopt;
    // The kernel answers within the send, so the answer is there without waiting.
    alignas(nlmsghdr) std::array<char, 4096> answer;
    const ssize_t got = ::recv(netlink, answer.data(), answer.size(), MSG_DONTWAIT);
    if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))))
        return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len > static_cast<std::uint32_t>(got) ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The look-up falls back to a listening socket on the peer's port: only the connection counts.
    if (found->id.idiag_sport != peer.port || found->id.idiag_dport != own.port ||
        !std::equal(peer.address.begin(), peer.address.end(), found->id.idiag_src) ||
        !std::equal(own.address.begin(), own.address.end(), found->id.idiag_dst))
        return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
}

std::optional<uid_t> owner_by_sock_diag(const sockaddr_in& peer, const sockaddr_in& own)
{
    const Descriptor netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.fd < 0)
        return std::nullopt;
    if (auto owner = owner_by_sock_diag(netlink.fd, AF_INET, v4_end(peer), v4_end(own)))
        return owner;
    // A peer on an IPv6 socket reaches the IPv4 listener through an IPv4-mapped address.
    return owner_by_sock_diag(netlink.fd, AF_INET6, mapped_end(peer), mapped_end(own));
}

// An address as /proc/net/tcp writes it: the address's bytes as the machine's 32-bit words, each
// in hexadecimal, then the port.
std::string table_address(const void* bytes, std::size_t words, std::uint16_t network_port)
{
    std::string text;
    for (std::size_t word = 0; word < words; ++word) {
        std::uint32_t value = 0;
        std::memcpy(&value, static_cast<const char*>(bytes) + word * 4, 4);
        text += fmt::format("{:08X}", value);
    }
    return text + fmt::format(":{:04X}", ntohs(network_port));
}

// The socket tables are a few hundred bytes a socket; more than this is no table to trust.
constexpr std::size_t table_limit = 64 * 1024 * 1024;

std::optional<std::string> read_table(const char* path)
{
    const Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    std::string text;
    std::array<char, 64 * 1024> block;
    for (;;) {
        const ssize_t got = ::read(file.fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > table_limit)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(block.data(), static_cast<std::size_t>(got));
    }
}

std::optional<uid_t> owner_by_proc_tables(const sockaddr_in& peer, const sockaddr_in& own)
{
    if (const auto table = read_table("/proc/net/tcp"))
        if (auto owner = owner_in_socket_table(*table, table_address(&peer.sin_addr, 1, peer.sin_port),
                                               table_address(&own.sin_addr, 1, own.sin_port)))
            return owner;
    // A peer on an IPv6 socket reaches the IPv4 listener through an IPv4-mapped address.
    const auto mapped = [](const in_addr& address) {
        in6_addr v6{};
        v6.s6_addr[10] = 0xFF;
        v6.s6_addr[11] = 0xFF;
        std::memcpy(v6.s6_addr + 12, &address, 4);
        return v6;
    };
    const in6_addr peer6 = mapped(peer.sin_addr);
    const in6_addr own6 = mapped(own.sin_addr);
    if (const auto table = read_table("/proc/net/tcp6"))
        return owner_in_socket_table(*table, table_address(&peer6, 4, peer.sin_port), table_address(&own6, 4, own.sin_port));
    return std::nullopt;
}

// The next blank-separated field of `line`, taken off its front.
std::string_view next_field(std::string_view& line)
{
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    const auto end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

}  // namespace

std::optional<uid_t> owner_in_socket_table(std::string_view table, std::string_view local, std::string_view remote)
{
    while (!table.empty()) {
        const auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
        next_field(line);
        if (next_field(line) != local || next_field(line) != remote)
            continue;
        for (int skipped = 0; skipped < 4; ++skipped)
            next_field(line);
        const std::string_view uid = next_field(line);
        uid_t owner = 0;
        const auto [stop, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
        if (error == std::errc() && stop == uid.data() + uid.size() && !uid.empty())
            return owner;
    }
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_owner(int socket)
{
    sockaddr_in peer{};
    sockaddr_in own{};
    socklen_t peer_size = sizeof(peer);
    socklen_t own_size = sizeof(own);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || peer.sin_family != AF_INET ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 || own.sin_family != AF_INET)
        return std::nullopt;
    if (auto owner = owner_by_sock_diag(peer, own))
        return owner;
    return owner_by_proc_tables(peer, own);
}

}  // namespace orvane::platform
