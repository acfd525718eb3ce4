/*
 * Starts and stops the gateway server and keeps the upstream it forwards to in step with the
 * provider it was started for. Start, stop and the rewriting of the upstream after a provider
 * change run one at a time under the state's lifecycle mutex, while each field keeps a lock of its
 * own for other readers. A start writes the upstream and port, binds, stores the server and then
 * raises the running flag. A provider change arrives through a database callback, is read again
 * from the database and replaces the upstream as one value. The bounds read from the settings must
 * be in the state before a start that is to use them.
 */
#include "gateway/lifecycle.h"

#include "core/task_runtime.h"
#include "db/store/settings.h"
#include "db/tools/provider_changes.h"
#include "db/tools/providers.h"
#include "gateway/gateway_state.h"
#include "gateway/server/gateway_server.h"
#include "gateway/server/upstream_url.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <charconv>

namespace orvane::gateway {

Result<std::uint16_t> start_gateway(const std::shared_ptr<GatewayState>& state, const std::string& upstream_base_url,
                                    const std::string& api_key, std::uint16_t port, const std::string& provider_id)
{
    std::lock_guard lifecycle(state->lifecycle);
    if (state->running.get())
        return fail("already running");
    // Forwarding to itself, each request would come back as a new caller until the connections ran out.
    if (names_the_gateway(upstream_base_url, port))
        return fail("上游地址指向本地网关自身",
                    fmt::format("{} on port {}", loggable_origin(split_upstream_url(upstream_base_url).origin), port));
    auto parts = split_upstream_url(upstream_base_url);
    spdlog::info("[gateway] upstream_origin={}, path_prefix={}", loggable_origin(parts.origin), parts.prefix);
    // Written before the bind, because a caller can connect as soon as the listener is open and
    // its request needs an upstream to go to.
    state->upstream.set({std::move(parts.origin), std::move(parts.prefix), api_key, provider_id});
    state->port.set(port);
    spdlog::info("[gateway] listening on 127.0.0.1:{}", port);
    auto server = GatewayServer::start(state, port);
    if (!server) {
        spdlog::error("[gateway] {}", server.error().text);
        state->running.set(false);
        return fail(std::move(server).error());
    }
    // For a start with port 0 the state held 0 until now. Storing the bound port lets
    // follow_provider compare a changed address with the port really in use.
    const std::uint16_t bound = (*server)->port();
    state->port.set(bound);
    // An older server left behind by a serve error is stopped here, not merely let go.
    if (auto older = state->server_task.exchange(*server))
        older->stop();
    // Raised last, after the bind and the swap of servers, so a start that fails on the way never
    // shows as running.
    state->running.set(true);
    return bound;
}

namespace {

// The caller must hold the lifecycle lock; it is not taken here, since std::mutex is not recursive
// and a second lock on the same thread would hang. The exchange takes the server out of the state
// before stopping it, so a repeated stop finds null and only clears the flag.
void stop_locked(GatewayState& state)
{
    if (auto server = state.server_task.exchange(nullptr))
        server->stop();
    state.running.set(false);
}

// The gateway takes the provider as the database holds it now: its address, prefix and key at
// once, or no key when it is gone.
void follow_provider(GatewayState& state, const db::Database& database, const db::ProviderChange& change)
{
    // Read before the lifecycle lock is taken, so the database read below does not hold up a start
    // or stop. The id is therefore provisional and is compared again under the lock.
    const std::string followed = state.upstream.get().provider_id;
    if (followed.empty() || !change.concerns(followed))
        return;
    const auto provider = db::load_provider(database, followed);
    // Under the lifecycle lock, so a start in progress cannot pair its provider with an older state.
    std::lock_guard lifecycle(state.lifecycle);
    Upstream upstream = state.upstream.get();
    // A start may have switched to another provider during the database read. What was loaded then
    // belongs to an upstream no longer in use and is dropped.
    if (upstream.provider_id != followed)
        return;
    // The outer optional-like value is empty when the read failed, the inner one when there is no
    // such provider. Both cases clear the key but keep the address and provider id, so a later
    // change to the same provider is still followed and can bring its key back.
    if (!provider || !*provider) {
        if (!provider)
            spdlog::warn("[gateway] provider {} cannot be read again, its key is no longer sent: {}", followed,
                         provider.error().text);
        else
            spdlog::info("[gateway] provider {} is gone: its key is no longer sent", followed);
        upstream.api_key.clear();
        state.upstream.set(std::move(upstream));
        return;
    }
    const db::Provider& now = **provider;
    if (names_the_gateway(now.base_url, state.port.get())) {
        spdlog::warn("[gateway] provider {} now names the gateway's own address: the gateway stops", followed);
        // The key goes before the server does, so a request that reads the upstream while the stop
        // is under way finds no key.
        upstream.api_key.clear();
        state.upstream.set(std::move(upstream));
        stop_locked(state);
        return;
    }
    auto parts = split_upstream_url(now.base_url);
    spdlog::info("[gateway] provider {} changed: its requests go to {}{} with {} from now on", followed,
                 loggable_origin(parts.origin), parts.prefix, now.api_key && !now.api_key->empty() ? "its key" : "no key");
    // A provider without a key gives the empty string here. The provider id is carried over, or
    // the next change would no longer be recognised as concerning this gateway.
    state.upstream.set({std::move(parts.origin), std::move(parts.prefix), now.api_key.value_or(std::string()), followed});
}

}  // namespace

void follow_provider_changes(const std::shared_ptr<GatewayState>& state, const db::Database& database)
{
    // The callback keeps a weak pointer, so the registration does not keep the state alive. Once
    // the state is gone a change does nothing, and while the callback runs, lock() holds the state
    // in place.
    db::follow_provider_changes(database, [followed = std::weak_ptr<GatewayState>(state)](
                                              const db::Database& changed, const db::ProviderChange& change,
                                              db::ProviderChangeNotes&) {
        if (const auto gateway = followed.lock())
            follow_provider(*gateway, changed, change);
    });
}

void stop_gateway(GatewayState& state)
{
    std::lock_guard lifecycle(state.lifecycle);
    stop_locked(state);
}

// The pointer refers into `providers`, so it is valid only while that vector lives and is not
// changed.
const db::Provider* auto_start_provider(const std::vector<db::Provider>& providers)
{
    for (const auto& provider : providers) {
        if (!provider.enabled || !provider.api_key)
            continue;
        // start_gateway would refuse such an address on this port; passing over it here gives a
        // later provider in the list its chance.
        if (names_the_gateway(provider.base_url, default_gateway_port)) {
            spdlog::info("[gateway] auto-start skips provider {}: its address is the gateway's own", provider.id);
            continue;
        }
        return &provider;
    }
    return nullptr;
}

void auto_start_gateway(const std::shared_ptr<GatewayState>& state, const std::vector<db::Provider>& providers)
{
    const db::Provider* chosen = auto_start_provider(providers);
    if (!chosen) {
        spdlog::info("[gateway] no enabled provider found, skipping auto-start");
        return;
    }
    const auto parts = split_upstream_url(chosen->base_url);
    spdlog::info("[gateway] auto-starting on 127.0.0.1:{} (upstream: {}{})", default_gateway_port,
                 loggable_origin(parts.origin), parts.prefix);
    // The task may run after this function has returned and the caller's vector is gone, so it
    // captures copies of the address, key and id instead of `chosen`. The shared pointer keeps the
    // state alive until the task is done. The key can be dereferenced because auto_start_provider
    // picks only providers that have one.
    TaskRuntime::shared().spawn("gateway auto-start",
                                [state, base_url = chosen->base_url, key = *chosen->api_key,
                                 id = chosen->id](const CancelToken&) -> Result<> {
                                    // A failure is logged by start_gateway; start-up goes on without a gateway.
                                    (void)start_gateway(state, base_url, key, default_gateway_port, id);
                                    return {};
                                });
}

namespace {

// Gives a number only when the whole text is decimal digits and above zero. A failed read and a
// missing setting look the same to the caller, which then uses its default.
std::optional<std::uint64_t> positive_setting(const db::Database& database, const char* key)
{
    const auto value = db::read_setting(database, key);
    if (!value || !*value)
        return std::nullopt;
    const std::string& text = **value;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character it cannot use, so "30s" parses as 30 with `end` at
    // the "s" and is rejected by the second test. A number too large for 64 bits sets `error`.
    if (error != std::errc() || end != text.data() + text.size() || number == 0)
        return std::nullopt;
    return number;
}

}  // namespace

void load_gateway_bounds(GatewayState& state, const db::Database& database)
{
    const auto seconds = positive_setting(database, head_timeout_setting);
    // A value of a day or more falls back to the default instead of being capped: "45" gives 45000
    // ms, "86400" gives 30000 ms. The limit also keeps the multiplication by 1000 far from
    // overflow.
    state.head_timeout.set(seconds && *seconds < 86'400 ? std::chrono::milliseconds(*seconds * 1000) : default_head_timeout);
    const auto send_seconds = positive_setting(database, send_timeout_setting);
    state.send_timeout.set(send_seconds && *send_seconds < 86'400 ? std::chrono::milliseconds(*send_seconds * 1000)
                                                                  : default_send_timeout);
    const auto connections = positive_setting(database, max_connections_setting);
    // The same pattern as for the timeouts: "999999" is kept, while "1000000" gives the default of
    // 512.
    state.max_connections.set(connections && *connections < 1'000'000 ? static_cast<std::size_t>(*connections)
                                                                         : default_max_connections);
}

void set_gateway_app_data_dir(GatewayState& state, const std::string& folder)
{
    state.app_data_dir.set(folder);
    spdlog::info("[gateway] app_data_dir set to: {}", folder);
}

}  // namespace orvane::gateway
