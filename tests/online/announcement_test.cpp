/*
 * Checks two layers of the announcement: reading an answer's text into a record, and fetching that
 * text from a peer over HTTP. Reading is lenient about members that are absent and strict about
 * those present with the wrong type. A failed fetch gives its caller no reason, so the tests look
 * for it in the log, which a scoped capture redirects; the capture has to exist before the fetch
 * it observes.
 */
#include "online/announcement.h"

#include "core/json.h"
#include "peers/http_peer.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace {

using orvane::online::fetch_announcement;
using orvane::online::read_announcement;
using orvane::testing::HttpPeer;

// Captures the default logger's lines for one test.
class LogCapture {
public:
    // The old logger is saved before it is replaced, as the destructor has to put it back. The
    // sink writes into m_lines by reference, so the replacement must not stay the default once
    // this object is gone.
    LogCapture() : m_previous(spdlog::default_logger())
    {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>(
            "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(m_lines)));
        // Message text only: without time and level the tests can search for fixed strings.
        spdlog::default_logger()->set_pattern("%v");
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }
    std::string text() const { return m_lines.str(); }

private:
    std::ostringstream m_lines;
    std::shared_ptr<spdlog::logger> m_previous;
};

TEST(ReadAnnouncement, TakesDefaultsForMissingMembersAndIgnoresUnknownOnes)
{
    const auto read = read_announcement(R"({"id": 7, "enabled": true, "title": "T", "extra": {"x": null}})");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->id, 7);
    EXPECT_TRUE(read->enabled);
    EXPECT_EQ(read->title, "T");
    EXPECT_EQ(read->level, "info");
    EXPECT_TRUE(read->categories.empty());
    EXPECT_EQ(read_announcement(R"({"level": "warning"})").value().level, "warning");

    // The page always gets all thirteen members, in field order.
    EXPECT_EQ(orvane::dump_json(orvane::ordered_json(*read)),
              R"({"enabled":true,"id":7,"title":"T","content":"","link":"","external_link":"","level":"info",)"
              R"("category":"","categories":[],"start_date":"","end_date":"","audience":"","updated_at":""})");
}

TEST(ReadAnnouncement, RefusesTheWholeAnswerForOneBadMember)
{
    // No conversion is tried: "7" is not read as 7, and 1.5 is not cut to 1. [] is valid JSON but
    // no object, and the empty text is no JSON at all.
    for (const char* body : {
             R"({"id": "7"})",                  // a text where a number belongs
             R"({"content": null})",            // null is no text
             R"({"enabled": 1})",               // nor is 1 a boolean
             R"({"id": 1.5})",
             R"({"categories": ["a", 2]})",
             R"({"title": "a", "title": "b"})",  // named twice
             R"([])",
             "",                                 // status 204 with no body
         })
        EXPECT_FALSE(read_announcement(body)) << body;
}

TEST(FetchAnnouncement, AnswersTheRecordAndSendsTheUserAgentAndAudience)
{
    HttpPeer peer;
    peer.on("GET", "/wp-json/kwol/v1/announcements/current", [](const auto&, auto& response) {
        response.body = R"({"id": 3, "enabled": false, "title": "维护", "content": "今晚", "end_date": "2026-12-31",
                           "categories": ["a", "b"], "updated_at": "2026-12-01 10:00:00"})";
    });
    LogCapture log;
    const auto got = fetch_announcement(peer.url());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, 3);
    EXPECT_FALSE(got->enabled);  // answered as it is: showing it is the page's decision
    EXPECT_EQ(got->categories, (std::vector<std::string>{"a", "b"}));
    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.query, "audience=hermes");
    EXPECT_EQ(request.header("user-agent"), "Orvane/1.0");
    // The length counts bytes: 今晚 is two characters of three UTF-8 bytes each, so 6. The audience
    // is empty because the line shows the answer's member, which is missing here, and not the
    // value sent in the query.
    EXPECT_NE(log.text().find("[announcement] Fetched: id=3, enabled=false, title='维护', content_len=6, audience=, "
                              "end_date=2026-12-31"),
              std::string::npos)
        << log.text();
}

TEST(FetchAnnouncement, EveryFailureGivesNoRecordAndOneLogLine)
{
    HttpPeer peer;
    peer.on("GET", "/wp-json/kwol/v1/announcements/current", [](const auto&, auto& response) { response.status = 404; });
    {
        // A block of its own ends this capture before the next begins, so the search sees the
        // lines of one fetch.
        LogCapture log;
        EXPECT_FALSE(fetch_announcement(peer.url()));
        EXPECT_NE(log.text().find("[announcement] Bad status: 404 Not Found"), std::string::npos) << log.text();
    }
    for (const char* body : {R"({"id": "7"})", R"(["not", "an", "object"])"}) {
        // A second registration for the same method and path takes the place of the 404 above.
        peer.on("GET", "/wp-json/kwol/v1/announcements/current",
                [body](const auto&, auto& response) { response.body = body; });
        LogCapture log;
        EXPECT_FALSE(fetch_announcement(peer.url())) << body;
        EXPECT_NE(log.text().find("[announcement] Parse error: "), std::string::npos) << log.text();
    }
    std::string dead;
    {
        HttpPeer gone;
        dead = gone.url();
    }
    LogCapture log;
    EXPECT_FALSE(fetch_announcement(dead));
    EXPECT_NE(log.text().find("[announcement] Request failed: "), std::string::npos) << log.text();
}

}  // namespace
