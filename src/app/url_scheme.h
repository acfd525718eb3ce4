// The `tarnwell` URL scheme for the current user: a desktop entry in ${XDG_DATA_HOME}/applications
// that opens such links with this program, made the scheme's default handler with xdg-mime.
// Checked at every start, so it always names the program that ran last; rewritten only when not.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::app {

// The desktop entry's file name, also what xdg-mime is given.
inline constexpr const char* url_handler_entry_name = "com.orvane.app-url-handler.desktop";

// The entry for `program`: its Exec line holds the path as one argument followed by %u, "%" doubled,
// and quoted only when the path holds a character the desktop entry rules reserve (a blank, a quote,
// "\", "$", "`", ">", "<", "~", "|", "&", ";", "*", "?", "#", "(" or ")"; inside the quotes, quotes,
// "`", "$" and "\" escaped). Nothing for a path that no entry can hold (empty, or holding a line
// break or another control character).
std::optional<std::string> url_handler_entry(const std::filesystem::path& program);

// Writes the entry for the running program unless the file holds it already, then runs `xdg-mime
// default ENTRY x-scheme-handler/tarnwell` unless the user's mimeapps.list names the entry as the
// scheme's default already, and waits for it. Every failure is ignored and nothing is logged. Start-up, on the main thread.
void register_url_scheme();

}  // namespace orvane::app
