/*
 * Exercises the permission gate through check_tool_permission, which blocks its caller until a
 * decision exists, and resolve_permission, which delivers a window's answer. Each test gets its
 * own fixture, may write settings into the database, and reads the captured events to see what was
 * asked and how it ended. Because a prompt blocks, tests that answer one run the gate on another
 * thread, wait for the permission_request event, and only then resolve the id it carries. Two
 * tables cover the decision order and the validation of stored harness settings; the last tests
 * cover capability profiles and denied capabilities.
 */
#include "harness/permissions/permission_gate.h"

#include "chat/captured_events.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/permission_mode.h"
#include "harness/permissions/capability.h"
#include "harness/permissions/harness_settings.h"
#include "harness/permissions/prompt_audience.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <future>

namespace orvane::harness {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Gate : public ::testing::Test {
protected:
    // Members are constructed in declaration order and destroyed in reverse, so the temporary home
    // is in place before the database opens and outlives it; keep it first.
    testing::TempHome home;
    db::Database database = db::open_app_database().value();
    testing::CapturedEvents events;

    // Records a failure when the write fails, but ASSERT leaves only this helper: the calling test
    // body carries on.
    void set(const char* key, const char* value) { ASSERT_TRUE(db::write_setting(database, key, value)); }

    // Runs the gate on its own thread and answers the request it sends with `approved`.
    bool ask_and_answer(std::string_view tool, bool approved, const json& details = nullptr)
    {
        // Counted before the gate starts: the request may be sent at once, and a later count could
        // already include it, leaving the wait below with nothing to wait for.
        const auto before = events.named("permission_request").size();
        auto gate = std::async(std::launch::async, [&] {
            return check_tool_permission(nullptr, database, tool, "做一件事", details);
        });
        EXPECT_TRUE(testing::eventually(5s, [&] { return events.named("permission_request").size() > before; }));
        // Takes the newest request, so a test can call this helper repeatedly, but not while
        // another gate is asking.
        const auto request = events.named("permission_request").back();
        // No PromptAudienceScope is set on this path, and an answer from the window "main" is
        // accepted for such a request.
        EXPECT_TRUE(resolve_permission(request["id"].get<std::string>(), approved, "main"));
        // Returns the gate's own verdict rather than the answer passed in, so callers can check
        // that the answer came through.
        return gate.get();
    }
};

// The order deny → mode → policy → prompt, one row per combination that decides differently.
struct DecisionCase {
    const char* name;
    const char* tool;
    const char* mode;    // nullptr: none stored
    const char* deny;    // capability_deny
    const char* policy;  // harness_perm_policy, nullptr: none stored
    // Asks means a prompt must appear; the other two must be settled without any event.
    enum { Allowed, Refused, Asks } expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup and would otherwise print the struct's raw
// bytes in failure messages.
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class GateDecision : public Gate, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(GateDecision, FollowsDenyThenModeThenPolicyThenTheUser)
{
    const auto& c = GetParam();
    // A null mode or policy leaves its key unwritten, so the row meets the gate's own default. The
    // deny list is written for every row, with "[]" denying nothing.
    if (c.mode)
        set("harness_permission_mode", c.mode);
    set("capability_deny", c.deny);
    if (c.policy)
        set("harness_perm_policy", c.policy);
    // One approval and one refusal show that the user's answer decides, and that approving once
    // does not spare the next call its prompt.
    if (c.expected == DecisionCase::Asks) {
        EXPECT_TRUE(ask_and_answer(c.tool, true));
        EXPECT_FALSE(ask_and_answer(c.tool, false));
        ASSERT_EQ(events.named("permission_resolved").size(), 2u);
        // Each answer gives one permission_resolved event, so index 1 pairs the second resolution
        // with the second request. Comparing the whole object also proves that it has no reason or
        // session_id member.
        EXPECT_EQ(events.named("permission_resolved")[1], (json{{"id", events.named("permission_request")[1]["id"]},
                                                                {"approved", false}}));
        return;
    }
    // Runs on the test thread, since no answer is needed. A prompt shown by mistake would also
    // come back as refused once it timed out, so for a Refused row the empty event list below is
    // what tells the two apart.
    EXPECT_EQ(check_tool_permission(nullptr, database, c.tool, "s", nullptr), c.expected == DecisionCase::Allowed);
    EXPECT_TRUE(events.all().empty()) << "decided without asking";
}

// Deny entries must match a capability exactly: "shell.exec " with its trailing space denies
// nothing, and an object in place of an array counts as an empty list. "mcp.use" covers
// mcp__files__read and ext__weather__today, while mcp_x with its single underscore falls through
// to the prompt. A stored "AUTO" is no known mode and acts as ask; with "not json" as the policy,
// the write then asks as it does by default.
INSTANTIATE_TEST_SUITE_P(
    Table, GateDecision,
    ::testing::Values(
        DecisionCase{"denied_beats_auto", "write_file", "auto", R"(["fs.write"])", nullptr, DecisionCase::Refused},
        DecisionCase{"denied_mcp_family", "mcp__files__read", "once", R"(["mcp.use"])", nullptr, DecisionCase::Refused},
        DecisionCase{"denied_ext_family", "ext__weather__today", "ask", R"(["mcp.use"])", nullptr,
                     DecisionCase::Refused},
        DecisionCase{"auto_runs", "run_command", "auto", "[]", nullptr, DecisionCase::Allowed},
        DecisionCase{"once_runs", "run_command", "once", "[]", nullptr, DecisionCase::Allowed},
        DecisionCase{"deny_entry_with_space_denies_nothing", "run_command", "auto", R"(["shell.exec "])", nullptr,
                     DecisionCase::Allowed},
        DecisionCase{"deny_object_is_empty_list", "write_file", "auto", R"({"fs.write":true})", nullptr,
                     DecisionCase::Allowed},
        DecisionCase{"policy_write_auto", "write_file", "ask", "[]", R"({"write":"auto"})", DecisionCase::Allowed},
        DecisionCase{"policy_write_auto_still_asks_commands", "run_command", "ask", "[]", R"({"write":"auto"})",
                     DecisionCase::Asks},
        DecisionCase{"default_policy_asks_writes", "edit_file", nullptr, "[]", nullptr, DecisionCase::Asks},
        DecisionCase{"unknown_mode_is_ask", "write_file", "AUTO", "[]", "not json", DecisionCase::Asks},
        DecisionCase{"single_underscore_not_mcp", "mcp_x", "ask", R"(["mcp.use"])", nullptr, DecisionCase::Asks}),
    [](const auto& info) { return std::string(info.param.name); });

// The details object is merged over the request's own members: ask_and_answer passes one summary,
// yet the event carries the one from the details.
TEST_F(Gate, RequestCarriesTheDetailsAndTheirMembersWin)
{
    EXPECT_TRUE(ask_and_answer("write_file", true, {{"diff", "+a"}, {"summary", "换掉的摘要"}, {"backup", ""}}));
    const auto request = events.named("permission_request").at(0);
    EXPECT_EQ(request["tool"], "write_file");
    EXPECT_EQ(request["summary"], "换掉的摘要");
    EXPECT_EQ(request["diff"], "+a");
    // No timeout is passed here, so this is the default wait, sent along with the request.
    EXPECT_EQ(request["timeout_secs"], 60);
    EXPECT_TRUE(request["id"].get<std::string>().starts_with("perm_"));
}

TEST_F(Gate, TimeOutRefusesAndLateOrSecondAnswersAreTold)
{
    // Nobody answers, so the 50 ms limit, given in place of the default, ends the call with a
    // refusal.
    EXPECT_FALSE(check_tool_permission(nullptr, database, "run_command", "s", nullptr, 50ms));
    const auto resolved = events.named("permission_resolved");
    // A timeout sends two events for one id, first with the reason and then in the plain form an
    // answer also gives, so a listener sees the same id resolved twice.
    ASSERT_EQ(resolved.size(), 2u);
    const auto id = events.named("permission_request").at(0)["id"].get<std::string>();
    EXPECT_EQ(resolved[0], (json{{"id", id}, {"approved", false}, {"reason", "timeout"}}));
    EXPECT_EQ(resolved[1], (json{{"id", id}, {"approved", false}}));
    // Once the wait has ended the id is no longer accepted, and a late answer gets the same error
    // as an id that was never issued.
    const auto late = resolve_permission(id, true, "main");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "权限请求不存在或已超时");

