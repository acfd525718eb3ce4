// The online-service commands as the page calls them: the maker's address from the setting or the
// environment (the skills commands' too), and neither the password nor the report token in any log
// line.
#include "app/command_table.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using orvane::json;
using orvane::ordered_json;
using orvane::commands::Context;
using orvane::commands::Payload;
using orvane::testing::HttpPeer;

// Runs commands from the real command table against a database opened under a temporary home, with
// the default logger writing into m_log. Logger and environment belong to the whole process, so
// the destructor puts the logger back and clears the variable.
class OnlineCommands : public testing::Test {
protected:
    OnlineCommands() : m_previous(spdlog::default_logger())
    {
        // The sink keeps a reference to m_log, not a copy, so this logger must stop being the
        // default before m_log is destroyed. The _mt sink locks, which allows logging from task
        // threads.
        spdlog::set_default_logger(std::make_shared<spdlog::logger>(
            "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log)));
        // Just the message text is kept, so digits from a timestamp can't be mistaken for a secret
        // in the searches below.
        spdlog::default_logger()->set_pattern("%v");
        m_context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
    }
    ~OnlineCommands() override
    {
        spdlog::set_default_logger(m_previous);
        // Left set, it would override the address in the next test of the same process.
        unsetenv("ORVANE_SITE_URL");
    }

    // Runs a command, sync or async; the answer's JSON text, or "error: TEXT".
    std::string call(std::string_view name, const json& args)
    {
        // The callback shares ownership of the promise, so an answer that arrives after the wait
        // below has given up still finds it alive.
        auto got = std::make_shared<std::promise<std::string>>();
        auto answered = got->get_future();
        orvane::commands::handle_command(*orvane::app::find_command(name), m_context, args, Payload::Json,
                                         [got](orvane::Result<ordered_json> answer) {
                                             got->set_value(answer ? orvane::dump_json(*answer)
                                                                   : "error: " + answer.error().text);
                                         });
        // The limit turns a command that never answers into a failed comparison instead of a hung
        // test run.
        if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return "no answer";
        return answered.get();
    }

    // Declared before m_context, so the home exists when the constructor opens the database and is
    // removed after m_context has let go of it.
    orvane::testing::TempHome m_home;
    std::ostringstream m_log;
    std::shared_ptr<spdlog::logger> m_previous;
    Context m_context;
};

TEST_F(OnlineCommands, UseTheStoredAddressAndLetTheEnvironmentOverrideIt)
{
    HttpPeer stored, overriding;
    // Each peer answers a login with its own address, so the answer itself shows which site was
    // reached.
    for (auto* peer : {&stored, &overriding})
        peer->on("POST", "/wp-json/kwol/v1/login", [peer](const auto&, auto& response) { response.body = peer->url(); });
    // The page asks for the same address, so its own requests go where the backend's go.
    unsetenv("ORVANE_SITE_URL");
    EXPECT_EQ(call("get_site_base_url", json::object()), R"("https://www.tarnwell.com")");
    // The slash is added on purpose: the expected answers below have none, so a stored address
    // with a trailing slash must come out without it.
    ASSERT_TRUE(orvane::db::write_setting(*m_context.db, "online_service_url", stored.url() + "/"));
    EXPECT_EQ(call("orvane_login", {{"username", "u"}, {"password", "p"}}), json(stored.url()).dump());
    EXPECT_EQ(call("get_site_base_url", json::object()), json(stored.url()).dump());
    // The stored address stays in place, so this shows the environment winning over a setting and
    // not merely filling a gap.
    setenv("ORVANE_SITE_URL", overriding.url().c_str(), 1);
    EXPECT_EQ(call("orvane_login", {{"username", "u"}, {"password", "p"}}), json(overriding.url()).dump());
    EXPECT_EQ(call("get_site_base_url", json::object()), json(overriding.url()).dump());
}

// A site that takes the connection and never answers: each command waits out its own time limit
// on a task, and the command thread, which every other command of the page waits for, goes on.
TEST_F(OnlineCommands, ASiteThatNeverAnswersHoldsNoOtherCommand)
{
    // The 600 second delay is far beyond the 30 seconds waited below, so an answer in time can
    // come only from a command's own limit.
    HttpPeer silent;
    for (const char* path : {"/wp-json/kwol/v1/login", "/wp-json/kwol/v1/report-usage",
                             "/wp-json/kwol/v1/announcements/current", "/wp-content/downloads/skills.json"})
        silent.on("*", path, [](const auto&, auto& response) { response.delay = std::chrono::seconds(600); });
    setenv("ORVANE_SITE_URL", silent.url().c_str(), 1);
    // The order matters: the checks at the end pick answers by their index in this list.
    const std::pair<const char*, json> calls[] = {
        {"orvane_login", {{"username", "u"}, {"password", "p"}}},
        {"orvane_report_usage", {{"reportToken", "t"}}},
        {"get_announcement", json::object()},
        {"ping_skillhub", json::object()},
    };
    std::vector<std::future<std::string>> answers;
    for (const auto& [name, args] : calls) {
        auto got = std::make_shared<std::promise<std::string>>();
        answers.push_back(got->get_future());
        const auto started = std::chrono::steady_clock::now();
        // Called directly because call() waits for the answer. What is timed here is
        // handle_command alone, which must return within a second while its request is still
        // pending.
        orvane::commands::handle_command(*orvane::app::find_command(name), m_context, args, Payload::Json,
                                         [got](orvane::Result<ordered_json> answer) {
                                             got->set_value(answer ? orvane::dump_json(*answer)
                                                                   : "error: " + answer.error().text);
                                         });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << name;
    }
    // Asked while the four requests are outstanding, and still answered.
    EXPECT_EQ(call("get_site_base_url", json::object()), json(silent.url()).dump());
    // An assertion, since get() below would block on an answer that isn't ready. For
    // get_announcement, being ready is all that is checked.
    for (std::size_t index = 0; index < answers.size(); ++index)
        ASSERT_EQ(answers[index].wait_for(std::chrono::seconds(30)), std::future_status::ready) << calls[index].first;
    EXPECT_TRUE(answers[0].get().starts_with("error: 登录请求失败"));
    EXPECT_TRUE(answers[1].get().starts_with("error: 上报请求失败"));
    // ping_skillhub reports an unreachable site as a normal result, so its text starts with a JSON
    // quote and not with "error: ".
    EXPECT_TRUE(answers[3].get().starts_with("\"FAIL: ")) << "ping_skillhub";
}

TEST_F(OnlineCommands, TheSkillsCommandsReachTheSameSite)
{
    HttpPeer stored, overriding;
    for (auto* peer : {&stored, &overriding})
        peer->on("GET", "/wp-content/downloads/skills.json", [peer](const auto&, auto& response) {
            response.headers = {{"Content-Type", "application/json"}};
            // A minimal index: the extra braces make "skills" an array of one object, whose name
            // is the peer's address and so tells which site supplied it.
            response.body = json{{"total", 1}, {"skills", {{{"slug", "s"}, {"name", peer->url()}}}}}.dump();
        });
    unsetenv("ORVANE_SITE_URL");
    ASSERT_TRUE(orvane::db::write_setting(*m_context.db, "online_service_url", stored.url() + "/"));
    EXPECT_EQ(call("ping_skillhub", json::object()), R"("OK: 200 OK")");
    EXPECT_NE(call("get_skills_index", json::object()).find(json(stored.url()).dump()), std::string::npos);
    // One request from the ping and one from the index.
    EXPECT_EQ(stored.hits("/wp-content/downloads/skills.json"), 2u);
    setenv("ORVANE_SITE_URL", overriding.url().c_str(), 1);
    EXPECT_NE(call("get_skills_index", json::object()).find(json(overriding.url()).dump()), std::string::npos);
    // Still two: the index came from the overriding site without the stored one being asked again.
    EXPECT_EQ(stored.hits("/wp-content/downloads/skills.json"), 2u);
}

TEST_F(OnlineCommands, NeverLogThePasswordOrTheReportToken)
{
    std::string dead;
    {
        HttpPeer gone;
        // The address outlives the peer, which is gone at the end of this block, so nothing
        // answers there and requests to it fail.
        dead = gone.url();
    }
    setenv("ORVANE_SITE_URL", dead.c_str(), 1);
    EXPECT_TRUE(call("orvane_login", {{"username", "u"}, {"password", "hunter2-secret"}}).starts_with("error: 登录请求失败"));
    EXPECT_TRUE(call("orvane_report_usage", {{"reportToken", "tok-secret-77"}}).starts_with("error: 上报请求失败"));
    // A wrongly typed secret is refused by its type alone.
    EXPECT_EQ(call("orvane_login", {{"username", "u"}, {"password", 271828}}),
              "error: invalid args `password` for command `orvane_login`: invalid type: number, expected a string");
    const auto log = m_log.str();
    // Proves that the failure reached the captured log. Without it, the searches below would also
    // pass on an empty log.
    EXPECT_NE(log.find("[command] orvane_login failed"), std::string::npos) << log;
    // The mistyped password is searched for by its digits, since an error text could have quoted
    // the rejected value.
    for (const char* secret : {"hunter2-secret", "tok-secret-77", "271828"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

// A full record when there is one, null (never an error) when there is none to be had.
TEST_F(OnlineCommands, TheAnnouncementIsAFullRecordOrNull)
{
    HttpPeer site;
    // The site sends just two fields. The other eleven of the thirteen expected below have to be
    // filled in, among them enabled as false and level as "info".
    site.on("GET", "/wp-json/kwol/v1/announcements/current",
            [](const auto&, auto& response) { response.body = R"({"id": 4, "title": "T"})"; });
    setenv("ORVANE_SITE_URL", site.url().c_str(), 1);
    const auto answer = json::parse(call("get_announcement", json::object()));
    EXPECT_EQ(answer.size(), 13u);
    EXPECT_EQ(answer["enabled"], false);
    EXPECT_EQ(answer["level"], "info");

    std::string dead;
    {
        HttpPeer gone;
        dead = gone.url();
    }
    setenv("ORVANE_SITE_URL", dead.c_str(), 1);
    // This is the JSON text of a successful null result; a failed command would give "error: " and
    // a message.
    EXPECT_EQ(call("get_announcement", json::object()), "null");
}

}  // namespace
