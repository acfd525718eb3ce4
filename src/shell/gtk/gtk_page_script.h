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

// window.__ORVANE__.onReply(ID, OK, VALUE): `id_json` is the call's id as JSON, `value_json` the
// answer or the error as JSON text, handed over as a string literal and parsed in the page, so no
// text of the answer is ever read as script.
std::string reply_script(std::string_view id_json, bool ok, std::string_view value_json);
// window.__ORVANE__.onEvent(MESSAGE), with the message parsed in the page the same way.
std::string event_script(std::string_view message_json);

}  // namespace orvane::shell
