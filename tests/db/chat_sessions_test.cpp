/*
 * Exercises the chat session and message storage against an application database opened in a
 * temporary home. The fixture opens that database for every test, and its helpers run raw SQL or
 * read sessions back through the public listing call, so a test can force states such as equal
 * timestamps or a failing delete. Most tests insert a session, send messages to it and then check
 * what the listings return: title, owner, preview, order and count. Others cover the debug log,
 * the announced events, a competing write from a second connection and the closing of interrupted
 * answers. Failures are expected as values in the returned result, which is why calls are asserted
 * directly or unwrapped with value().
 */
#include "db/agent/chat_sessions.h"

#include "core/json.h"
#include "core/time_id.h"
#include "core/events.h"
#include "db/agent/tool_activity.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "platform/paths.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace db = orvane::db;
using orvane::Result;
using orvane::ordered_json;
using orvane::dump_json;
using orvane::unix_seconds;
namespace platform = orvane::platform;
using db::ChatSession;

// Counts pieces, not bytes: repeat("中", 60) is 60 characters but 180 bytes in UTF-8, which is what
// lets the title and preview tests tell a character limit from a byte limit.
std::string repeat(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

class ChatSessions : public ::testing::Test {
protected:
    ChatSessions() : m_db(db::open_app_database().value()) {}

    // ASSERT_TRUE needs a function returning void and leaves only this helper when it fails, so
    // the calling test is marked failed but runs on.
    void sql(const std::string& text)
    {
        ASSERT_TRUE(m_db.with_connection([&](db::Connection& connection) { return connection.execute(text); }));
    }

    // Reads column 0 of the first row, so the query has to yield at least one row with an integer
    // there, as SELECT COUNT(*) does even over an empty table. TRY hands an error out of the
    // lambda, and value() then unwraps the outcome.
    std::int64_t count(const std::string& query)
    {
        return m_db
            .with_connection([&](db::Connection& connection) -> Result<std::int64_t> {
                auto statement = TRY(connection.prepare(query));
                TRY(statement.expect_row());
                return statement.integer(0);
            })
            .value();
    }

    // Without a user_id this looks at unowned sessions only, not at those of all users. EXPECT_EQ
    // is used because ASSERT_EQ cannot stand in a function that returns a value; the fallback to
    // an empty session keeps front() from being called on an empty list.
    ChatSession only_session(std::string_view tool_id, std::optional<std::int64_t> user_id = std::nullopt)
    {
        auto sessions = db::list_chat_sessions(m_db, tool_id, user_id).value();
        EXPECT_EQ(sessions.size(), 1u);
        return sessions.empty() ? ChatSession{} : sessions.front();
    }

    // Searches the unowned "codex" sessions, so a session already claimed by a user is reported as
    // missing. Tests that use it therefore send their user messages with std::nullopt as the user.
    std::string title(const std::string& session_id)
    {
        const auto sessions = db::list_chat_sessions(m_db, "codex", std::nullopt).value();
        for (const auto& session : sessions)
            if (session.id == session_id)
                return session.title;
        ADD_FAILURE() << "no session " << session_id;
        return {};
    }

    // Must stay declared before m_db: members are built in declaration order, so the temporary
    // home exists when the database is opened, and is destroyed only after the database object is
    // gone.
    orvane::testing::TempHome m_home;
    db::Database m_db;
};

TEST_F(ChatSessions, NewSessionListsWithDefaultsAndAsJsonInFieldOrder)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    EXPECT_TRUE(session.id.starts_with("sess_"));
    // The search starts at 5, just past "sess_", and npos means that nothing but digits follows
    // the prefix.
    EXPECT_EQ(session.id.find_first_not_of("0123456789", 5), std::string::npos) << session.id;
    EXPECT_EQ(session.title, "新对话");
    EXPECT_EQ(session.message_count, 0);
    EXPECT_EQ(session.preview, "");
    EXPECT_EQ(session.user_id, std::nullopt);
    EXPECT_GT(session.created_at, 0);

    // The whole text is compared, so a reordered, renamed or added field breaks the test. A
    // missing user must appear as null rather than be left out. The doubled braces are fmt's
    // escape for single ones.
    const auto text = dump_json(ordered_json(session));
    EXPECT_EQ(text, fmt::format(R"({{"id":"{}","tool_id":"codex","title":"新对话","created_at":{},"updated_at":{},)"
                                R"("message_count":0,"preview":"","user_id":null}})",
                                session.id, session.created_at, session.updated_at));
}

