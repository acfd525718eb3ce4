// The program's compiled-in configuration: identity, the main window, the content security policy,
// the development settings, package icons and metadata, and the signed-update settings. Built once
// by build_app_config and read-only afterwards, so any thread may read it without a lock.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::context {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const Rgba&) const = default;
};

// A window record; members not named here keep the values of an unconfigured window.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url = "index.html";   // a page of the program's own, or an absolute URL
    bool center = false;
    double width = 800, height = 600;  // logical pixels
    std::string title;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool visible = true, focus = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false, maximized = false, transparent = false, always_on_top = false, skip_taskbar = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba> background_color;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;   // without the "-"
    std::string build;         // without the "+"
    bool operator==(const SemanticVersion&) const = default;
    std::string text() const;
};
// "0.2.1", "1.0.0-rc.1+build.5": fails on anything that is not a semantic version.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct UpdaterConfig {
    std::vector<std::string> endpoints;   // the update manifest's address
    std::string pubkey;                   // base64 of a minisign public-key file (comment and key line)
    bool endpoint_from_environment = false;   // ORVANE_UPDATER_ENDPOINT or ORVANE_SITE_URL replaced the build setting
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string build_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;       // exactly one: "main"
    std::string content_security_policy;
    std::string dev_url;                     // checked to be a URL when built
    std::string frontend_dist;
    std::vector<std::string> icons;
    UpdaterConfig updater;                   // the one plugin with settings
    PackageInfo package;

    const WindowConfig& main_window() const { return windows.front(); }
};

// Builds the configuration in its fixed order. The updater endpoint and key are the build settings,
// or ORVANE_UPDATER_ENDPOINT / ORVANE_UPDATER_PUBKEY when set and not empty; without an endpoint of
// its own the manifest follows ORVANE_SITE_URL ("/wp-content/downloads/latest.json" on that base). Fails only when the
// development address or the package version does not parse. Any thread.
Result<AppConfig> build_app_config();

// The plugin settings as JSON text: {"updater":{"endpoints":[…],"pubkey":"…"}}.
std::string plugin_settings_json(const AppConfig&);

// The signed-update facility calls this before each request to the manifest address: anything but
// an https URL is refused with the facility's text.
Result<> check_updater_endpoint(std::string_view url);

// Ten digits of Unix seconds fixed when the program was built; the same at every start of a build.
std::string_view build_timestamp();

}  // namespace orvane::context
