// The scripts that join a page of the program's own origin to the native side in the GTK window:
// the bridge object the page reads at document start, the forwarder in the private script world
// that alone can post to the native handler, and the calls that deliver answers and events.
#pragma once
#include <string>
#include <string_view>

namespace orvane::shell {

// The script world that holds the native message handler. Page scripts and frames cannot reach it;
// only the forwarder injected into the top-level document of the app's origin runs there.
inline constexpr const char* bridge_world = "orvane-bridge";
// The native message handler's name, also what the page calls in window.webkit.messageHandlers.
inline constexpr const char* bridge_handler = "orvane";
// The origin whose top-level pages receive the bridge.
inline constexpr std::string_view app_origin = "orvane://app";

// Whether `uri` is a document of the program's own origin ("orvane://app/…").
bool is_app_origin_uri(std::string_view uri);

// Main world, top frame, document start: sets window.__ORVANE__ = {transport: "webkit", key, window,
// onReply: null, onEvent: null} and window.webkit.messageHandlers.orvane.postMessage, which hands
// the text to the forwarder. Does nothing in a document of another origin.
std::string bridge_script(std::string_view key, std::string_view window_label);
// Bridge world, top frame, document start: posts what the page handed over to the native handler.
std::string forwarder_script();

// The bodies of the page functions that deliver answers and events: window.__ORVANE__.onReply(ID, OK,
// VALUE) with the arguments `id` (the call's id as JSON text), `ok` ("true" or "false") and `value` (the
// answer or the error as JSON text), and window.__ORVANE__.onEvent(MESSAGE) with `message` (JSON
// text). Both texts are parsed in the page, so no text of an answer is ever read as script. The body
// is the same text at every delivery: the page's script engine keeps every program text it compiles
// in a cache of its own, so a script made for each message would keep every answer and event of a
// long chat after the chat is gone.
inline constexpr const char* reply_function_body =
    "const bridge = window.__ORVANE__; "
    "if (bridge && typeof bridge.onReply === \"function\") bridge.onReply(JSON.parse(id), ok === \"true\", JSON.parse(value));";
inline constexpr const char* event_function_body =
    "const bridge = window.__ORVANE__; "
    "if (bridge && typeof bridge.onEvent === \"function\") bridge.onEvent(JSON.parse(message));";

}  // namespace orvane::shell