TEST_F(ChatSessions, ListsExactlyTheSessionsOfTheToolAndUser)
{
    const auto unowned = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    const auto seven = db::insert_chat_session(m_db, "codex", 7).value();
    (void)db::insert_chat_session(m_db, "codex", 8).value();
    (void)db::insert_chat_session(m_db, "claude-code", std::nullopt).value();

    // Three "codex" sessions exist by now, but only the one without an owner may come back: no
    // user means "unowned", not "any user".
    EXPECT_EQ(only_session("codex").id, unowned.id);
    EXPECT_EQ(only_session("codex", 7).id, seven.id);
    EXPECT_EQ(seven.user_id, 7);
    EXPECT_TRUE(db::list_chat_sessions(m_db, "codex", 42).value().empty());
}

// `name` becomes the test's name; `content` is the first user message of a fresh session.
struct TitleCase {
    const char* name;
    std::string content;
    std::string title;
};
// googletest finds this by argument-dependent lookup and prints the case's name in failure output
// instead of the raw contents of the struct.
void PrintTo(const TitleCase& value, std::ostream* out) { *out << value.name; }
// ChatSessions already derives from testing::Test, so only the parameter interface is added here;
// TestWithParam would bring in a second Test base.
class TitleFromFirstUserMessage : public ChatSessions, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleFromFirstUserMessage, NamesTheSession)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", GetParam().content, std::nullopt));
    // The rule is checked twice: once through the title stored with the session, once on the
    // function that derives it, so the two cannot drift apart.
    EXPECT_EQ(title(session.id), GetParam().title);
    EXPECT_EQ(db::title_from_message(GetParam().content), GetParam().title);
}

// The limit is 60 code points, with the ellipsis added on top of them: 61 emoji (244 bytes) become
// 60 emoji (240 bytes) plus "…". Whitespace is neither trimmed nor collapsed. The lambda's result
// becomes part of the test name, so each case name must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Contents, TitleFromFirstUserMessage,
    ::testing::Values(TitleCase{"sixty_ascii_stays_whole", repeat("a", 60), repeat("a", 60)},
                      TitleCase{"sixty_one_ascii_is_cut_with_ellipsis", repeat("a", 61), repeat("a", 60) + "…"},
                      TitleCase{"sixty_chinese_count_as_sixty", repeat("中", 60), repeat("中", 60)},
                      TitleCase{"sixty_one_chinese_are_cut", repeat("中", 61), repeat("中", 60) + "…"},
                      TitleCase{"emoji_are_one_character_each", repeat("😀", 61), repeat("😀", 60) + "…"},
                      TitleCase{"spaces_and_line_breaks_stay", "  hi\nthere ", "  hi\nthere "},
                      TitleCase{"empty_gives_empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatSessions, TitleRuleAppliesOnlyWhileTheTitleIsTheDefault)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "assistant", "from the model", std::nullopt));
    EXPECT_EQ(title(session.id), "新对话");
    // Roles are compared case-sensitively: "User" is stored but does not count as a user message
    // for the title.
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "User", "wrong case", std::nullopt));
    EXPECT_EQ(title(session.id), "新对话");

    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", "first", std::nullopt));
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", "second", std::nullopt));
    EXPECT_EQ(title(session.id), "first");

    ASSERT_TRUE(db::set_chat_session_title(m_db, session.id, "  mine"));
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", "third", std::nullopt));
    EXPECT_EQ(title(session.id), "  mine");

    // Whether a title may be replaced depends on its text alone. Setting it back to the default by
    // hand makes the session eligible again, so "fourth" names it although three user messages
    // came before.
    ASSERT_TRUE(db::set_chat_session_title(m_db, session.id, "新对话"));
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", "fourth", std::nullopt));
    EXPECT_EQ(title(session.id), "fourth");

    // An empty first message leaves an empty title, which is not the default: never renamed again.
    const auto other = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    ASSERT_TRUE(db::send_chat_message(m_db, other.id, "user", "", std::nullopt));
    ASSERT_TRUE(db::send_chat_message(m_db, other.id, "user", "later", std::nullopt));
    EXPECT_EQ(title(other.id), "");
}

