/*
 * Reads the kernel's send-queue count with one ioctl; a failed call or negative count gives
 * nullopt, not zero.
 */
#include "platform/socket_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace orvane::platform {

std::optional<std::size_t> unacknowledged_bytes(int socket)
{
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return static_cast<std::size_t>(queued);
}

}  // namespace orvane::platform
