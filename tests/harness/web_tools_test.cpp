/*
 * Fetches pages and searches against a local HttpPeer, so both the answer text and the number of
 * requests that really went out can be checked. A fetch passes a guard on the host as written, the
 * approval callback, and a guard on the address it resolves to; redirects go through the checks
 * again. Because the peer lives on loopback, tests that must reach it pass relaxed guards, while
 * the refusal cases use the default ones. Searches share a cache and a counter that
 * reset_web_search_run clears, so each search test calls it first.
 */
#include "harness/web/web_access.h"

#include "chat/captured_events.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/chat_session_scope.h"
#include "harness/permissions/path_sandbox.h"
#include "harness/permissions/permission_gate.h"
#include "harness/plugins/web_tools.h"
#include "harness/tool_dispatch.h"
#include "harness/web/internal_address.h"
#include "harness/web/page_text.h"
#include "peers/http_peer.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace orvane::harness {
namespace {

using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;
using namespace std::chrono_literals;

// Approves every fetch; the arguments are the full URL and its host.
const auto allow = [](const std::string&, const std::string&) { return true; };

// The product's guards, except that the loopback peer itself (and only its address) may be reached.
WebFetchGuards peer_guards()
{
    // Both guards need the exception: the first sees the host from the URL, the second the address
    // it stands for. Other internal addresses stay refused, which the redirect tests depend on.
    return {[](std::string_view host) { return host != "127.0.0.1" && is_internal_host(host); },
            [](std::string_view address) { return address != "127.0.0.1" && is_internal_address(address); }};
}

TEST(WebFetch, TurnsThePageIntoTextWithoutScriptsStylesOrTags)
{
    HttpPeer peer;
    peer.on("GET", "/page", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/html"}};
        response.body = "<html><head><STYLE>p { x: 1 }</style><script>if (a < b) alert(1)</SCRIPT></head>\n"
                        "<body><h1>Title</h1>\n\n\n\n<p>a&nbsp;b &amp;lt; &amp;amp; &eacute; &quot;q&quot; it&#39;s</p>"
                        "\t\t<div>  last  </div></body></html>";
    });
    const auto answer = web_fetch(peer.url("/page"), allow, peer_guards());
    // Tags turn into spaces and runs of blanks shrink to one, while the four newlines shrink to
    // two. &amp; is decoded once and before &lt;, so "&amp;lt;" ends as "<" but "&amp;amp;" as
    // "&amp;". An entity outside the known few, such as &eacute;, stays as it is.
    EXPECT_EQ(answer, "[HTTP 200 OK] " + peer.url("/page") + "\nTitle \n\n a b < &amp; &eacute; \"q\" it's last");
}

TEST(WebFetch, AnswersErrorPagesWithTheirStatus)
{
    HttpPeer peer;
    const auto answer = web_fetch(peer.url("/nothing"), allow, peer_guards());
    // An error status is still an answer with a body, not a failed request.
    EXPECT_TRUE(answer.starts_with("[HTTP 404 Not Found] " + peer.url("/nothing") + "\n")) << answer;
}

TEST(WebFetch, CutsLongTextAtFourThousandCharacters)
{
    HttpPeer peer;
    peer.on("GET", "/exact", [](const PeerRequest&, PeerResponse& response) { response.body = std::string(4000, 'x'); });
    // Each of these characters takes three bytes in UTF-8, so 4001 of them are 12003 bytes; a
    // limit counted in bytes would cut far earlier.
    peer.on("GET", "/long", [](const PeerRequest&, PeerResponse& response) {
        for (int i = 0; i < 4001; ++i)
            response.body += "字";
    });
    EXPECT_TRUE(web_fetch(peer.url("/exact"), allow, peer_guards()).ends_with("\n" + std::string(4000, 'x')));
    std::string kept;
    for (int i = 0; i < 4000; ++i)
        kept += "字";
    EXPECT_TRUE(web_fetch(peer.url("/long"), allow, peer_guards()).ends_with("\n" + kept + "...\n\n[内容过长，已截断，原文 4001 字符]"));
}