TEST_F(ChatSessions, UserMessageClaimsAnUnownedSessionOnce)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    // An assistant message keeps its own user id, 9, but does not make that user the session's
    // owner.
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "assistant", "a", 9));
    EXPECT_EQ(only_session("codex").user_id, std::nullopt);

    const auto stored = db::send_chat_message(m_db, session.id, "user", "b", 7).value();
    EXPECT_EQ(stored.user_id, 7);
    // User 8 writes into a session that 7 already owns: the message is stored under 8, while the
    // session stays with 7 and no longer shows among the unowned ones.
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", "c", 8));
    EXPECT_TRUE(db::list_chat_sessions(m_db, "codex", std::nullopt).value().empty());
    EXPECT_EQ(only_session("codex", 7).id, session.id);

    const auto messages = db::list_chat_messages(m_db, session.id).value();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].user_id, 9);
    EXPECT_EQ(messages[2].user_id, 8);
}

TEST_F(ChatSessions, StoredMessageComesBackAndIsLogged)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    const auto before = unix_seconds();
    const auto message = db::send_chat_message(m_db, session.id, "user", "你好", 7).value();
    EXPECT_EQ(message.session_id, session.id);
    EXPECT_EQ(message.role, "user");
    EXPECT_EQ(message.content, "你好");
    // Timestamps are whole seconds, so the value is bracketed by clock readings before and after
    // rather than compared with one of them.
    EXPECT_GE(message.timestamp, before);
    EXPECT_LE(message.timestamp, unix_seconds());
    EXPECT_EQ(dump_json(ordered_json(message)),
              fmt::format(R"({{"id":{},"session_id":"{}","role":"user","content":"你好","timestamp":{},"user_id":7}})",
                          message.id, session.id, message.timestamp));
    const auto second = db::send_chat_message(m_db, session.id, "assistant", "hi", std::nullopt).value();

    std::ifstream log(platform::private_temp_dir().value() / "tarnwell_debug.log");
    std::stringstream text;
    text << log.rdbuf();
    // The log writes the optional user as Some(7) or None. Both lines are looked up by message id,
    // so other content in the file does not matter.
    EXPECT_NE(text.str().find(fmt::format("[send_chat_message] msg_id={}, session_id={}, user_id=Some(7)\n",
                                          message.id, session.id)),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find(fmt::format("[send_chat_message] msg_id={}, session_id={}, user_id=None\n", second.id,
                                          session.id)),
              std::string::npos);
}

TEST_F(ChatSessions, CountsPreviewsAndOrdersByLastUpdate)
{
    const auto older = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    const auto newer = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    // Both sessions can be created within the same second, which would leave their order open;
    // fixed values of 100 and 200 make it certain.
    sql("UPDATE chat_sessions SET updated_at = 100 WHERE id = '" + older.id + "'");
    sql("UPDATE chat_sessions SET updated_at = 200 WHERE id = '" + newer.id + "'");
    EXPECT_EQ(db::list_chat_sessions(m_db, "codex", std::nullopt).value().front().id, newer.id);

    // An assistant message refreshes updated_at too, and so moves its session to the top.
    ASSERT_TRUE(db::send_chat_message(m_db, older.id, "assistant", "answer first", std::nullopt));
    // The preview comes from the first user message: neither the assistant's earlier text nor the
    // later question may show up in it. At 70 characters it is also long enough to be cut to 60.
    ASSERT_TRUE(db::send_chat_message(m_db, older.id, "user", repeat("字", 70), std::nullopt));
    ASSERT_TRUE(db::send_chat_message(m_db, older.id, "user", "later question", std::nullopt));
    const auto sessions = db::list_chat_sessions(m_db, "codex", std::nullopt).value();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, older.id);
    // Five seconds of slack allow for a slow run, while the forced value of 100 would still fail.
    EXPECT_GE(sessions[0].updated_at, unix_seconds() - 5);
    EXPECT_EQ(sessions[0].message_count, 3);
    EXPECT_EQ(sessions[0].preview, repeat("字", 60));  // cut without an ellipsis
    EXPECT_EQ(sessions[1].message_count, 0);
}

