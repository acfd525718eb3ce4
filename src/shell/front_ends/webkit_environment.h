// The environment WebKitGTK reads when it starts, set where the user has not chosen.
#pragma once

namespace orvane::shell {

// WebKitGTK's DMA-BUF renderer leaves the window blank or white with some drivers (NVIDIA) and on
// some Wayland compositors. Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 when the variable is unset; a value
// the user set, even an empty one, stays. Returns whether it set it. Call before GTK starts, while
// no other thread reads the environment.
bool disable_dmabuf_renderer_unless_set();

}  // namespace orvane::shell
