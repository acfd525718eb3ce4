// Hands an address or file to the desktop's opener. The opener runs in a session of its own with
// its standard streams on /dev/null and no other descriptor of ours (a browser it starts that stays
// running holds none of our ports), so it prints nothing into our output. It is handed off by a
// double fork: a shell starts it in the background and ends at once, and is reaped here; the opener, an orphan then, is nothing of ours (no tree holds it, so the program's exit
// leaves it running) and is reaped with the other orphans whenever it ends (child_groups).
#include "platform/open_with_system.h"

#include "core/process/process_start.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace orvane::platform {

namespace {

constexpr const char* open_failed_text = "无法打开";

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
    const std::string shell = "/bin/sh";
    // "$0" is the opener and "$1" the target. In the background it leads no group, so setsid(1)
    // makes it a session's leader without a fork of its own.
    const std::string line = "if command -v setsid >/dev/null; then setsid \"$0\" \"$1\" & else \"$0\" \"$1\" & fi";
    std::vector<char*> argv = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"), const_cast<char*>(line.c_str()),
                               const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    ProcessStart start;
    start.group(ChildGroup::OwnSession);
    for (int fd : {0, 1, 2})
        start.stream_to_null(fd);
    const auto started = start.start(shell.c_str(), argv.data(), environ);
    if (!started)
        return fail(fmt::format("{}: {}", open_failed_text, target), fmt::format("{}: {}", program, started.error().text));
    int status = 0;
    while (::waitpid(*started, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
}

}  // namespace orvane::platform
