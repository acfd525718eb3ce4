// Who is at the other end of a loopback TCP connection: the user owning the peer's socket, as the
// kernel's socket tables tell it (sock_diag over netlink, else /proc/net/tcp and tcp6). Both ends
// of a loopback connection are sockets of this machine, so the table lists the peer's too.
#pragma once
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace orvane::platform {

// The user owning the socket at the other end of `socket`, an accepted IPv4 connection on this
// machine; none when no table lists it (the peer has already gone) or none can be read. A few
// system calls, no wait. Any thread.
std::optional<uid_t> loopback_peer_owner(int socket);

// The uid column of the row of `table` (the text of /proc/net/tcp or tcp6) whose local and remote
// addresses are `local` and `remote`, written as the table writes them ("0100007F:1ED3"); none when
// no row has them.
std::optional<uid_t> owner_in_socket_table(std::string_view table, std::string_view local, std::string_view remote);

}  // namespace orvane::platform
