// The tray under Xvfb without a StatusNotifier host: it is created all the same, shows the given
// pixels from a PNG in the user's private folder, and routes menu items to the program.
#include "shell/gtk/gtk_tray.h"
#include "support/temp_home.h"

#include "platform/paths.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>

namespace orvane::shell {
namespace {

using orvane::testing::TempHome;

// Builds real GtkTray objects from a TraySpec and judges them from outside. The icon is read back
// from the file that icon_path() names, and menu choices are made through activate_item instead of
// a mouse. Each test has its own TempHome, and SetUp skips it unless GTK can open a display, so no
// tray is created before GTK is initialised.
class GtkTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
    }

    TempHome home;
};

// The RGBA bytes of the PNG's pixels, row by row.
std::vector<std::array<int, 4>> png_pixels(const std::filesystem::path& png, int& width, int& height)
{
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!image)
        return {};
    width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    std::vector<std::array<int, 4>> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows start stride bytes apart, which can be more than width * channels because
            // gdk-pixbuf may pad them. With a stride of 8 and 4 channels, pixel (1, 1) starts at
            // byte 12.
            const guchar* pixel = gdk_pixbuf_get_pixels(image) + y * stride + x * channels;
            // Without an alpha channel pixel[3] would belong to the next pixel, so such a pixel
            // counts as opaque.
            pixels.push_back({pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : 255});
        }
    g_object_unref(image);
    return pixels;
}

TEST_F(GtkTrayTest, ShowsTheGivenPixelsAndRoutesMenuItems)
{
    std::vector<std::string> chosen;
    TraySpec spec;
    spec.items = {{"show", "显示 Orvane"}, {"quit", "退出 Orvane"}};
    spec.icon_width = 2;
    spec.icon_height = 2;
    spec.icon_rgba = {255, 0, 0, 255, 0, 255, 0, 255,    // red, green
                      0, 0, 255, 255, 0, 0, 0, 0};       // blue, transparent
    spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };

    auto tray = GtkTray::create(std::move(spec));
    ASSERT_TRUE(tray) << tray.error().detail;
    // Kept apart from the tray, because the last check needs the path after the tray is gone.
    const auto icon = (*tray)->icon_path();
    EXPECT_EQ(icon.parent_path(), platform::private_temp_dir().value());
    int width = 0, height = 0;
    EXPECT_THAT(png_pixels(icon, width, height),
                ::testing::ElementsAre(std::array{255, 0, 0, 255}, std::array{0, 255, 0, 255},
                                       std::array{0, 0, 255, 255}, std::array{0, 0, 0, 0}));
    EXPECT_EQ(width, 2);

    EXPECT_TRUE((*tray)->activate_item("quit"));
    EXPECT_TRUE((*tray)->activate_item("show"));
    EXPECT_FALSE((*tray)->activate_item("hide"));
    EXPECT_THAT(chosen, ::testing::ElementsAre("quit", "show"));

    // Destroys the tray inside the result, and its icon file has to go with it.
    tray->reset();
    EXPECT_FALSE(std::filesystem::exists(icon));
}

TEST_F(GtkTrayTest, AnImageThatDoesNotMatchItsSizeBecomesOneTransparentPixel)
{
    TraySpec spec;
    spec.items = {{"show", "显示 Orvane"}};
    spec.icon_width = 16;
    spec.icon_height = 16;
    // Ten bytes, where 16 × 16 × 4 = 1024 are needed; create must still succeed.
    spec.icon_rgba.assign(10, 255);
    auto tray = GtkTray::create(std::move(spec));
    ASSERT_TRUE(tray) << tray.error().detail;
    int width = 0, height = 0;
    EXPECT_THAT(png_pixels((*tray)->icon_path(), width, height), ::testing::ElementsAre(std::array{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvane::shell
