// Settings fixed when the program is built (configured by cmake/ui_assets.cmake into one source).
// Read them through app_config.h, which applies the environment overrides.
#pragma once
#include <string_view>

namespace orvane::context::build_settings {

std::string_view updater_endpoint();
std::string_view updater_pubkey();
// Unix seconds as decimal digits.
std::string_view timestamp();

}
