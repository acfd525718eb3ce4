// The program as a user starts it, on a display server of the test's own: X11 (Xvfb) at GDK scale 1
// and 2, and Wayland (a headless weston) at output scale 2, with GDK choosing its backend itself.
// Once the page reports its main layout, a picture of the screen shows the window at its size in
// device pixels, drawn sharp (the page renders at the scale, nothing is blown up), with the layout's
// frame.
#include "support/eventually.h"
#include "support/private_xvfb.h"
#include "support/temp_home.h"

#include "core/process/child_process.h"
#include "platform/screen.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::PrivateXvfb;
using orvane::testing::TempHome;

// The main window's logical size, as the program configures it.
constexpr int window_width = 1100, window_height = 720;

// The page's stored choices of a user who has finished the first run, in WebKit's local storage of
// the program's origin (values are UTF-16), with the marker that keeps the start from wiping it.
void seed_page_storage(const fs::path& app_data)
{
    const fs::path folder = app_data / "WebKit" / "localstorage";
    fs::create_directories(folder);
    std::ofstream(app_data / ".webview_cache_cleared").flush();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "orvane_app_0.localstorage").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON "
                           "CONFLICT FAIL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::array<std::pair<const char*, const char*>, 4> items{{{"orvane.first_run.completed", "1"},
                                                                     {"tarnwell-risk-agreed", "true"},
                                                                     {"tarnwell-activeView", "chat"},
                                                                     {"orvane-active-tool", "claude-code"}}};
    for (const auto& [key, value] : items) {
        std::u16string text(value, value + std::strlen(value));   // ASCII only
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &insert, nullptr), SQLITE_OK);
        sqlite3_bind_text(insert, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
}

// What the page prints once the main layout is on screen (the program's output with
// ORVANE_WEBVIEW_CONSOLE=1): its size in CSS pixels and its device pixel ratio.
struct LayoutPainted {
    int width = 0, height = 0;
    double pixel_ratio = 0;
};

std::optional<LayoutPainted> find_layout_painted(std::string_view output)
{
    const auto at = output.find("[ui] main layout painted at ");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = output.substr(at);
    const auto comma = rest.find(", "), by = rest.find('x', comma), ratio = rest.find(" @", by), line = rest.find('\n');
    if (comma == std::string_view::npos || by == std::string_view::npos || ratio == std::string_view::npos ||
        line == std::string_view::npos)
        return std::nullopt;
    LayoutPainted painted;
    std::from_chars(rest.data() + comma + 2, rest.data() + by, painted.width);
    std::from_chars(rest.data() + by + 1, rest.data() + ratio, painted.height);
    std::from_chars(rest.data() + ratio + 2, rest.data() + line, painted.pixel_ratio);
    return painted;
}

// The program with its output read as it comes, so its pipes never fill.
class RunningProgram {
public:
    explicit RunningProgram(ChildProcess child) : m_child(std::move(child)) {}
    ~RunningProgram() { m_child.kill_tree(5000ms); }

    const std::string& output() const { return m_output; }
    // Reads what has arrived, waiting at most `wait` for it.
    void read_output(std::chrono::milliseconds wait)
    {
        std::array<pollfd, 2> streams{pollfd{m_child.stdout_fd(), POLLIN, 0}, pollfd{m_child.stderr_fd(), POLLIN, 0}};
        if (poll(streams.data(), streams.size(), static_cast<int>(wait.count())) <= 0)
            return;
        for (const auto& stream : streams)
            if (stream.revents & (POLLIN | POLLHUP)) {
                char buffer[65536];
                if (const ssize_t got = ::read(stream.fd, buffer, sizeof buffer); got > 0)
                    m_output.append(buffer, static_cast<std::size_t>(got));
            }
    }
    bool ended()
    {
        if (!m_status)
            m_status = m_child.try_wait();
        return m_status.has_value();
    }
    const std::optional<ExitStatus>& status() const { return m_status; }
    pid_t pid() const { return m_child.pid(); }

private:
    ChildProcess m_child;
    std::string m_output;
    std::optional<ExitStatus> m_status;
};

int luminance(const platform::RgbaImage& image, int x, int y)
{
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
}

std::size_t distinct_colours(const platform::RgbaImage& image)
{
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        colours.insert(image.pixels[i] << 16 | image.pixels[i + 1] << 8 | image.pixels[i + 2]);
    return colours.size();
}

// Neighbours whose brightness jumps by more than half the range: text and borders drawn at the
// screen's own resolution. A picture blown up from a smaller one smears each jump over two pixels.
std::size_t hard_edges(const platform::RgbaImage& image)
{
    std::size_t edges = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 1; x < image.width; ++x)
            edges += std::abs(luminance(image, x, y) - luminance(image, x - 1, y)) > 128;
    return edges;
}

