/*
 * Runs a throwaway npm registry as a Node child process and publishes packages to it. The
 * constructor makes a folder, starts the server, waits for the line that tells its address and
 * then writes an npm configuration for that address, which publish hands to npm. The destructor
 * stops the server and deletes the folder. Failures are thrown as exceptions, so a test cannot go
 * on with a registry that is not there.
 */
#include "support/local_registry.h"

#include "core/process/child_process.h"
#include "support/source_dir.h"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace orvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first line the child prints, read within `deadline`; none when it ends or stays silent.
std::optional<std::string> first_line(int fd, std::chrono::milliseconds deadline)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // Worked out anew in each round, so the deadline covers the whole line and not each byte.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        pollfd watched{fd, POLLIN, 0};
        // A timeout or an interrupted poll both go back to the check above, which decides whether
        // time is left.
        if (poll(&watched, 1, int(left.count())) <= 0)
            continue;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        char byte = 0;
        if (read(fd, &byte, 1) != 1)
            return std::nullopt;
        if (byte == '\n')
            return line;
        line += byte;
    }
}

void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

struct LocalRegistry::Impl {
    fs::path folder;
    std::optional<ChildProcess> server;
    std::string url;
    fs::path npmrc;
};

LocalRegistry::LocalRegistry() : m_impl(std::make_unique<Impl>())
{
    std::string pattern = (fs::temp_directory_path() / "orvane-registry-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so the string must be
    // writable and holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_impl->folder = pattern;

    SpawnOptions options;
    options.argv = {"node", (source_dir() / "tests/peers/local_registry.mjs").string(),
                    (m_impl->folder / "server").string()};
    options.stdin_mode = Stdio::Pipe;  // closed with the child: verdaccio then ends by itself
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    if (!child)
        throw std::runtime_error("cannot start node: " + child.error().detail);
    m_impl->server.emplace(std::move(*child));

    const auto line = first_line(m_impl->server->stdout_fd(), 60s);
    constexpr std::string_view marker = "listening ";
    if (!line || !line->starts_with(marker))
        throw std::runtime_error("the local npm registry did not start");
    m_impl->url = line->substr(marker.size());

    // npm wants a token for publishing; the registry lets anyone in, so any token does.
    const std::string host = m_impl->url.substr(std::string_view("http:").size());
    m_impl->npmrc = m_impl->folder / "npmrc";
    write_file(m_impl->npmrc, fmt::format("registry={}\n{}:_authToken=orvane-test\n"
                                          "update-notifier=false\naudit=false\nfund=false\n",
                                          m_impl->url, host));
}

LocalRegistry::~LocalRegistry()
{
    // The server goes first, since it keeps its storage in the folder removed next.
    if (m_impl->server)
        m_impl->server->kill_tree(2000ms);
    // Taking an error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_impl->folder, ignored);
}

const std::string& LocalRegistry::url() const { return m_impl->url; }
const fs::path& LocalRegistry::npmrc() const { return m_impl->npmrc; }

void LocalRegistry::publish(const fs::path& package_dir, std::string_view tag) const
{
    SpawnOptions options;
    options.argv = {"npm", "publish", "--registry", m_impl->url, "--userconfig", m_impl->npmrc.string()};
    if (!tag.empty())
        options.argv.insert(options.argv.end(), {"--tag", std::string(tag)});
    // npm publish is given no path, so it takes the package from the folder it runs in.
    options.working_directory = package_dir;
    RunOptions limits;
    limits.timeout = 120s;
    const auto run = run_captured(std::move(options), limits);
    if (!run)
        throw std::runtime_error("cannot start npm: " + run.error().detail);
    if (!run->status.success())
        throw std::runtime_error("npm publish failed: " + run->stderr_text + run->stdout_text);
}

fs::path write_fixture_package(const fs::path& dir, std::string_view name, std::string_view version)
{
    fs::create_directories(dir);
    const auto slash = name.rfind('/');
    // For a scoped name such as "@scope/tool" the command is "tool"; a name without a slash is
    // used whole.
    const std::string command(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // Doubled braces are fmt's way of writing a single one, so the text comes out as plain JSON.
    write_file(dir / "package.json",
               fmt::format(R"({{"name": "{}", "version": "{}", "bin": {{"{}": "cli.js"}}}})", name, version, command));
    write_file(dir / "cli.js",
               fmt::format("#!/usr/bin/env node\n"
                           "if (process.argv[2] === '--version') console.log('{1}');\n"
                           "else console.log('ran {0} {1}');\n",
                           name, version));
    // The owner's execute bit lets the script be started directly through its first line.
    fs::permissions(dir / "cli.js", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return dir;
}

}  // namespace orvane::testing