    // An answered request is used up: a second answer, even the opposite one, gets the same error
    // and cannot reverse the first.
    ask_and_answer("run_command", true);
    const auto answered = events.named("permission_request").back()["id"].get<std::string>();
    EXPECT_EQ(resolve_permission(answered, false, "main").error().text, "权限请求不存在或已超时");
    EXPECT_EQ(resolve_permission("perm_0", true, "main").error().text, "权限请求不存在或已超时");
}

TEST_F(Gate, RequestsInOneMillisecondGetTheirOwnIdsAndAnswers)
{
    // With nothing stored, both tool names lead to the prompt; they serve to tell the two requests
    // apart.
    auto first = std::async(std::launch::async, [&] { return check_tool_permission(nullptr, database, "a", "s", nullptr); });
    auto second = std::async(std::launch::async, [&] { return check_tool_permission(nullptr, database, "b", "s", nullptr); });
    // Both requests must be waiting before either is answered, otherwise their ids would never
    // have to exist side by side.
    ASSERT_TRUE(testing::eventually(5s, [&] { return events.named("permission_request").size() == 2; }));
    const auto requests = events.named("permission_request");
    ASSERT_NE(requests[0]["id"], requests[1]["id"]);
    // The threads race, so the order of the requests is not fixed. The answer follows the tool
    // name, true for a and false for b, which makes a mixed-up id show in the results below.
    for (const auto& request : requests)
        ASSERT_TRUE(resolve_permission(request["id"].get<std::string>(), request["tool"] == "a", "main"));
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(second.get());
}

// Another window of the program (the skill overlay) holds the same invoke key: neither its guesses
// of the id nor its answer to the real id reach the request, which the chat's window still answers.
TEST_F(Gate, GuessedIdsAndAnswersFromOtherWindowsAreRefusedAndChangeNothing)
{
    // Taken before the gate starts, so an id built from the clock would fall shortly after this
    // value, inside the range tried below.
    const auto before_request = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    auto gate = std::async(std::launch::async, [&] {
        // The scope is created on the gate's own thread and lives until the check returns. The
        // null third member leaves out the stop predicate.
        const PromptAudienceScope audience({"chat-window", "s-1", nullptr});
        return check_tool_permission(nullptr, database, "run_command", "执行命令", nullptr);
    });
    ASSERT_TRUE(testing::eventually(5s, [&] { return !events.named("permission_request").empty(); }));
    const auto request = events.all().front();
    EXPECT_EQ(request.window, "chat-window") << "the request goes to the chat's window only";
    EXPECT_EQ(request.payload["session_id"], "s-1");
    const auto id = request.payload["id"].get<std::string>();
    ASSERT_TRUE(id.starts_with("perm_"));
    // Skips the five characters of "perm_". The rest must be digits only, as stoull below would
    // otherwise throw or stop early.
    const auto number = id.substr(5);
    ASSERT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) << id;
    // Both sides become double first, because an unsigned difference would wrap when the id is the
    // smaller number. The bound of 1e9 ms is about eleven and a half days.
    EXPECT_GT(std::abs(static_cast<double>(std::stoull(number)) - static_cast<double>(before_request)), 1e9)
        << "the id is no clock reading";

