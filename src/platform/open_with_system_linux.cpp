// Hands an address or file to the desktop's opener. The opener runs in a session of its own with
// its standard streams on /dev/null, so it outlives nothing of ours and prints nothing into our
// output; a detached thread reaps it whenever it ends.
#include "platform/open_with_system.h"

#include "core/text/system_error_text.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::platform {

namespace {

constexpr const char* open_failed_text = "无法打开";

// Spawn attributes reset what the calling thread may have changed: its signal mask (event loops
// block signals) and ignored signals such as SIGPIPE.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    ~SpawnAttributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

bool openable_address(std::string_view url)
{
    std::string head(url.substr(0, 8));
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t scheme = 0;
    for (std::string_view prefix : {"http://", "https://", "mailto:"})
        if (head.starts_with(prefix))
            scheme = prefix.size();
    const bool clean = std::ranges::none_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    return scheme > 0 && url.size() > scheme && clean;
}

Result<std::filesystem::path> opener_program()
{
    const char* replacement = std::getenv("ORVANE_OPENER");
    return find_on_path(replacement && *replacement ? replacement : "xdg-open");
}

Result<> open_with_system(const std::string& target)
{
    if (target.empty())
        return fail(open_failed_text, "empty target");
    const auto opener = opener_program();
    if (!opener)
        return fail(fmt::format("{}: {}", open_failed_text, target), opener.error().detail);

    const std::string program = opener->string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    SpawnAttributes spawn;
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
    if (error != 0)
        return fail(fmt::format("{}: {}", open_failed_text, target), fmt::format("{}: {}", program, system_error_text(error)));

    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: wait here instead. The opener itself returns quickly; only a
        // replacement that blocks would hold us.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return {};
}

}  // namespace orvane::platform
