/*
 * Asks the X server for monitor geometry, root-window pixels and the window list, and packs pixels
 * into PNG bytes with libpng. Each X query builds an XSession, which takes the process-wide lock,
 * swaps Xlib's error handler and then opens a fresh connection; all three are undone when the
 * query returns. Queries from several threads therefore run one after another, and no X handle
 * outlives its call. A captured picture is plain memory, so encoding needs neither the lock nor a
 * display.
 */
#include "platform/screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>

#include <fmt/format.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::platform {

namespace {

// Xlib's error handler is process-wide and its default ends the process; while one of these calls
// runs, errors (a window that vanished mid-walk) are recorded instead. One call at a time.
std::mutex x_mutex;
int last_x_error = 0;  // guarded by x_mutex

// Returning, rather than exiting, lets the failed Xlib call report failure to its own caller. A
// later error overwrites an earlier one, and Xlib ignores the returned value.
int record_x_error(Display*, XErrorEvent* event)
{
    last_x_error = event->error_code;
    return 0;
}

// m_lock is declared first, so the lock is held before the handler is swapped and released only
// after the destructor body has restored it. The mutex is not recursive: a function holding an
// XSession must not call another that builds one.
class XSession {
public:
    XSession() : m_lock(x_mutex), m_previous(XSetErrorHandler(record_x_error)) { last_x_error = 0; }
    ~XSession()
    {
        // Closing can still deliver errors of earlier requests, so it comes before the old handler
        // returns. The pointer is null when open failed or was not called.
        if (m_display)
            XCloseDisplay(m_display);
        XSetErrorHandler(m_previous);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The session keeps ownership of the connection: callers use the pointer only while the
    // session lives and never close it.
    Result<Display*> open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            const char* name = std::getenv("DISPLAY");
            return fail(fmt::format("无法连接 X 显示 {}", name ? name : "(未设置 DISPLAY)"));
        }
        return m_display;
    }

private:
    std::lock_guard<std::mutex> m_lock;
    XErrorHandler m_previous;
    Display* m_display = nullptr;
};

struct XFreeDeleter {
    void operator()(void* data) const
    {
        if (data)
            XFree(data);
    }
};

// The channel value of `pixel` under `mask`, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no lowest set bit, and the shift below would then be as wide as the type.
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = (pixel & mask) >> shift;
    // Wide channels drop their low bits, narrow ones are stretched so that full stays full. With
    // mask 0xf800 (shift 11, 5 bits), 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131; a 10-bit
    // 1023 becomes 1023 >> 2 = 255.
    return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
}

// Reads at most 1024 four-byte units, that is 4096 bytes. A missing property or one of another
// type gives nullopt, while a present but empty one gives an empty string.
std::optional<std::string> utf8_property(Display* display, Window window, Atom property, Atom type)
{
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (actual_type != type || format != 8)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), count);
}

std::string window_title(Display* display, Window window)
{
    static const char* names[] = {"_NET_WM_NAME", "UTF8_STRING"};
    Atom atoms[2];
    XInternAtoms(display, const_cast<char**>(names), 2, False, atoms);
    if (auto title = utf8_property(display, window, atoms[0], atoms[1]))
        return *title;
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value)
        return {};
    std::unique_ptr<unsigned char, XFreeDeleter> owned(property.value);
    char** list = nullptr;
    int count = 0;
    std::string title;
    // Negative results are errors; a positive one counts characters that could not be converted,
    // and such a title is still used.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
        if (count > 0 && list[0])
            title = list[0];
        XFreeStringList(list);
    }
    return title;
}

std::vector<Window> client_windows(Display* display, Window root)
{
    // True means the atom is only looked up, not created: None shows that nothing on this server
    // has ever named it, so no list can exist.
    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (client_list != None) {
        Atom actual_type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, client_list, 0, 4096, False, XA_WINDOW, &actual_type, &format, &count,
                               &after, &data) == Success &&
            data) {
            std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
            // A list that is empty or of the wrong type falls through to the tree walk below.
            if (actual_type == XA_WINDOW && format == 32 && count > 0) {
                const auto* ids = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as long
                return std::vector<Window>(ids, ids + count);
            }
        }
    }
    // No window manager: the root's children are the top-level windows, bottom to top.
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count) && children) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

}  // namespace

