// Which addresses the web tools must not connect to: the user's own machine and networks. The
// URL's host is first judged as text (`is_internal_host`, beside the path sandbox); this judges the
// address a name stood for when the connection is made.
#pragma once
#include <string_view>

namespace orvane::harness {

// The test of the numeric address a connection is about to be made to ("10.0.0.5", "::1",
// "::ffff:127.0.0.1"): IPv4 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16; IPv6
// the unspecified and loopback addresses, fe80::/10, fc00::/7, and IPv4-mapped or -compatible
// addresses by their IPv4 rule. Text that is no address counts as internal.
bool is_internal_address(std::string_view address);

}  // namespace orvane::harness
