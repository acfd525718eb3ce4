// The tray icon as an Ayatana app indicator with a GtkMenu of the items. The indicator takes an icon
// file, so the pixels are written as a PNG into the user's private temporary folder. Without a
// StatusNotifier host the indicator simply shows nothing. The indicator reports no click on the icon:
// its secondary activation (the middle click, where the host has one) activates the first menu
// item, which the host cannot tell apart from choosing that item. UI thread.
#pragma once
#include "core/result.h"
#include "shell/bridge/front_end.h"

#include <filesystem>
#include <memory>
#include <string>

namespace orvane::shell {

class GtkTray {
public:
    // An empty or inconsistent image becomes the transparent 1×1 image.
    static Result<std::unique_ptr<GtkTray>> create(TraySpec spec);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    // The PNG the indicator shows.
    const std::filesystem::path& icon_path() const;
    // Activates a menu item as a click in the host's menu does; false for an unknown id.
    bool activate_item(const std::string& id);

    struct Impl;

private:
    explicit GtkTray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::shell