Result<std::vector<Monitor>> list_monitors()
{
    XSession session;
    Display* display = TRY(session.open());
    const Window root = DefaultRootWindow(display);
    std::vector<Monitor> monitors;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        int count = 0;
        // True asks for active monitors only.
        if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i)
                if (info[i].width > 0 && info[i].height > 0)
                    monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
            XRRFreeMonitors(info);
        }
    }
    // Reached without the extension, without a reply, or when no monitor had a positive size.
    if (monitors.empty()) {
        const int screen = DefaultScreen(display);
        monitors.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    }
    return monitors;
}

Result<RgbaImage> capture_monitor(const Monitor& monitor)
{
    XSession session;
    Display* display = TRY(session.open());
    // The rectangle must lie inside the root window; otherwise the server answers with an error,
    // the image is null and last_x_error holds the code.
    XImage* image = XGetImage(display, DefaultRootWindow(display), monitor.x, monitor.y,
                              static_cast<unsigned>(monitor.width), static_cast<unsigned>(monitor.height), AllPlanes,
                              ZPixmap);
    if (!image)
        return fail(fmt::format("XGetImage 失败 (X 错误 {})", last_x_error));
    RgbaImage picture{image->width, image->height, {}};
    picture.pixels.resize(static_cast<std::size_t>(image->width) * image->height * 4);
    // The fast path needs this exact layout: pixel 0x112233 lies in memory as 33 22 11 00 and is
    // copied out as 11 22 33 ff. Anything else goes through XGetPixel and the masks.
    const bool packed = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                        image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < image->height; ++y) {
        auto* out = picture.pixels.data() + static_cast<std::size_t>(y) * image->width * 4;
        // Source rows advance by bytes_per_line, which may include padding; output rows are
        // tightly packed.
        const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x, out += 4) {
            if (packed) {  // B, G, R, X in memory: the common 24-bit TrueColor layout
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4];
            } else {
                const unsigned long pixel = XGetPixel(image, x, y);
                out[0] = channel(pixel, image->red_mask);
                out[1] = channel(pixel, image->green_mask);
                out[2] = channel(pixel, image->blue_mask);
            }
            out[3] = 255;
        }
    }
    // Frees the pixel data along with the image; picture holds its own copy.
    XDestroyImage(image);
    return picture;
}

Result<std::string> encode_png(const RgbaImage& image)
{
    // libpng gets no buffer length and trusts the dimensions, so a mismatch would make it read
    // past the end. A 2 x 3 picture must have exactly 24 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return fail("图像尺寸无效");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only reports the size needed. The second call takes size as the
    // capacity and sets it to the bytes written. Row stride 0 means tightly packed rows.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return fail(fmt::format("PNG 编码失败: {}", png.message));
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return fail(fmt::format("PNG 编码失败: {}", png.message));
    bytes.resize(size);
    return bytes;
}

Result<std::vector<TopLevelWindow>> list_top_level_windows()
{
    XSession session;
    Display* display = TRY(session.open());
    const Window root = DefaultRootWindow(display);
    std::vector<TopLevelWindow> windows;
    for (const Window window : client_windows(display, root)) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes))
            continue;  // gone since it was listed
        TopLevelWindow info;
        info.id = window;
        // IsViewable needs every ancestor mapped too, so a minimised window may be listed with
        // visible false.
        info.visible = attributes.map_state == IsViewable;
        Window transient_for = None;
        info.owned = XGetTransientForHint(display, window, &transient_for) && transient_for != None;
        info.title = window_title(display, window);
        int x = attributes.x, y = attributes.y;
        Window child = 0;
        // The attributes give a position relative to the parent, often a window manager's frame. A
        // client at (4, 24) in a frame at (100, 50) translates to (104, 74); at 800 x 600 its
        // right and bottom are 904 and 674, one past the last pixel.
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        info.left = x;
        info.top = y;
        info.right = x + attributes.width;
        info.bottom = y + attributes.height;
        windows.push_back(std::move(info));
    }
    return windows;
}

}  // namespace orvane::platform
