// The two web tools without their plugin: a search through the configured engine, answered from a
// per-run cache and limited per run, and the fetch of one public page as text, which never reaches
// the user's own machine or networks.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace orvane::harness {

inline constexpr std::string_view default_web_search_url = "https://www.bing.com/search";

// The search tool's answer for `query` (the model's text): the numbered results of
// `engine_url`?q=…, the cached answer of an equal query with the reuse note, or a refusal or
// failure text. The first 8 searches of a run that miss the cache go out; later ones are refused.
// Blocking; any thread.
std::string web_search(std::string_view query, const std::string& engine_url);

// Forgets the run's searches and cached results, as at start-up; for test programs that run many
// cases in one process.
void reset_web_search_run();

// What refuses a fetch; the defaults are the product's, tests loosen them for a loopback peer.
struct WebFetchGuards {
    std::function<bool(std::string_view host)> forbidden_host;        // the URL's host as written
    std::function<bool(std::string_view address)> forbidden_address;  // each address connected to
};
WebFetchGuards default_web_fetch_guards();

// Asked with a URL about to be requested and its host; false refuses the fetch.
using WebFetchPermit = std::function<bool(const std::string& url, const std::string& host)>;

// The fetch tool's answer for `url`: "[HTTP 200 OK] url\ntext", or a refusal or failure text.
// `permit` is asked with the URL and its host after they have passed their checks and before
// anything is sent, and again for each redirect target on a host not yet permitted in this fetch;
// false answers "用户拒绝了本次网页抓取。". Redirects are followed by hand (at most 10), each target
// checked like the first URL. Proxies are never used, so the address checked is the one connected
// to. Blocking; any thread.
std::string web_fetch(std::string_view url, const WebFetchPermit& permit,
                      const WebFetchGuards& guards = default_web_fetch_guards());

}  // namespace orvane::harness
