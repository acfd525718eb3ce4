/*
 * Gives tests two loopback addresses at which npm fails: a bound port that refuses connections,
 * and a node child process that serves a broken package. Both constructors either leave a usable
 * URL or throw, and the destructors release the port or end the process. The child picks its own
 * address and prints it as its first line, so the constructor waits for that line before url() has
 * anything to return.
 */
#include "peers/broken_registry.h"

#include "core/process/child_process.h"
#include "support/source_dir.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::testing {

using namespace std::chrono_literals;

RefusingRegistry::RefusingRegistry()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // sin_port is left at zero, so the system picks a free port, and getsockname() then reads back
    // which one.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

RefusingRegistry::~RefusingRegistry()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

struct BrokenRegistry::Impl {
    std::optional<ChildProcess> server;
    std::string url;
};

BrokenRegistry::BrokenRegistry(Tarball tarball, const std::string& package) : m_impl(std::make_unique<Impl>())
{
    SpawnOptions options;
    options.argv = {"node", (source_dir() / "tests/peers/broken_registry.mjs").string(),
                    tarball == Tarball::Cut ? "cut" : tarball == Tarball::Stalled ? "stall" : "script", package};
    options.stdin_mode = Stdio::Pipe;  // closed with the child: the peer then ends by itself
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    if (!child)
        throw std::runtime_error("cannot start node: " + child.error().detail);
    m_impl->server.emplace(std::move(*child));

    std::string line;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            throw std::runtime_error("the broken npm registry did not start");
        // Polling with the time that is left keeps read() from blocking past the deadline. A
        // timeout or an interrupted poll goes back to the check at the top of the loop.
        pollfd watched{m_impl->server->stdout_fd(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char byte = 0;
        // read() gives 0 once the child has closed its output.
        if (::read(m_impl->server->stdout_fd(), &byte, 1) != 1)
            throw std::runtime_error("the broken npm registry ended");
        line += byte;
    }
    constexpr std::string_view marker = "listening ";
    if (!line.starts_with(marker))
        throw std::runtime_error("the broken npm registry said: " + line);
    // Takes the text between the 10 characters of the marker and the line break at the end.
    m_impl->url = line.substr(marker.size(), line.size() - marker.size() - 1);
}

BrokenRegistry::~BrokenRegistry()
{
    if (m_impl->server)
        m_impl->server->kill_tree(2000ms);
}

const std::string& BrokenRegistry::url() const { return m_impl->url; }

}  // namespace orvane::testing