TEST_F(ChatSessions, MessagesComeBackInInsertionOrderEvenWithOneTimestamp)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    for (const char* content : {"one", "two", "three", "four"})
        ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", content, std::nullopt));
    // With every timestamp equal, sorting by time alone no longer determines the order, so the
    // listing has to fall back on insertion order.
    sql("UPDATE chat_messages SET timestamp = 5");
    std::vector<std::string> contents;
    const auto messages = db::list_chat_messages(m_db, session.id).value();
    for (const auto& message : messages)
        contents.push_back(message.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(ChatSessions, MessageForAnUnknownSessionFailsWithTheForeignKeyText)
{
    const auto stored = db::send_chat_message(m_db, "sess_missing", "user", "hello", std::nullopt);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().text, "FOREIGN KEY constraint failed");
    // The error alone would not show that nothing was left behind, so the table is counted too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
}

// A cut answer is stored only right behind its question: the look at the newest message and the
// insert are one write transaction, so a message another connection is storing meanwhile lands
// first and the answer yields to it.
TEST_F(ChatSessions, AMessageStoredBehindAnotherYieldsToANewerOne)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    // Id 42 matches no message here, yet the answer is stored: the call refuses only when the
    // session already holds a message newer than the given id.
    const auto first = db::send_chat_message_after(m_db, session.id, "assistant", "into an empty session", 42).value();
    ASSERT_TRUE(first);
    const auto question = db::send_chat_message(m_db, session.id, "user", "q", std::nullopt).value();
    const auto behind = db::send_chat_message_after(m_db, session.id, "assistant", "a", question.id).value();
    ASSERT_TRUE(behind);
    EXPECT_GT(behind->id, question.id);
    // "a" now follows the question, so the late answer is dropped. The call still succeeds; it
    // just carries no message.
    EXPECT_FALSE(db::send_chat_message_after(m_db, session.id, "assistant", "late", question.id).value());
    // value_or makes an error and an empty success look alike, so either outcome passes for an
    // unknown session.
    EXPECT_FALSE(db::send_chat_message_after(m_db, "sess_missing", "assistant", "x", 1).value_or(std::nullopt));

    orvane::testing::RawSql other(m_home.app_data() / "tarnwell.db");
    // Takes SQLite's write lock at once instead of at the first write, so the thread started below
    // cannot begin its own write transaction until the COMMIT.
    other.exec("BEGIN IMMEDIATE");
    other.exec(fmt::format("INSERT INTO chat_messages (session_id, role, content, timestamp) VALUES ('{}', 'user', "
                           "'newer', 1)", session.id));
    // Written by the thread and read only after join(), so it needs no lock.
    Result<std::optional<db::ChatMessage>> cut = std::nullopt;
    std::thread answer([&] { cut = db::send_chat_message_after(m_db, session.id, "assistant", "cut", behind->id); });
    // Gives the thread time to run into the held lock. If it starts later than that, it finds
    // "newer" already committed and the expected result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
    answer.join();
    // Waiting for the lock must end in success, not in a busy error; only the optional inside is
    // empty.
    ASSERT_TRUE(cut) << cut.error().text;
    EXPECT_FALSE(*cut);
    const auto messages = db::list_chat_messages(m_db, session.id).value();
    std::vector<std::string> contents;
    for (const auto& message : messages)
        contents.push_back(message.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"into an empty session", "q", "a", "newer"}));
}

