// The tray icon: the default window icon with a menu of "显示 Orvane" (show the main window) and
// "退出 Orvane" (end the program with 0). The indicator has no click on the icon itself; its
// secondary activation chooses "show".
#pragma once
#include "context/window_icon.h"
#include "core/result.h"
#include "shell/bridge/front_end.h"

#include <string>

namespace orvane::shell {
class Shell;
}

namespace orvane::app {

// The icon image the tray shows: `icon`, or a transparent 1×1 image (with a warning logged) when
// it has no pixels.
context::IconImage tray_icon_image(const context::IconImage& icon);

// What the tray shows: the two items in order, the image, and handlers over `shell`.
shell::TraySpec tray_spec(shell::Shell& shell, const context::IconImage& icon);

// Creates the tray; its failure ends start-up. UI thread (start-up runs there before the loop).
Result<> build_tray(shell::Shell& shell, const context::IconImage& icon);

// "show": shows and focuses "main" (failures ignored); "quit": requests the exit with 0; any other
// id: nothing. UI thread.
void on_tray_menu_event(shell::Shell& shell, const std::string& item_id);

}  // namespace orvane::app
