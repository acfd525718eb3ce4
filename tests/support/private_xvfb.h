// An X server of a test's own (Xvfb, no window manager), so nothing else draws on its screen and two
// runs side by side never share one. It ends with the object.
#pragma once
#include "core/process/child_process.h"
#include "core/result.h"

#include <string>

namespace orvane::testing {

class PrivateXvfb {
public:
    // Starts Xvfb with one screen of `width` × `height` at 24 bits and waits until it reports its
    // display number (Xvfb picks a free one itself).
    static Result<PrivateXvfb> start(int width, int height);

    // ":N", for DISPLAY.
    const std::string& display() const { return m_display; }

private:
    PrivateXvfb(ChildProcess server, std::string display) : m_server(std::move(server)), m_display(std::move(display)) {}
    ChildProcess m_server;
    std::string m_display;
};

}  // namespace orvane::testing
