// The terminal emulators tried in order, each with the switch after which it takes the program
// and its arguments as separate words (not one shell line).
#include "platform/terminal.h"

#include "platform/paths.h"

#include <cstdlib>
#include <fmt/format.h>

namespace orvane::platform {

bool has_desktop_session()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

namespace {

struct Emulator {
    std::string name;
    const char* command_switch;
};

std::vector<Emulator> emulators()
{
    std::vector<Emulator> list = {{"x-terminal-emulator", "-e"}};
    if (const char* preferred = std::getenv("TERMINAL"); preferred && *preferred)
        list.push_back({preferred, "-e"});
    list.push_back({"gnome-terminal", "--"});
    list.push_back({"konsole", "-e"});
    list.push_back({"xterm", "-e"});
    return list;
}

}  // namespace

Result<std::vector<std::string>> terminal_command(const std::vector<std::string>& command)
{
    if (command.empty())
        return fail("无法打开终端", "no command");
    for (const auto& emulator : emulators()) {
        auto found = find_on_path(emulator.name);
        if (!found)
            continue;
        std::vector<std::string> argv = {found->string(), emulator.command_switch};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    return fail("未找到终端程序", "tried x-terminal-emulator, $TERMINAL, gnome-terminal, konsole, xterm");
}

}  // namespace orvane::platform
