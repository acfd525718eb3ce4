/*
 * Switches WebKitGTK's DMA-BUF renderer off through the process environment unless the variable
 * already exists.
 */
#include "shell/front_ends/webkit_environment.h"

#include <cstdlib>

namespace orvane::shell {

bool disable_dmabuf_renderer_unless_set()
{
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))
        return false;
    return ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) == 0;
}

}  // namespace orvane::shell
