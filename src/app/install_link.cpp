/*
 * Turns a link into a slug and the slug into a pending install request; a later start's arguments
 * take the same path, or else bring the main window forward.
 */
#include "app/install_link.h"

#include "shell/bridge/front_end.h"
#include "skills/market/install_link.h"

namespace orvane::app {

namespace {

constexpr std::string_view install_prefix = "tarnwell://install";
constexpr std::string_view slug_marker = "slug=";

}  // namespace

std::optional<std::string> install_link_slug(std::string_view link)
{
    if (!link.starts_with(install_prefix))
        return std::nullopt;
    const std::size_t marker = link.find(slug_marker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    std::string_view slug = link.substr(marker + slug_marker.size());
    // An absent delimiter gives npos, the largest size, so the minimum is the nearer one, and with
    // neither present substr keeps the whole rest: "a-b&x=1" gives 3, hence "a-b".
    slug = slug.substr(0, std::min(slug.find('&'), slug.find(slug_marker)));
    if (slug.empty())
        return std::nullopt;
    return std::string(slug);
}

void handle_install_link(std::string_view link)
{
    auto slug = install_link_slug(link);
    if (!slug)
        return;
    skills::request_link_install(*slug);
}

void on_second_instance(commands::AppHandle& app, const std::vector<std::string>& args)
{
    for (const auto& arg : args)
        if (arg.starts_with(install_prefix)) {
            // Ends the scan even when this link has no slug.
            handle_install_link(arg);
            return;
        }
    app.post_to_ui([](shell::FrontEnd& front_end) {
        (void)front_end.show("main");
        (void)front_end.set_focus("main");
    });
}

}  // namespace orvane::app
