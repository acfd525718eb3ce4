// Starting and stopping the local gateway, for the gateway commands and for start-up.
//
//   stopped ──start (bound)──▶ serving ──stop──▶ stopped;  serving ──serving ends on its own──▶ stopped
//   stopped ──start (bind fails)──▶ stopped, with the error
//
// `running` is true exactly while serving. Start and stop hold the state's lifecycle lock, so a
// start that finds the gateway running changes nothing.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include "gateway/forward.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::gateway {

// Forwards to `upstream_base_url` with `api_key` on 127.0.0.1:`port` (0: a port the system
// chooses, which `port` then holds). Writes the upstream, key and port, binds, and only then sets
// `running`. Fails with "already running" (nothing changed) or "bind error on 127.0.0.1:{}: {}"
// (the upstream, key and port stay written, `running` false), or, with nothing changed, with
// "上游地址指向本地网关自身" when the upstream is this gateway's own address. Answers the port bound.
// `provider_id` names the provider whose address and stored key these are, which the gateway then
// follows (follow_provider_changes). Any thread but the UI thread.
Result<std::uint16_t> start_gateway(const std::shared_ptr<GatewayState>& state, const std::string& upstream_base_url,
                                    const std::string& api_key, std::uint16_t port,
                                    const std::string& provider_id = {});

// Has `database`'s provider changes reach the gateway: a gateway started for a provider follows its
// address, path prefix and key together, from the next request on, so a key is never sent to an
// address its provider no longer names. A provider that is gone, or whose key is cleared, leaves
// the gateway without a key; one moved to the gateway's own address stops it. Once, at start.
void follow_provider_changes(const std::shared_ptr<GatewayState>& state, const db::Database& database);

// Closes the listener and every open connection, and clears `running`. Stopping a stopped gateway
// is no error. The upstream, key and port keep their values.
void stop_gateway(GatewayState& state);

// The provider the auto-start forwards to: the first (in the given order, which is sort_order)
// that is enabled and has a key (the empty key counts), passing over one whose address is the
// gateway's own on port 7899. None when there is no such provider.
const db::Provider* auto_start_provider(const std::vector<db::Provider>& providers);

// Start-up's auto-start: the auto_start_provider is started on port 7899 in a background task;
// start-up does not wait. Without one, logs "[gateway] no enabled provider found, skipping
// auto-start". Bind failures are logged by the task. Any thread.
void auto_start_gateway(const std::shared_ptr<GatewayState>& state, const std::vector<db::Provider>& providers);

// Reads the settings `gateway_head_timeout_secs`, `gateway_send_timeout_secs` and
// `gateway_max_connections` into `state`, for the next start; a missing, unreadable or non-positive
// value gives the default (30 s, 60 s, 512).
void load_gateway_bounds(GatewayState& state, const db::Database& database);

// Sets the folder of the request log (the application data folder) and logs it.
void set_gateway_app_data_dir(GatewayState& state, const std::string& folder);

}  // namespace orvane::gateway
