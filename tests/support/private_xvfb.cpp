/*
 * Spawns Xvfb, reads from its standard output the display number it chose, and hands the running
 * child and the display's name to the returned object.
 */
#include "support/private_xvfb.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace orvane::testing {

Result<PrivateXvfb> PrivateXvfb::start(int width, int height)
{
    SpawnOptions options;
    options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", fmt::format("{}x{}x24", width, height), "-nolisten", "tcp"};
    options.stderr_mode = Stdio::Null;
    auto server = TRY(ChildProcess::spawn(options));
    // Xvfb writes the number and a line end once it accepts clients.
    std::string number;
    // Each poll waits at most 100 ms, so the ten-second deadline is checked even while Xvfb is
    // silent. A hang-up ends the loop only once no byte can be read, so output already in the pipe
    // still counts.
    pollfd ready{server.stdout_fd(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!number.ends_with('\n') && std::chrono::steady_clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
        char c;
        if ((ready.revents & POLLIN) && read(ready.fd, &c, 1) == 1)
            number += c;
        else if (ready.revents & POLLHUP)
            break;
    }
    if (!number.ends_with('\n'))
        return fail("Xvfb did not report its display", number);
    // "99\n" becomes ":99".
    number.pop_back();
    return PrivateXvfb(std::move(server), ":" + number);
}

}  // namespace orvane::testing
