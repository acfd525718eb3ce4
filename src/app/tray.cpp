/*
 * Builds the tray from the window icon and turns menu choices into shell actions. Both handlers
 * end in one dispatcher keyed by item id, so the ids in the menu and the dispatcher must match.
 */
#include "app/tray.h"

#include "shell/bridge/shell.h"

#include <spdlog/spdlog.h>

namespace orvane::app {

context::IconImage tray_icon_image(const context::IconImage& icon)
{
    // Four bytes a pixel: a 32×32 icon needs exactly 4096. Sizes are tested as positive first,
    // because a negative one would turn huge as size_t.
    const bool usable = icon.width > 0 && icon.height > 0 &&
                        icon.rgba.size() == std::size_t(icon.width) * std::size_t(icon.height) * 4;
    if (usable)
        return icon;
    spdlog::warn("[tray] warning: no default window icon found");
    return {1, 1, {0, 0, 0, 0}};
}

shell::TraySpec tray_spec(shell::Shell& shell, const context::IconImage& icon)
{
    const context::IconImage image = tray_icon_image(icon);
    shell::TraySpec spec;
    spec.items = {{"show", "显示 Orvane"}, {"quit", "退出 Orvane"}};
    spec.icon_rgba = image.rgba;
    spec.icon_width = image.width;
    spec.icon_height = image.height;
    // Captured by reference: `shell` must outlive the handlers.
    spec.on_menu = [&shell](const std::string& item_id) { on_tray_menu_event(shell, item_id); };
    spec.on_activate = [&shell] { on_tray_menu_event(shell, "show"); };
    return spec;
}

Result<> build_tray(shell::Shell& shell, const context::IconImage& icon)
{
    return shell.front_end().create_tray(tray_spec(shell, icon));
}

void on_tray_menu_event(shell::Shell& shell, const std::string& item_id)
{
    if (item_id == "show") {
        (void)shell.front_end().show("main");
        (void)shell.front_end().set_focus("main");
    } else if (item_id == "quit") {
        shell.request_exit(0);
    }
}

}  // namespace orvane::app
