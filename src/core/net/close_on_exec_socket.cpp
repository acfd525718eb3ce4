/*
 * Makes TCP sockets close-on-exec at creation, or flags existing descriptors afterwards.
 */
#include "core/net/close_on_exec_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvane {

int open_tcp_socket(int family)
{
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void mark_close_on_exec(int fd)
{
    // Skipping a negative descriptor leaves errno from the failed call intact.
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace orvane
