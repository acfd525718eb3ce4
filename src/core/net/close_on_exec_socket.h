// Sockets made for Asio to adopt close-on-exec, since Asio's own open, accept and connect leave
// them inheritable. Every child the program starts gets none of its descriptors anyway (see
// core/process/process_start.h); the flag also keeps them from a child a library starts itself.
#pragma once

namespace orvane {

// A new TCP socket of `family` (AF_INET, AF_INET6), close-on-exec from its first moment, for
// `acceptor.assign(protocol, fd)`. -1 with errno set when none can be made.
int open_tcp_socket(int family);

// Marks `fd` close-on-exec, for a socket Asio's accept or connect just made. Any thread.
void mark_close_on_exec(int fd);

}  // namespace orvane