// Every stored message is announced to the pages (a session's message count follows it); one that
// is not stored is not.
TEST_F(ChatSessions, EveryStoredMessageIsAnnounced)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    // The sink captures the two locals above by reference, so it must not outlive this test.
    orvane::set_event_sink([&](std::string_view name, std::string payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
    });
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    const auto question = db::send_chat_message(m_db, session.id, "user", "q", 7).value();
    const auto answer = db::send_chat_message_after(m_db, session.id, "assistant", "a", question.id).value();
    (void)db::send_chat_message_after(m_db, session.id, "assistant", "late", question.id);
    (void)db::send_chat_message(m_db, "sess_missing", "user", "lost", std::nullopt);
    // Removed before the first assertion that could leave the test early, since the sink would
    // otherwise point at destroyed locals.
    orvane::set_event_sink(nullptr);
    ASSERT_TRUE(answer);
    // Only two of the four sends were stored, so exactly two events are expected, in the order of
    // sending. The payload names the message and its session but leaves out the content.
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                          {"chat_message_stored", fmt::format(R"({{"id":{},"role":"user","session_id":"{}"}})", question.id, session.id)},
                          {"chat_message_stored", fmt::format(R"({{"id":{},"role":"assistant","session_id":"{}"}})", answer->id, session.id)}}));
}

TEST_F(ChatSessions, RenameStoresTheTitleAsItIsAndIgnoresUnknownIds)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    sql("UPDATE chat_sessions SET updated_at = 100");
    ASSERT_TRUE(db::set_chat_session_title(m_db, session.id, "  spaced "));
    const auto renamed = only_session("codex");
    EXPECT_EQ(renamed.title, "  spaced ");
    EXPECT_GE(renamed.updated_at, unix_seconds() - 5);
    // Renaming a session that does not exist counts as success, as does deleting one further down.
    EXPECT_TRUE(db::set_chat_session_title(m_db, "sess_missing", "x"));
}

TEST_F(ChatSessions, DeleteRemovesMessagesAndToolActivity)
{
    const auto doomed = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    const auto kept = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    // Both sessions get the same rows, so a delete that ignored the session id would show up in
    // the kept one.
    for (const auto& id : {doomed.id, kept.id}) {
        ASSERT_TRUE(db::send_chat_message(m_db, id, "user", "q", std::nullopt));
        ASSERT_TRUE(db::insert_tool_activity(m_db, id, 1, "read_file", "{}", "ok"));
    }
    ASSERT_TRUE(db::remove_chat_session(m_db, doomed.id));
    EXPECT_EQ(only_session("codex").id, kept.id);
    EXPECT_TRUE(db::list_chat_messages(m_db, doomed.id).value().empty());
    EXPECT_TRUE(db::list_session_tool_activity(m_db, doomed.id).value().empty());
    EXPECT_EQ(db::list_chat_messages(m_db, kept.id).value().size(), 1u);
    EXPECT_EQ(db::list_session_tool_activity(m_db, kept.id).value().size(), 1u);
    EXPECT_TRUE(db::remove_chat_session(m_db, "sess_missing"));
}