TEST(WebFetch, StopsReadingAtTheSizeLimit)
{
    HttpPeer peer;
    // Exactly at the limit is still accepted; one byte more is refused.
    peer.on("GET", "/limit", [](const PeerRequest&, PeerResponse& response) { response.body = std::string(2'000'000, 'a'); });
    peer.on("GET", "/declared", [](const PeerRequest&, PeerResponse& response) { response.body = std::string(2'000'001, 'a'); });
    // Sent in chunks without a length, so only counting while reading can see it.
    peer.on("GET", "/streamed", [](const PeerRequest&, PeerResponse& response) {
        // 40 * 100,000 bytes is 4,000,000, twice the limit, so the count passes it midway.
        response.chunks.assign(40, std::string(100'000, 'a'));
    });
    EXPECT_TRUE(web_fetch(peer.url("/limit"), allow, peer_guards()).starts_with("[HTTP 200 OK]"));
    EXPECT_EQ(web_fetch(peer.url("/declared"), allow, peer_guards()), "页面过大（2000001 字节，上限 2000000），已拒绝抓取。");
    // The number is left out of the comparison, since it depends on where the reading stopped.
    EXPECT_TRUE(web_fetch(peer.url("/streamed"), allow, peer_guards()).starts_with("页面过大（"));
}

TEST(WebFetch, FollowsRedirectsByHandAndChecksEveryHop)
{
    HttpPeer peer;
    // The handler holds its own copy of the target, because the parameter is gone once this outer
    // lambda returns.
    const auto redirect = [](std::string target) {
        return [target](const PeerRequest&, PeerResponse& response) {
            response.status = 302;
            response.headers = {{"Location", target}};
        };
    };
    peer.on("GET", "/final", [](const PeerRequest&, PeerResponse& response) { response.body = "arrived"; });
    peer.on("GET", "/relative", redirect("/final"));
    peer.on("GET", "/to-private", redirect("http://10.0.0.5/admin"));
    peer.on("GET", "/to-mapped", redirect(fmt::format("http://[::ffff:127.0.0.1]:{}/final", peer.port())));
    peer.on("GET", "/to-ftp", redirect("ftp://example.com/file"));
    peer.on("GET", "/loop", redirect("/loop"));

    // The heading keeps the URL that was asked for, not the one the redirect led to.
    EXPECT_EQ(web_fetch(peer.url("/relative"), allow, peer_guards()), "[HTTP 200 OK] " + peer.url("/relative") + "\narrived");
    EXPECT_EQ(peer.hits("/final"), 1u);
    EXPECT_EQ(web_fetch(peer.url("/to-private"), allow, peer_guards()), "已拒绝访问内网/本地地址（SSRF 防护）。");
    EXPECT_EQ(web_fetch(peer.url("/to-mapped"), allow, peer_guards()),
              "已拒绝访问 ::ffff:127.0.0.1（SSRF DNS 防护：解析到内网地址 ::ffff:127.0.0.1）。");
    EXPECT_EQ(web_fetch(peer.url("/to-ftp"), allow, peer_guards()), "仅支持 http/https 链接。");
    EXPECT_EQ(web_fetch(peer.url("/loop"), allow, peer_guards()), "请求失败: 重定向次数超过 10 次");
    // The first request plus the ten redirects that may be followed.
    EXPECT_EQ(peer.hits("/loop"), 11u);
    EXPECT_EQ(peer.hits("/final"), 1u) << "no refused hop was requested";
}

// An approval covers its host only: a redirect to another host is asked about with its own URL.
TEST(WebFetch, ARedirectToAnotherHostIsAskedAgain)
{
    HttpPeer peer;
    const auto other_host = fmt::format("http://localhost:{}/final?k=v", peer.port());
    peer.on("GET", "/same", [](const PeerRequest&, PeerResponse& response) {
        response.status = 302;
        response.headers = {{"Location", "/final"}};
    });
    peer.on("GET", "/away", [&](const PeerRequest&, PeerResponse& response) {
        response.status = 302;
        response.headers = {{"Location", other_host}};
    });
    peer.on("GET", "/final", [](const PeerRequest&, PeerResponse& response) { response.body = "arrived"; });
    // The peer answers as 127.0.0.1 and as localhost (which may be tried over ::1 first).
    const WebFetchGuards guards = {
        [](std::string_view host) { return host != "127.0.0.1" && host != "localhost" && is_internal_host(host); },
        [](std::string_view address) { return address != "127.0.0.1" && address != "::1" && is_internal_address(address); }};
    std::vector<std::string> asked;
    // Builds an approver that says yes to the first question and second_answer to later ones. It
    // counts through the shared list, so the list must be cleared before each fetch.
    const auto ask = [&](bool second_answer) {
        return [&asked, second_answer](const std::string& url, const std::string&) {
            asked.push_back(url);
            return asked.size() == 1 || second_answer;
        };
    };

    // With ask(false) a second question would be refused, so arriving shows that none was put.
    EXPECT_TRUE(web_fetch(peer.url("/same"), ask(false), guards).ends_with("\narrived"));
    EXPECT_EQ(asked, std::vector<std::string>{peer.url("/same")}) << "the same host is not asked twice";
    asked.clear();
    EXPECT_EQ(web_fetch(peer.url("/away"), ask(false), guards), "用户拒绝了本次网页抓取。");
    EXPECT_EQ(asked, (std::vector<std::string>{peer.url("/away"), other_host}));
    EXPECT_EQ(peer.hits("/final"), 1u) << "the refused hop was not requested";
    asked.clear();
    EXPECT_TRUE(web_fetch(peer.url("/away"), ask(true), guards).ends_with("\narrived"));
    // One request from "/same" and one from this approved hop.
    EXPECT_EQ(peer.hits("/final"), 2u);
}

TEST(WebFetch, IgnoresProxyVariables)
{
    // A proxy would see the request (and decide where it goes); the fetch connects itself.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
    HttpPeer peer;
    peer.on("GET", "/direct", [](const PeerRequest&, PeerResponse& response) { response.body = "direct"; });
    // A fetch that obeyed either variable would turn to port 9 and not to the peer, so it could
    // not bring back this text.
    EXPECT_EQ(web_fetch(peer.url("/direct"), allow, peer_guards()), "[HTTP 200 OK] " + peer.url("/direct") + "\ndirect");
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
}

TEST(WebFetch, AsksBeforeSendingAndSendsNothingWhenRefused)
{
    HttpPeer peer;
    std::string asked;
    // The callback gets the host without port, path or query, while the URL argument carries all
    // of them.
    const auto answer = web_fetch(peer.url("/secret?k=v"), [&](const std::string&, const std::string& host) {
        asked = host;
        return false;
    }, peer_guards());
    EXPECT_EQ(answer, "用户拒绝了本次网页抓取。");
    EXPECT_EQ(asked, "127.0.0.1");
    // The question comes before any traffic, so a refusal must leave the peer without a single
    // request.
    EXPECT_TRUE(peer.requests().empty());
}

// Every shape of a local or private address, written literally or reached through the address a
// name stands for, with the product's guards: none may reach the loopback peer.
struct RefusedCase {
    const char* name;
    std::string url;     // "{}" is the peer's port
    std::string answer;  // "{}" likewise
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedAddress : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAddress, IsNeverContacted)
{
    HttpPeer peer;
    const auto port = std::to_string(peer.port());
    // Puts the port in place of the first "{}"; text without one comes back unchanged, so cases
    // with a fixed port or none can use it too.
    const auto fill = [&](std::string text) {
        if (const auto at = text.find("{}"); at != std::string::npos)
            text.replace(at, 2, port);
        return text;
    };
    bool asked = false;
    // No guards are passed, so the defaults apply. The callback approves, so a refusal can come
    // only from the checks and not from the user.
    const auto answer = web_fetch(fill(GetParam().url), [&](const std::string&, const std::string&) {
        asked = true;
        return true;
    });
    EXPECT_EQ(answer, fill(GetParam().answer));
    EXPECT_TRUE(peer.requests().empty());
    // Only the literal refusals promise this order; for the other answers the test makes no claim
    // about whether a question was put.
    if (GetParam().answer == "已拒绝访问内网/本地地址（SSRF 防护）。") {
        EXPECT_FALSE(asked) << "a literal refusal comes before the question";
    }
}

// The answer when the host as written in the URL is already refused.
const std::string literal = "已拒绝访问内网/本地地址（SSRF 防护）。";
INSTANTIATE_TEST_SUITE_P(
    Shapes, RefusedAddress,
    ::testing::Values(
        RefusedCase{"localhost", "http://localhost:{}/", literal},
        RefusedCase{"localhost_bare", "http://LOCALHOST/", literal},
        RefusedCase{"under_localhost", "http://api.localhost:{}/", literal},
        RefusedCase{"loopback_v4", "http://127.0.0.1:{}/", literal},
        RefusedCase{"loopback_v6", "http://[::1]:{}/", literal},
        RefusedCase{"private_behind_user", "http://user:pw@10.0.0.5/", literal},
        RefusedCase{"private_172", "http://172.20.1.1/", literal},
        RefusedCase{"private_192", "https://192.168.1.10/", literal},
        RefusedCase{"carrier_grade", "http://100.64.0.1/", literal},
        RefusedCase{"link_local", "http://169.254.169.254/latest/meta-data/", literal},
        RefusedCase{"zero_network", "http://0.0.0.0:{}/", literal},
        RefusedCase{"link_local_v6", "http://[fe80::1]/", literal},
        RefusedCase{"unique_local_v6", "http://[fd12:3456::1]/", literal},
        RefusedCase{"decimal_loopback", "http://2130706433:{}/", literal},
        RefusedCase{"short_loopback", "http://127.1:{}/", literal},
        RefusedCase{"hex_loopback", "http://0x7f000001:{}/", literal},
        RefusedCase{"mapped_v6", "http://[::ffff:127.0.0.1]:{}/",
                    "已拒绝访问 ::ffff:127.0.0.1（SSRF DNS 防护：解析到内网地址 ::ffff:127.0.0.1）。"},
        RefusedCase{"ftp", "ftp://example.com/", "仅支持 http/https 链接。"},
        RefusedCase{"capital_scheme", "HTTP://example.com/", "仅支持 http/https 链接。"},
        RefusedCase{"empty", "   ", "url 不能为空。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InternalHost, FcAndFdMarkOnlyIpv6Literals)
{
    EXPECT_FALSE(is_internal_host("fdroid.org"));
    EXPECT_FALSE(is_internal_host("fcc.gov"));
    EXPECT_FALSE(is_internal_host("172.32.0.1"));
    EXPECT_FALSE(is_internal_host("192.169.0.1"));
    EXPECT_TRUE(is_internal_host("[FD00::1]"));
    EXPECT_FALSE(is_internal_address("93.184.216.34"));
    EXPECT_FALSE(is_internal_address("2606:2800:220:1::1"));
    EXPECT_TRUE(is_internal_address("::ffff:10.1.2.3"));
    EXPECT_TRUE(is_internal_address("fc00::1"));
}

// Builds one hit in the markup the search reads: a b_algo item with its link inside the heading
// and the snippet in a paragraph. Nothing is escaped, so callers write entities themselves.
std::string result_item(const std::string& link, const std::string& title, const std::string& snippet)
{
    return "<li class=\"b_algo\"><h2><a href=\"" + link + "\" h=\"x\">" + title + "</a></h2><div><p>" + snippet +
           "</p></div></li>";
}

TEST(WebSearch, ListsResultsAndAnswersRepeatsFromTheCache)
{
    // Searches made by an earlier test in the same process would otherwise count toward the limit
    // or answer from the cache.
    reset_web_search_run();
    HttpPeer peer;
    // Echoes the query string into the first snippet, so the answer shows how the search was
    // encoded.
    peer.on("GET", "/search", [](const PeerRequest& request, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        response.body = "<ol>" + result_item("https://a.example/1", "<b>First</b> &amp; one", "about " + request.query) +
                        "<li class=\"b_algo\"><p>no title link</p></li>" +
                        result_item("https://b.example/2?x=1&amp;y=2", "Second", std::string(201, 's')) +
                        result_item("https://c.example/", "Third", "") + "</ol>";
    });
    const auto first = web_search("  Rust  Async\tBook ", peer.url("/search"));
    // The outer blanks are trimmed from the query, but the inner ones are sent as typed: two
    // spaces as %20%20 and the tab as %09. The item without a title link is skipped and not
    // counted. A snippet of 201 characters is cut to 200 plus an ellipsis, and an empty one gets a
    // placeholder.
    EXPECT_EQ(first, "搜索结果（3 条）:\n"
                     "1. First & one\n   https://a.example/1\n   about q=Rust%20%20Async%09Book\n\n"
                     "2. Second\n   https://b.example/2?x=1&amp;y=2\n   " + std::string(200, 's') + "…\n\n"
                     "3. Third\n   https://c.example/\n   （无摘要）");
    // The cache ignores case and the length of blank runs, so this matches the first query
    // although the two are typed differently.
    const auto again = web_search("rust ASYNC book", peer.url("/search"));
    EXPECT_EQ(again, "（该查询此前已搜索过，直接复用缓存结果——请基于结果回答，不要用相似关键词重复搜索）\n" + first);
    EXPECT_EQ(peer.hits("/search"), 1u);
}

TEST(WebSearch, RefusesTheNinthSearchThatMissesTheCache)
{
    reset_web_search_run();
    HttpPeer peer;
    peer.on("GET", "/search", [](const PeerRequest& request, PeerResponse& response) {
        // One of the eight fails on purpose, to show that a failure uses up a search but is not
        // kept in the cache.
        response.status = request.query == "q=q3" ? 429 : 200;
        response.body = "<html>nothing</html>";
    });
    for (int i = 0; i < 8; ++i) {
        const auto answer = web_search(fmt::format("q{}", i), peer.url("/search"));
        EXPECT_EQ(answer, i == 3 ? "搜索请求返回 HTTP 429 Too Many Requests"
                                 : "没有搜索到结果（或页面结构解析失败，可改用 web_fetch 直接抓取）。");
    }
    // The ninth miss; the eight before it include the failed q3.
    EXPECT_TRUE(web_search("q8", peer.url("/search")).starts_with("已达到本次会话搜索次数上限（8 次）"));
    // A cached answer is still given after the limit is reached, even an answer that found
    // nothing.
    EXPECT_TRUE(web_search("Q0", peer.url("/search")).starts_with("（该查询此前已搜索过"));
    EXPECT_TRUE(web_search("q3", peer.url("/search")).starts_with("已达到本次会话搜索次数上限")) << "failures are not cached";
    // The refused searches and the cached one sent no request.
    EXPECT_EQ(peer.hits("/search"), 8u);
    // The blank query is noticed before the limit, which is already used up at this point.
    EXPECT_EQ(web_search(" \t ", peer.url("/search")), "query 不能为空。");
}

// In "ask" a fetch is put to the user with the full URL, once per host and chat session; "auto"
// asks nothing; a switched-off capability refuses before any question.
TEST(WebFetchApproval, AsksOncePerHostAndSession)
{
    testing::TempHome home;
    testing::CapturedEvents events;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "ask"));
    // Runs one approval on a worker thread and answers its question from here. An empty answer
    // means that no question may appear, and the event count at the end enforces that.
    const auto permit = [&](std::string session, std::string url, std::string host, std::optional<bool> answer) {
        const auto before = events.named("permission_request").size();
        auto decided = std::async(std::launch::async, [&] {
            // permit_web_fetch takes no session, so the scope has to be open around the call, on
            // the thread that makes it.
            const ChatSessionScope scope(session);
            return permit_web_fetch(database, url, host);
        });
        if (answer) {
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a lambda that returns bool.
            EXPECT_TRUE(testing::eventually(5s, [&] { return events.named("permission_request").size() > before; }));
            const auto request = events.named("permission_request").back();
            EXPECT_EQ(request["tool"], "web_fetch");
            EXPECT_EQ(request["summary"], "抓取网页（" + host + "）: " + url);
            EXPECT_TRUE(resolve_permission(request["id"].get<std::string>(), *answer, "main"));
        }
        // Waits for the worker, which refers to this lambda's own variables and so must finish
        // before they go.
        const bool permitted = decided.get();
        EXPECT_EQ(events.named("permission_request").size(), before + (answer ? 1 : 0)) << url;
        return permitted;
    };
    // A refusal is not remembered: the next call, for the same host and session, asks again.
    EXPECT_FALSE(permit("s1", "https://a.example/?k=secret", "a.example", false));
    EXPECT_TRUE(permit("s1", "https://a.example/1", "a.example", true));
    // Hosts are matched without regard to case, so the approval of a.example covers A.example.
    EXPECT_TRUE(permit("s1", "https://A.example/2", "A.example", std::nullopt)) << "approved hosts pass without a question";
    EXPECT_TRUE(permit("s1", "https://b.example/", "b.example", true)) << "another host asks";
    EXPECT_TRUE(permit("s2", "https://a.example/", "a.example", true)) << "another session asks";
    EXPECT_TRUE(permit("", "https://a.example/", "a.example", true)) << "no session: every fetch asks";

    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    EXPECT_TRUE(permit("s3", "https://c.example/", "c.example", std::nullopt));
    ASSERT_TRUE(db::write_setting(database, "capability_deny", R"(["net.http"])"));
    // rfind from position 0 tests for a prefix. The switched-off capability answers with the same
    // opening words as a user's refusal, even though "auto" is on.
    EXPECT_EQ(dispatch_plugin_tool("web_fetch", nullptr, database, {{"url", "https://c.example/"}}).rfind("用户拒绝了", 0), 0u);
    // Three questions in s1, one in s2 and one without a session; the repeat visit, "auto" and the
    // switched-off capability add none.
    EXPECT_TRUE(events.named("permission_request").size() == 5u);
}

}  // namespace
}  // namespace orvane::harness
