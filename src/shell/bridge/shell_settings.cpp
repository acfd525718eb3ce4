/*
 * Copies the configured identity, window and updater values into plain shell records and wraps the
 * permission check and the embedded pages as functions. The copies stand alone, but `decide` and
 * `serve` keep a reference to the context and read it on each call. `decide` translates the
 * context's decision kind by kind into a `CallVerdict`, so the shell needs none of the context's
 * types.
 */
#include "shell/bridge/shell_settings.h"

#include "context/app_context.h"

namespace orvane::shell {

WindowSpec main_window_spec(const context::AppContext& context)
{
    const context::WindowConfig& window = context.config.main_window();
    WindowSpec spec;
    spec.label = window.label;
    spec.url = window.url;
    spec.title = window.title;
    spec.width = window.width;
    spec.height = window.height;
    spec.center = window.center;
    spec.resizable = window.resizable;
    spec.maximizable = window.maximizable;
    spec.minimizable = window.minimizable;
    spec.closable = window.closable;
    spec.decorations = window.decorations;
    spec.visible = window.visible;
    spec.focus = window.focus;
    spec.always_on_top = window.always_on_top;
    spec.skip_taskbar = window.skip_taskbar;
    spec.transparent = window.transparent;
    // Devtools stay off when the configuration does not set them.
    spec.devtools = window.devtools.value_or(false);
    // Packs as 0xRRGGBBAA: red 0x12, green 0x34, blue 0x56, alpha 0xFF give 0x123456FF. The
    // channels are widened before the shift, since a red of 0x80 or more would not fit a signed
    // 32-bit int. Without a colour the default of the spec stays.
    if (const auto& colour = window.background_color)
        spec.background_rgba = (std::uint32_t{colour->red} << 24) | (std::uint32_t{colour->green} << 16) |
                               (std::uint32_t{colour->blue} << 8) | colour->alpha;
    return spec;
}

ShellSettings shell_settings_from(const context::AppContext& context)
{
    ShellSettings settings;
    settings.product_name = context.config.package.name;
    settings.version = context.config.version;
    settings.identifier = context.config.identifier;
    settings.main_window = main_window_spec(context);
    settings.decide = [&context](const PageCall& call, const std::string& expected_key) {
        const context::IncomingCall incoming{call.key, call.cmd, call.window_label, call.window_label,
                                             call.local_origin, {}};
        context::CallDecision decision = context::decide_call(context.authority, expected_key, incoming);
        CallVerdict verdict;
        verdict.refusal = decision.text;
        // A kind matching no case would leave the verdict at its default, Refused.
        switch (decision.kind) {
        case context::CallDecision::Kind::Drop:
            verdict.kind = CallVerdict::Kind::Drop;
            break;
        case context::CallDecision::Kind::Dispatch:
            verdict.kind = CallVerdict::Kind::Dispatch;
            break;
        case context::CallDecision::Kind::Refused:
            verdict.kind = CallVerdict::Kind::Refused;
            break;
        case context::CallDecision::Kind::Facility:
            verdict.kind = CallVerdict::Kind::Facility;
            // The closure takes the scopes over, because `decision` is gone by the time a facility
            // asks.
            verdict.path_allowed = [scopes = std::move(decision.scopes)](const std::filesystem::path& path) {
                return context::path_in_scope(scopes, path);
            };
            break;
        }
        return verdict;
    };
    settings.serve = [&context](std::string_view path) {
        context::ServedAsset served = context.assets.serve(path);
        return AssetResponse{served.status, std::move(served.body), std::move(served.mime_type),
                             std::move(served.content_security_policy)};
    };
    // Only the first endpoint is used; with none the address stays empty.
    if (!context.config.updater.endpoints.empty())
        settings.updater_endpoint = context.config.updater.endpoints.front();
    settings.updater_pubkey = context.config.updater.pubkey;
    settings.updater_endpoint_overridden = context.config.updater.endpoint_from_environment;
    return settings;
}

}  // namespace orvane::shell
