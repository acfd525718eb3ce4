// Installing a market skill named by an install link. The caller neither waits for it nor relies on
// its outcome: the page hears of it through the "tarnwell-toast" event.
#pragma once
#include <string>
#include <string_view>

namespace orvane::skills {

// Whether a link's slug may be used at all: a plain slug of ASCII letters, digits, "-", "_" and
// ".", at most 128 bytes. Checked before any request.
bool link_slug_allowed(std::string_view slug);

// Runs on the calling thread (start it as a task): looks the skill up on the maker's web API and
// installs it by its download address, its npm package or the hub, and emits "tarnwell-toast"
// {success, message}. Any thread.
void install_skill_from_link(const std::string& slug);

}  // namespace orvane::skills
