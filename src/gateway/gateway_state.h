// The local gateway's shared record: created once at start-up, shared by the commands, the server
// and every request in flight, never replaced. Each field has a lock of its own (see Locked), so a
// reader copies one field at a time; the set of fields is not one snapshot.
#pragma once
#include "gateway/forward.h"
#include "gateway/locked.h"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::gateway {

inline constexpr std::uint16_t default_gateway_port = 7899;
inline constexpr std::chrono::milliseconds default_head_timeout{30'000};
inline constexpr std::chrono::milliseconds default_idle_timeout{60'000};
inline constexpr std::size_t default_max_connections = 512;
inline constexpr std::chrono::milliseconds default_send_timeout{60'000};

// The settings that set the gateway's bounds at its next start.
inline constexpr const char* head_timeout_setting = "gateway_head_timeout_secs";
inline constexpr const char* max_connections_setting = "gateway_max_connections";
inline constexpr const char* send_timeout_setting = "gateway_send_timeout_secs";

struct Upstream {
    std::string origin;       // "https://api.example.com"
    std::string path_prefix;  // "/v1", or empty; never ends in "/" unless it is "//"
    std::string api_key;      // plain; never logged or reported
    // The provider these three are of, so that its changes reach a running gateway
    // (follow_provider_changes); empty when the starter handed an address and key of its own.
    std::string provider_id;
};

struct GatewayState {
    // Bounds a server takes at its start: the time for a request's whole head, the time a kept-alive
    // caller may stay idle, the time a caller may take no byte of its answer, and the open caller
    // connections at which a caller without a request, or one that stopped reading, gives way to a
    // new one (or, when all have one and read on, the new one is refused).
    Locked<std::chrono::milliseconds> head_timeout{default_head_timeout};
    Locked<std::chrono::milliseconds> idle_timeout{default_idle_timeout};
    Locked<std::chrono::milliseconds> send_timeout{default_send_timeout};
    Locked<std::size_t> max_connections{default_max_connections};
    // Where requests go and the key they carry, replaced as one: a request never pairs one address
    // with a key meant for another.
    Locked<Upstream> upstream;
    // The port asked for; after a successful start with 0, the port the system chose.
    Locked<std::uint16_t> port{default_gateway_port};
    // True from a successful bind until stop, or until serving ends on its own.
    Locked<bool> running{false};
    Locked<std::shared_ptr<GatewayServer>> server_task;
    // The application data folder as text; while empty no request log is written.
    Locked<std::string> app_data_dir;

    // Held by start and stop for their whole run, so the test of `running` and the start of a
    // server are one step: two starts can never both run a server.
    std::mutex lifecycle;
};

// A new state: port 7899, the default bounds, not running, every text empty. Cannot fail.
std::shared_ptr<GatewayState> new_gateway_state();

}  // namespace orvane::gateway
