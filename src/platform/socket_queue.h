// What a connected socket still holds on its way out, for a writer that must tell a peer that reads
// slowly from one that reads nothing while the socket stays full.
#pragma once
#include <cstddef>
#include <optional>

namespace orvane::platform {

// The bytes written to the stream socket `socket` that its peer has not yet acknowledged; none
// when the system cannot tell.
std::optional<std::size_t> unacknowledged_bytes(int socket);

}  // namespace orvane::platform
