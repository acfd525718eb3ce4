// The frame in which the pages show untrusted HTML (an agent's answer, a file being edited): a fixed
// document of the program's own origin that takes the HTML from its parent by postMessage and writes
// it into itself, under a policy of its own that lets that HTML run its scripts and styles but
// reach no network and, sandboxed to an opaque origin, nothing of the program.
#pragma once
#include "shell/bridge/front_end.h"

#include <string_view>

namespace orvane::shell {

inline constexpr std::string_view preview_frame_path = "/preview-frame.html";

// The frame's document with its policy header. The HTML never leaves the page: it goes from the
// parent to the frame, so nothing is stored here. Any thread.
AssetResponse preview_frame_asset();

}  // namespace orvane::shell
