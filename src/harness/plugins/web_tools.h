// The web tools' plugin "core_net": web_search and web_fetch. In the "ask" mode a fetch is put to
// the user once per host and chat session, since a URL can carry out what a read tool found.
#pragma once
#include "db/forward.h"
#include "harness/tool_plugin.h"
#include <memory>
#include <string>

namespace orvane::harness {

inline constexpr const char* web_search_url_setting = "web_search_url";

std::unique_ptr<ToolPlugin> make_core_net_plugin();

// The gate of a fetch of `url` (whose host is `host`): the "auto" and "once" modes let it run as
// every tool (the dispatch has already refused a switched-off capability); in "ask" the user is
// asked for the first fetch of a host in a chat session (`current_chat_session`), whatever the
// read policy says, since the URL itself can carry out what a read tool found. Without a session
// every fetch asks. Blocking while the user decides.
bool permit_web_fetch(const db::Database& db, const std::string& url, const std::string& host);

}  // namespace orvane::harness
