// Install links ("tarnwell://install?…slug=NAME") and the second start: a later start of the
// program hands its arguments to the running one, which turns the first install link among them into
// a request the user confirms on the page, or else shows its main window.
#pragma once
#include "commands/context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

// The slug of an install link: the text after the first "slug=" (searched in the whole link) up to
// the first "&" or a further "slug=", unchanged (no decoding, no trimming). Nothing when `link` does
// not begin with "tarnwell://install", has no "slug=" or the slug is empty.
std::optional<std::string> install_link_slug(std::string_view link);

// Records the link's skill as an install request waiting for the user's confirmation (nothing is
// installed here: any web page can open such a link); a link without a slug is dropped silently.
// Any thread.
void handle_install_link(std::string_view link);

// The running instance's answer to a later start with `args` (its program path first): the first
// argument beginning with "tarnwell://install" goes to handle_install_link and the window is left
// alone; without one, "main" is shown and focused (failures ignored; a minimised window is not
// restored). Any thread: window work is posted to the UI thread through `app`.
void on_second_instance(commands::AppHandle& app, const std::vector<std::string>& args);

}  // namespace orvane::app