bool same_colour(const platform::RgbaImage& image, int x1, int y1, int x2, int y2)
{
    const auto* a = &image.pixels[(static_cast<std::size_t>(y1) * image.width + x1) * 4];
    const auto* b = &image.pixels[(static_cast<std::size_t>(y2) * image.width + x2) * 4];
    return std::memcmp(a, b, 3) == 0;
}

// The frame of the main layout with its top left corner at (left, top): a border line down the whole
// height between the left track and the content, and one across the whole width under the header.
// The splash and a blank page have none. `scale` turns the layout's CSS pixels into the picture's.
bool shows_layout_frame(const platform::RgbaImage& image, int scale, int left = 0, int top = 0)
{
    if (left < 0 || top < 0 || image.width < left + window_width * scale ||
        image.height < top + window_height * scale)
        return false;
    const auto vertical_line_at = [&](int x) {
        for (int y = top + 60 * scale; y < top + 660 * scale; ++y)
            if (!same_colour(image, x, y, x, top + 60 * scale))
                return false;
        return !same_colour(image, x, top + 400 * scale, x + 2 * scale, top + 400 * scale);
    };
    const auto horizontal_line_at = [&](int y) {
        for (int x = left; x < left + window_width * scale; ++x)
            if (!same_colour(image, x, y, left, y))
                return false;
        return !same_colour(image, left + 600 * scale, y, left + 600 * scale, y + 2 * scale);
    };
    bool track = false, header = false;
    for (int x = left + 30 * scale; x < left + 80 * scale && !track; ++x)
        track = vertical_line_at(x);
    for (int y = top + 30 * scale; y < top + 70 * scale && !header; ++y)
        header = horizontal_line_at(y);
    return track && header;
}

platform::RgbaImage crop(const platform::RgbaImage& image, int left, int top, int width, int height)
{
    platform::RgbaImage part{width, height, {}};
    part.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = top; y < top + height; ++y) {
        const auto row = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + left) * 4;
        part.pixels.insert(part.pixels.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
    }
    return part;
}

// The page within a picture of a whole output, where the compositor placed the window: found from
// the header's border, a run of one colour exactly the page's width, and the header above it.
std::optional<platform::RgbaImage> find_page(const platform::RgbaImage& screen, int scale)
{
    const int width = window_width * scale;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0, run = 1; x + 1 < screen.width; ++x) {
            run = same_colour(screen, x, y, x + 1, y) ? run + 1 : 1;
            const bool ends = x + 2 == screen.width || !same_colour(screen, x + 1, y, x + 2, y);
            if (run != width || !ends)
                continue;
            // The header's background reaches up to the page's top edge.
            const int left = x + 2 - width, middle = left + width / 2;
            int top = y - 1;
            while (top > 0 && same_colour(screen, middle, top - 1, middle, y - 1))
                --top;
            if (shows_layout_frame(screen, scale, left, top))
                return crop(screen, left, top, width, window_height * scale);
        }
    return std::nullopt;
}

std::optional<platform::RgbaImage> read_png(const fs::path& file)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    platform::RgbaImage image{width, height, {}};
    image.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = pixels + y * stride + x * channels;
            image.pixels.insert(image.pixels.end(), {pixel[0], pixel[1], pixel[2], 255});
        }
    g_object_unref(pixbuf);
    return image;
}

void save_png(const platform::RgbaImage& image, const fs::path& file)
{
    if (image.width > 0)
        if (auto encoded = platform::encode_png(image))
            std::ofstream(file, std::ios::binary) << *encoded;
}

class WindowScreenshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* previous = std::getenv("DISPLAY"))
            m_previous_display = previous;
        seed_page_storage(m_home.app_data());
    }
    void TearDown() override
    {
        if (m_previous_display)
            setenv("DISPLAY", m_previous_display->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // The program on the display server that `display` names ({"DISPLAY", ":3"} or
    // {"WAYLAND_DISPLAY", name}); the other one's variable is unset.
    std::unique_ptr<RunningProgram> start_program(std::map<std::string, std::string> display)
    {
        SpawnOptions options;
        options.argv = {ORVANE_PROGRAM_PATH};
        options.working_directory = m_home.home();
        options.set_environment = std::move(display);
        options.set_environment.insert({{"ORVANE_WEBVIEW_CONSOLE", "1"},
                                        {"ORVANE_SITE_URL", "http://127.0.0.1:1"},
                                        {"NO_AT_BRIDGE", "1"},
                                        {"MESA_SHADER_CACHE_DISABLE", "true"}});
        options.unset_environment = {"GDK_BACKEND", "GDK_DPI_SCALE"};
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_SCALE"})
            if (!options.set_environment.contains(name))
                options.unset_environment.emplace_back(name);
        auto child = ChildProcess::spawn(options);
        if (!child)
            ADD_FAILURE() << child.error().text << ": " << child.error().detail;
        return child ? std::make_unique<RunningProgram>(std::move(*child)) : nullptr;
    }

    // Waits until the page reports its main layout, and checks the size and scale it reports.
    static void expect_layout_painted(RunningProgram& program, int scale)
    {
        std::optional<LayoutPainted> painted;
        ASSERT_TRUE(orvane::testing::eventually(60s, [&] {
            program.read_output(100ms);
            painted = find_layout_painted(program.output());
            return painted || program.ended();
        }));
        ASSERT_TRUE(painted) << "the main layout never painted:\n" << program.output();
        // Laid out in CSS pixels at the window's logical size, rendered at the screen's scale.
        EXPECT_EQ(painted->width, window_width);
        EXPECT_EQ(painted->height, window_height);
        EXPECT_EQ(painted->pixel_ratio, scale);
    }

    fs::path artifacts() const
    {
        const char* folder = std::getenv("ORVANE_TEST_ARTIFACTS");
        if (!folder || !*folder)
            return m_home.root();
        fs::create_directories(folder);
        return folder;
    }

    TempHome m_home;
    std::optional<std::string> m_previous_display;
};

TEST_F(WindowScreenshot, UnderX11TheMainLayoutIsOnScreenSharpAtScaleOneAndTwo)
{
    // Room for the window at scale 2.
    auto server = PrivateXvfb::start(2400, 1600);
    if (!server)
        GTEST_SKIP() << "Xvfb cannot start: " << server.error().text;
    // For the grabs below.
    setenv("DISPLAY", server->display().c_str(), 1);

    std::size_t edges_at_one = 0;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(fmt::format("GDK_SCALE={}", scale));
        auto program = start_program({{"DISPLAY", server->display()}, {"GDK_SCALE", std::to_string(scale)}});
        ASSERT_TRUE(program);
        ASSERT_NO_FATAL_FAILURE(expect_layout_painted(*program, scale));

        // The frame reaches the X server shortly after the page has painted it.
        platform::RgbaImage shot;
        const auto shows_layout = [&] {
            program->read_output(0ms);
            const auto windows = platform::list_top_level_windows();
            if (!windows)
                return false;
            for (const auto& window : *windows)
                if (window.visible && window.title == "Orvane") {
                    auto image = platform::capture_monitor(
                        {window.left, window.top, window.right - window.left, window.bottom - window.top});
                    if (image)
                        shot = std::move(*image);
                }
            return shows_layout_frame(shot, scale);
        };
        const bool shown = orvane::testing::eventually(10s, shows_layout);
        const fs::path png = artifacts() / fmt::format("window-x11-scale-{}.png", scale);
        save_png(shot, png);
        ASSERT_TRUE(shown) << "no main layout on screen; see " << png;

        // Device pixels: the window is the logical size times the scale.
        EXPECT_EQ(shot.width, window_width * scale);
        EXPECT_EQ(shot.height, window_height * scale);
        EXPECT_GT(distinct_colours(shot), 200u) << "the layout's text and icons";
        const std::size_t edges = hard_edges(shot);
        if (scale == 1)
            edges_at_one = edges;
        else
            // The same text at twice the resolution has about twice the edge pixels; blown up, far fewer.
            EXPECT_GT(edges, edges_at_one * 3 / 2) << "scale 1: " << edges_at_one << ", see " << png;
    }
}

// A screen smaller than the window at its scale, without a window manager: 1600×1000 at GDK_SCALE=2
// is 800×500 logical pixels, and the window opens within it rather than past its edges.
TEST_F(WindowScreenshot, AtScaleTwoOnASmallScreenTheWindowOpensWithinIt)
{
    constexpr int screen_width = 1600, screen_height = 1000, scale = 2;
    auto server = PrivateXvfb::start(screen_width, screen_height);
    if (!server)
        GTEST_SKIP() << "Xvfb cannot start: " << server.error().text;
    setenv("DISPLAY", server->display().c_str(), 1);
    auto program = start_program({{"DISPLAY", server->display()}, {"GDK_SCALE", std::to_string(scale)}});
    ASSERT_TRUE(program);
    std::optional<LayoutPainted> painted;
    ASSERT_TRUE(orvane::testing::eventually(60s, [&] {
        program->read_output(100ms);
        painted = find_layout_painted(program->output());
        return painted || program->ended();
    }));
    ASSERT_TRUE(painted) << "the main layout never painted:\n" << program->output();
    EXPECT_EQ(painted->width, screen_width / scale);
    EXPECT_EQ(painted->height, screen_height / scale);
    EXPECT_EQ(painted->pixel_ratio, scale);

    std::optional<platform::TopLevelWindow> shown;
    EXPECT_TRUE(orvane::testing::eventually(10s, [&] {
        program->read_output(0ms);
        if (const auto windows = platform::list_top_level_windows())
            for (const auto& window : *windows)
                if (window.visible && window.title == "Orvane")
                    shown = window;
        return shown.has_value();
    }));
    ASSERT_TRUE(shown) << "no main window on screen";
    EXPECT_GE(shown->left, 0);
    EXPECT_GE(shown->top, 0);
    EXPECT_LE(shown->right, screen_width);
    EXPECT_LE(shown->bottom, screen_height);
}