    // Tries 4000 consecutive millisecond values around the start, from the right window, so only
    // the wrong id can be the cause of each refusal.
    for (auto millis = before_request - 2000; millis < before_request + 2000; ++millis)
        ASSERT_FALSE(resolve_permission(fmt::format("perm_{}", millis), true, "chat-window"));
    // The real id from the wrong window gets the same text as an unknown id, so the error does not
    // reveal that the request exists.
    const auto other_window = resolve_permission(id, true, "skill-overlay");
    ASSERT_FALSE(other_window);
    EXPECT_EQ(other_window.error().text, "权限请求不存在或已超时");
    EXPECT_EQ(gate.wait_for(200ms), std::future_status::timeout) << "the request still waits";

    ASSERT_TRUE(resolve_permission(id, false, "chat-window"));
    EXPECT_FALSE(gate.get()) << "the answer of the window it was shown to decides";
    // The resolution goes to the same window as the request and carries session_id because the
    // audience had one.
    const auto resolved = events.all().back();
    EXPECT_EQ(resolved.window, "chat-window");
    EXPECT_EQ(resolved.payload, (json{{"id", id}, {"approved", false}, {"session_id", "s-1"}}));
}

TEST_F(Gate, TheChatsStopWithdrawsTheWaitingPrompt)
{
    // Atomic because the test thread writes it while the gate may be reading it through the
    // predicate.
    std::atomic<bool> stopped = false;
    auto gate = std::async(std::launch::async, [&] {
        // The gate has to consult this predicate while it waits, since nothing else tells it about
        // the stop.
        const PromptAudienceScope audience({"main", "s-2", [&] { return stopped.load(); }});
        return check_tool_permission(nullptr, database, "write_file", "写入文件", nullptr);
    });
    ASSERT_TRUE(testing::eventually(5s, [&] { return !events.named("permission_request").empty(); }));
    const auto id = events.named("permission_request")[0]["id"].get<std::string>();
    const auto stop = std::chrono::steady_clock::now();
    stopped = true;
    // The prompt itself would wait 60 s for an answer.
    ASSERT_EQ(gate.wait_for(30s), std::future_status::ready) << "the prompt waited on after the stop";
    EXPECT_FALSE(gate.get());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 30s);
    // Exactly one event and no reason, unlike a timeout, which sends two.
    EXPECT_EQ(events.named("permission_resolved"),
              std::vector<json>({{{"id", id}, {"approved", false}, {"session_id", "s-2"}}}));
    EXPECT_FALSE(resolve_permission(id, true, "main")) << "a withdrawn request takes no answer";
}