// A chat records its question until it ends; a record that outlived the program closes the question
// at the next start, only while nothing came after it. Every record is then gone.
TEST_F(ChatSessions, AQuestionWhoseAnswerTheProgramsEndCutOffIsClosedAtTheNextStart)
{
    // Puts a session in the state of a running chat: the question is stored and recorded as open
    // under its id.
    const auto ask = [&](const std::string& session) {
        const auto question = db::send_chat_message(m_db, session, "user", "q", std::nullopt).value();
        EXPECT_TRUE(db::answer_opened(m_db, session, question.id));
        return question.id;
    };
    const auto messages = [&](const std::string& session) {
        std::vector<std::pair<std::string, std::string>> listed;
        const auto stored = db::list_chat_messages(m_db, session).value();
        for (const auto& message : stored)
            listed.emplace_back(message.role, message.content);
        return listed;
    };
    // Five sessions, one for each way a chat can stand when the program starts again; only the
    // first still lacks its answer.
    const auto cut = db::insert_chat_session(m_db, "codex", std::nullopt).value().id;
    const auto answered = db::insert_chat_session(m_db, "codex", std::nullopt).value().id;
    const auto asked_again = db::insert_chat_session(m_db, "codex", std::nullopt).value().id;
    const auto ended = db::insert_chat_session(m_db, "codex", std::nullopt).value().id;
    const auto deleted = db::insert_chat_session(m_db, "codex", std::nullopt).value().id;
    ask(cut);
    ask(answered);
    ASSERT_TRUE(db::send_chat_message(m_db, answered, "assistant", "a", std::nullopt));  // killed before the record went
    ask(asked_again);
    ASSERT_TRUE(db::send_chat_message(m_db, asked_again, "user", "again", std::nullopt));
    ask(ended);
    ASSERT_TRUE(db::answer_closed(m_db, ended));  // failed as a chat fails, nothing shown
    ask(deleted);
    ASSERT_TRUE(db::remove_chat_session(m_db, deleted));

    // The result counts the questions closed, not the records cleared: one here, although the
    // answered and asked-again sessions also had a record that was never closed.
    EXPECT_EQ(db::close_interrupted_answers(m_db).value(), 1u);
    using Messages = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(messages(cut), (Messages{{"user", "q"}, {"assistant", "（回答中断：程序意外退出）"}}));
    EXPECT_EQ(messages(answered), (Messages{{"user", "q"}, {"assistant", "a"}}));
    EXPECT_EQ(messages(asked_again), (Messages{{"user", "q"}, {"user", "again"}}));
    EXPECT_EQ(messages(ended), (Messages{{"user", "q"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'chat_answer_open:%'"), 0);
    // A second run finds no records, so the interruption notice is not added twice.
    EXPECT_EQ(db::close_interrupted_answers(m_db).value(), 0u);
}

// The last of the three deletes fails: the transaction leaves the messages and activity in place.
TEST_F(ChatSessions, DeleteThatFailsPartWayDeletesNothing)
{
    const auto session = db::insert_chat_session(m_db, "codex", std::nullopt).value();
    ASSERT_TRUE(db::send_chat_message(m_db, session.id, "user", "q", std::nullopt));
    ASSERT_TRUE(db::insert_tool_activity(m_db, session.id, 1, "read_file", "{}", "ok"));
    // RAISE(ABORT) fails any delete on chat_sessions, and its text 'kept' is what the caller
    // receives as the error. Messages and tool activity have no such trigger, so only a rollback
    // can bring their rows back.
    sql("CREATE TRIGGER keep_sessions BEFORE DELETE ON chat_sessions BEGIN SELECT RAISE(ABORT, 'kept'); END");

    const auto removed = db::remove_chat_session(m_db, session.id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, "kept");
    EXPECT_EQ(db::list_chat_messages(m_db, session.id).value().size(), 1u);
    EXPECT_EQ(db::list_session_tool_activity(m_db, session.id).value().size(), 1u);
    EXPECT_EQ(only_session("codex").message_count, 1);
}

TEST_F(ChatSessions, ListWithAnUnreadableRowFailsWhole)
{
    (void)db::insert_chat_session(m_db, "codex", std::nullopt).value();
    // SQLite keeps text that is no number as text even in an integer column, so the insert
    // succeeds and the trouble appears only on reading. The list then returns an error rather than
    // just the good row.
    sql("INSERT INTO chat_sessions (id, tool_id, title, updated_at) VALUES ('sess_bad', 'codex', 't', 'soon')");
    EXPECT_FALSE(db::list_chat_sessions(m_db, "codex", std::nullopt));
}

}  // namespace
