#include "shell/gtk/gtk_page_script.h"

#include "core/json.h"

#include <fmt/format.h>

namespace orvane::shell {

namespace {

// JSON with every non-ASCII character escaped, so the text is a JavaScript literal as it stands.
std::string js_literal(const json& value)
{
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// The main world hands a call's text to the forwarder through this DOM event on the document: DOM
// events reach listeners of every script world, while a frame of another origin cannot dispatch
// on this document.
constexpr const char* call_event = "orvane-bridge-call";

}  // namespace

bool is_app_origin_uri(std::string_view uri)
{
    return uri.starts_with(app_origin) && uri.size() > app_origin.size() && uri[app_origin.size()] == '/';
}

std::string bridge_script(std::string_view key, std::string_view window_label)
{
    return fmt::format(R"JS((() => {{
  if (window !== window.top || location.protocol !== "orvane:" || location.host !== "app") return;
  window.__ORVANE__ = {{ transport: "webkit", key: {0}, window: {1}, onReply: null, onEvent: null }};
  const post = (text) => {{
    document.dispatchEvent(new CustomEvent({2}, {{ detail: String(text) }}));
  }};
  const handlers = {{ {3}: {{ postMessage: post }} }};
  if (!window.webkit)
    Object.defineProperty(window, "webkit", {{ value: {{ messageHandlers: handlers }} }});
  else if (window.webkit.messageHandlers)
    window.webkit.messageHandlers[{4}] = handlers[{4}];
}})();
)JS",
                       js_literal(std::string(key)), js_literal(std::string(window_label)), js_literal(call_event),
                       bridge_handler, js_literal(bridge_handler));
}

std::string forwarder_script()
{
    return fmt::format(R"JS((() => {{
  if (window !== window.top || location.protocol !== "orvane:" || location.host !== "app") return;
  const handler = window.webkit.messageHandlers[{1}];
  document.addEventListener({0}, (event) => {{
    if (typeof event.detail === "string") handler.postMessage(event.detail);
  }});
}})();
)JS",
                       js_literal(call_event), js_literal(bridge_handler));
}

}  // namespace orvane::shell