TEST_F(Gate, OnceLastsUntilTheNextStart)
{
    // The setter accepts the upper-case "ONCE" and it then works as once, whereas "AUTO" written
    // straight into the database is not recognised.
    ASSERT_TRUE(set_harness_settings(database, {.permission_mode = "ONCE"}));
    EXPECT_TRUE(check_tool_permission(nullptr, database, "run_command", "s", nullptr));
    // Called directly, as the test does not restart anything; it turns a stored once back into
    // ask.
    reset_once_permission_mode(database);
    EXPECT_EQ(get_harness_settings(database).value()["permission_mode"], "ask");
}

// The validation of set_harness_settings: each row changes one thing and names what is stored.
struct SettingsCase {
    const char* name;
    // Members left unset change nothing, so the "fresh" rows with an empty change show the
    // defaults.
    HarnessSettingsChange change;
    std::optional<std::string> error;  // the command's error text, or success
    const char* key;                   // the member of get_harness_settings to look at
    json stored;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class HarnessSettings : public Gate, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(HarnessSettings, AreValidatedThenStored)
{
    const auto& c = GetParam();
    // The folder has to exist, because the setter rejects a workdir that is not a directory.
    std::filesystem::create_directories(home.root() / "work");
    auto change = c.change;
    // The table is built before any home exists, so its rows write WORK for the real path.
    // "WORK//" becomes the folder's path plus "//", and the setter must store it without those
    // slashes.
    if (change.workdir && change.workdir->starts_with("WORK"))
        change.workdir = (home.root() / "work").string() + change.workdir->substr(4);
    auto result = set_harness_settings(database, change);
    if (c.error) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, *c.error);
    } else {
        ASSERT_TRUE(result) << result.error().text;
    }
    auto expected = c.stored;
    if (expected.is_string() && expected.get<std::string>() == "WORK")
        expected = (home.root() / "work").string();
    // Checked after a failed call as well, because a failure does not mean that nothing was
    // stored: the row with the bad folder expects its mode to be kept.
    EXPECT_EQ(get_harness_settings(database).value()[c.key], expected);
}

// The fallback for each member separately: a missing member or an ignored value takes its entry
// from here.
const json default_policy = {{"command", "ask"}, {"read", "auto"}, {"write", "ask"}};