// A logout or `kill` quits the window's loop as the tray's quit does: the program ends by itself
// with 0, promptly, through its normal exit path.
TEST_F(WindowScreenshot, SigtermEndsTheWindowThroughTheNormalExitPath)
{
    auto server = PrivateXvfb::start(1280, 800);
    if (!server)
        GTEST_SKIP() << "Xvfb cannot start: " << server.error().text;
    auto program = start_program({{"DISPLAY", server->display()}});
    ASSERT_TRUE(program);
    ASSERT_NO_FATAL_FAILURE(expect_layout_painted(*program, 1));

    ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] {
        program->read_output(50ms);
        return program->ended();
    })) << program->output();
    ASSERT_TRUE(program->status());
    EXPECT_EQ(program->status()->signal, 0);
    EXPECT_EQ(program->status()->code, 0);
    for (int i = 0; i < 10; ++i)
        program->read_output(10ms);   // the last lines, still in the pipe
    EXPECT_NE(program->output().find("SIGTERM received, quitting"), std::string::npos) << program->output();
}

TEST_F(WindowScreenshot, UnderWaylandTheMainLayoutIsOnScreenAtOutputScaleTwo)
{
    constexpr int scale = 2;
    const fs::path runtime = m_home.root() / "run";
    SpawnOptions compositor;
    // Pixman draws, so the screenshooter can read the output back; --debug offers it the protocol.
    compositor.argv = {"weston", "--backend=headless-backend.so", "--use-pixman", "--socket=orvane-test",
                       "--width=1400", "--height=1000", fmt::format("--scale={}", scale), "--idle-time=0", "--debug"};
    compositor.set_environment = {{"XDG_RUNTIME_DIR", runtime.string()}};
    compositor.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY"};
    compositor.stdout_mode = compositor.stderr_mode = Stdio::Null;
    auto weston = ChildProcess::spawn(compositor);
    if (!weston)
        GTEST_SKIP() << "weston cannot start: " << weston.error().text;
    if (!orvane::testing::eventually(10s, [&] { return fs::exists(runtime / "orvane-test") || weston->try_wait(); }) ||
        !fs::exists(runtime / "orvane-test"))
        GTEST_SKIP() << "weston did not open its socket";

    auto program = start_program({{"WAYLAND_DISPLAY", "orvane-test"}, {"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_TRUE(program);
    ASSERT_NO_FATAL_FAILURE(expect_layout_painted(*program, scale));

    // Each screenshot is a new file in a folder of its own.
    const fs::path shots = m_home.root() / "wayland-shots";
    fs::create_directories(shots);
    platform::RgbaImage screen;
    std::optional<platform::RgbaImage> page;
    const bool shown = orvane::testing::eventually(20s, [&] {
        program->read_output(0ms);
        for (const auto& old : fs::directory_iterator(shots))
            fs::remove(old.path());
        SpawnOptions grab;
        grab.argv = {"weston-screenshooter"};
        grab.working_directory = shots;
        grab.set_environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "orvane-test"}};
        RunOptions limit;
        limit.timeout = 10s;
        const auto taken = run_captured(grab, limit);
        if (!taken || !taken->status.success())
            return false;
        for (const auto& file : fs::directory_iterator(shots))
            if (auto image = read_png(file.path()))
                screen = std::move(*image);
        page = find_page(screen, scale);
        return page.has_value();
    });
    const fs::path png = artifacts() / "window-wayland-scale-2.png";
    save_png(page ? *page : screen, png);
    ASSERT_TRUE(shown) << "no main layout on the output; see " << png;
    // The whole output is in device pixels, and the page within it at twice the window's size.
    EXPECT_EQ(screen.width, 1400 * scale);
    EXPECT_EQ(screen.height, 1000 * scale);
    EXPECT_GT(distinct_colours(*page), 200u) << "the layout's text and icons";
}

}  // namespace
}  // namespace orvane::shell
