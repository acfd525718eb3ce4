// The program started from the desktop on a database file it cannot use: a window of its own says
// why in Chinese, closing it ends the program with a failure, and the file is left as it was.
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/private_xvfb.h"
#include "support/temp_home.h"

#include "core/process/child_process.h"
#include "platform/screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

// Last: its macros (None, Status, Bool …) would rewrite the headers above.
#include <X11/Xlib.h>

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::PrivateXvfb;
using orvane::testing::TempHome;

using orvane::testing::read_file;

// What a window manager sends when the user closes a window.
void ask_to_close(const std::string& display_name, std::uint64_t window)
{
    Display* display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

TEST(StartFailure, ADatabaseThatIsNotOneIsNamedInAWindowAndLeftAsItWas)
{
    auto server = PrivateXvfb::start(1000, 700);
    if (!server)
        GTEST_SKIP() << "no Xvfb: " << server.error().text;
    // Xvfb starts afresh whenever its last client leaves, and refuses connections meanwhile: this
    // one stays for the test, so the test's own short looks cannot make the program's start fail.
    Display* keeper = XOpenDisplay(server->display().c_str());
    ASSERT_NE(keeper, nullptr);
    const std::unique_ptr<Display, int (*)(Display*)> keep(keeper, XCloseDisplay);
    TempHome home;
    fs::create_directories(home.app_data());
    const fs::path file = home.app_data() / "tarnwell.db";
    std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
    const std::string before = read_file(file);

    SpawnOptions options;
    options.argv = {ORVANE_PROGRAM_PATH};
    options.working_directory = home.home();
    options.set_environment = {{"DISPLAY", server->display()}, {"NO_AT_BRIDGE", "1"}, {"ORVANE_SITE_URL", "http://127.0.0.1:1"}};
    options.unset_environment = {"WAYLAND_DISPLAY", "GDK_BACKEND"};
    options.stderr_mode = Stdio::Pipe;

    const char* previous = std::getenv("DISPLAY");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("DISPLAY", server->display().c_str(), 1);
    auto program = ChildProcess::spawn(options);
    ASSERT_TRUE(program) << program.error().text;
    std::optional<platform::TopLevelWindow> shown;
    const bool found = eventually(30s, [&] {
        if (auto windows = platform::list_top_level_windows())
            for (const auto& window : *windows)
                if (window.visible && window.title == "Orvane 无法启动")
                    shown = window;
        return shown.has_value() || program->try_wait().has_value();
    });
    if (const char* folder = std::getenv("ORVANE_TEST_ARTIFACTS"); found && folder && *folder) {
        // A picture once the dialog has drawn something on the black screen.
        std::optional<platform::RgbaImage> picture;
        (void)eventually(5s, [&] {
            auto monitors = platform::list_monitors();
            if (!monitors || monitors->empty())
                return true;
            if (auto image = platform::capture_monitor(monitors->front()))
                picture = std::move(*image);
            return picture && std::ranges::any_of(picture->pixels, [](std::uint8_t value) { return value != 0 && value != 255; });
        });
        if (picture)
            if (auto png = platform::encode_png(*picture))
                std::ofstream(fs::path(folder) / "start-failure.png", std::ios::binary) << *png;
    }
    if (saved)
        setenv("DISPLAY", saved->c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (!shown) {
        program->kill_tree(std::chrono::milliseconds(0));
        std::string errors(65536, '\0');
        const ssize_t got = ::read(program->stderr_fd(), errors.data(), errors.size());
        errors.resize(got > 0 ? std::size_t(got) : 0);
        FAIL() << "no window tells why the start failed; the program wrote:\n" << errors;
    }

    EXPECT_FALSE(program->try_wait()) << "the program waits for the window to be closed";
    ask_to_close(server->display(), shown->id);
    std::optional<ExitStatus> status;
    ASSERT_TRUE(eventually(10s, [&] { return (status = program->try_wait()).has_value(); }));
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(read_file(file), before);
}

}  // namespace
}  // namespace orvane::shell