// A policy that parses is accepted and read member by member: write "auto" is taken, read "once"
// is ignored and stays "auto", and extra disappears. "[1]" and "7" are valid JSON but no objects,
// so they give the defaults without an error. The mode may be in upper case but not have a leading
// space. Trimming cmd_deny removes the outer whitespace and keeps the space after the comma, and
// "/" is not stripped down to an empty path.
INSTANTIATE_TEST_SUITE_P(
    Table, HarnessSettings,
    ::testing::Values(
        SettingsCase{"fresh", {}, std::nullopt, "permission_mode", "ask"},
        SettingsCase{"fresh_policy", {}, std::nullopt, "perm_policy", default_policy},
        SettingsCase{"fresh_deny", {}, std::nullopt, "cmd_deny", ""},
        SettingsCase{"mode_upper_case", {.permission_mode = "ASK"}, std::nullopt, "permission_mode", "ask"},
        SettingsCase{"mode_leading_space", {.permission_mode = " ask"}, "permission_mode 仅支持 auto / once / ask",
                     "permission_mode", "ask"},
        SettingsCase{"mode_stored_before_bad_folder", {.permission_mode = "auto", .workdir = "/no/such/folder"},
                     "workdir 不是有效目录: /no/such/folder", "permission_mode", "auto"},
        SettingsCase{"folder_trailing_slashes", {.workdir = "WORK//"}, std::nullopt, "workdir", "WORK"},
        SettingsCase{"root_folder_stays_root", {.workdir = "/"}, std::nullopt, "workdir", "/"},
        SettingsCase{"policy_members_that_count",
                     {.perm_policy = R"({"write":"auto","read":"once","extra":"ask"})"}, std::nullopt, "perm_policy",
                     {{"command", "ask"}, {"read", "auto"}, {"write", "auto"}}},
        SettingsCase{"policy_upper_case_value_ignored", {.perm_policy = R"({"write":"AUTO"})"}, std::nullopt,
                     "perm_policy", default_policy},
        SettingsCase{"policy_array_is_default", {.perm_policy = "[1]"}, std::nullopt, "perm_policy", default_policy},
        SettingsCase{"policy_number_is_default", {.perm_policy = "7"}, std::nullopt, "perm_policy", default_policy},
        SettingsCase{"deny_trimmed", {.cmd_deny = "  curl, wget \n"}, std::nullopt, "cmd_deny", "curl, wget"},
        SettingsCase{"deny_blank_clears", {.cmd_deny = "   "}, std::nullopt, "cmd_deny", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gate, PolicyThatIsNotJsonIsRefusedWithTheParsersText)
{
    // Unlike "[1]" or "7", this text does not parse at all, which is an error rather than a
    // fallback to the defaults.
    const auto result = set_harness_settings(database, {.perm_policy = "{"});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with("perm_policy JSON 非法: ")) << result.error().text;
    // Something must follow the fixed prefix; the parser's own wording is not pinned down.
    EXPECT_GT(result.error().text.size(), std::string("perm_policy JSON 非法: ").size());
}

TEST_F(Gate, DefaultFolderIsTheHomeFolder)
{
    EXPECT_EQ(get_harness_settings(database).value()["workdir"], home.home().string());
}

TEST_F(Gate, ProfilesAreExactNames)
{
    EXPECT_EQ(capability_profile("strict"),
              (std::vector<std::string>{"fs.write", "net.http", "shell.exec", "mcp.use", "subagent.spawn"}));
    // An empty list is a real profile that denies nothing, while an unknown name gives nullopt;
    // callers must keep the two apart.
    EXPECT_EQ(capability_profile("relaxed"), std::vector<std::string>{});
    EXPECT_EQ(capability_profile("Strict"), std::nullopt);
    // The default profile differs from strict by leaving out net.http. Reading it back must keep
    // the order too, since vectors are compared element by element.
    ASSERT_TRUE(write_capability_deny(database, *capability_profile("default")));
    EXPECT_EQ(read_capability_deny(database),
              (std::vector<std::string>{"fs.write", "shell.exec", "mcp.use", "subagent.spawn"}));
}

TEST_F(Gate, DeniedCapabilityHoldsForToolsThatNeverAsk)
{
    set("capability_deny", R"(["fs.read","net.http","subagent.spawn","fs.write"])");
    // Each of these names has to fall under one of the four denied capabilities.
    for (const char* tool : {"read_file", "grep_files", "memory_search", "web_fetch", "delegate_agent", "memory_write"})
        EXPECT_TRUE(capability_denied(tool, database)) << tool;
    // None of the four covers these: web_search stays usable although net.http is denied, and
    // Read_File shows that tool names are compared with their case.
    for (const char* tool : {"web_search", "run_command", "skill_pdf", "Read_File"})
        EXPECT_FALSE(capability_denied(tool, database)) << tool;
    EXPECT_TRUE(capability_refusal_text("read_file").starts_with("用户拒绝了"));
    EXPECT_EQ(capability_refusal_text("run_command"), "用户拒绝了本次命令执行。");
}

}  // namespace
}  // namespace orvane::harness
