// Installing a market skill named by an install link. Any web page can open such a link, so a link
// only records a request; the install runs once the user has confirmed it on the page.
#pragma once
#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::skills {

// Whether a link's slug may be used at all: a plain slug of ASCII letters, digits, "-", "_" and
// ".", not starting with "-", at most 128 bytes. Checked before any request.
bool link_slug_allowed(std::string_view slug);

// Records `slug` as waiting for the user's confirmation and emits "skill-install-request" {slug}.
// A slug already waiting is folded into its request; at most 8 wait, later ones are dropped. A slug
// that is not allowed is dropped with a failure "tarnwell-toast" {success, message}. Any thread.
void request_link_install(std::string_view slug);

// The slugs waiting for confirmation, oldest first. Any thread.
std::vector<std::string> pending_link_installs();

// Removes `slug` from the waiting requests; whether it was waiting. Any thread.
bool take_link_install(std::string_view slug);

// Installs a confirmed request: refused unless `slug` was waiting, and takes it from the waiting
// ones first (a failed install is not retried by a second call). Looks the skill up on the maker's
// web API at `site` (the maker's site, online::site_address) and installs it by its download address,
// its npm package or the hub, asking the hub once; when every road fails, the first one's failure
// is the answer. Runs on the calling thread (start it as a task); answers the outcome
// text and tells the page by "tarnwell-toast" {message, success}: the success text, or "安装失败: {}"
// with the error (the refusal of a slug that was not waiting included).
Result<std::string> install_requested_skill(std::string_view site, std::string_view slug);

}  // namespace orvane::skills
