/*
 * Keeps chat sessions, their messages and the records of answers still being written, each
 * function running its SQL through Database::with_connection. The paths that store a message meet
 * in insert_message, which also updates the session row, and the event for the pages goes out
 * after the database work has succeeded. An open answer is a row in settings: answer_opened writes
 * it, answer_closed deletes it, and close_interrupted_answers settles the rows left behind, adding
 * a note where the question is still the newest message.
 */
#include "db/agent/chat_sessions.h"

#include "core/events.h"
#include "core/json.h"
#include "core/text/utf8.h"
#include "core/time_id.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/store/debug_log.h"

#include <chrono>
#include <fmt/format.h>

namespace orvane::db {

namespace {

// An absent number is written as null, so the key is present in the object either way.
ordered_json optional_number(const std::optional<std::int64_t>& value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

void to_json(ordered_json& out, const ChatSession& session)
{
    out = ordered_json::object();
    out["id"] = session.id;
    out["tool_id"] = session.tool_id;
    out["title"] = session.title;
    out["created_at"] = session.created_at;
    out["updated_at"] = session.updated_at;
    out["message_count"] = session.message_count;
    out["preview"] = session.preview;
    out["user_id"] = optional_number(session.user_id);
}

void to_json(ordered_json& out, const ChatMessage& message)
{
    out = ordered_json::object();
    out["id"] = message.id;
    out["session_id"] = message.session_id;
    out["role"] = message.role;
    out["content"] = message.content;
    out["timestamp"] = message.timestamp;
    out["user_id"] = optional_number(message.user_id);
}

// The limit counts characters, not bytes, and the ellipsis comes on top of it. With a limit of 2,
// "你好吗" is cut at byte 6 and becomes "你好…"; a text of exactly the limit comes back whole, as the
// cut then equals its size.
std::string title_from_message(std::string_view content)
{
    if (const auto cut = utf8_prefix_bytes(content, session_title_length); cut < content.size())
        return std::string(content.substr(0, cut)) + "…";
    return std::string(content);
}

Result<std::vector<ChatSession>> list_chat_sessions(const Database& database, std::string_view tool_id,
                                                    std::optional<std::int64_t> user_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<ChatSession>> {
        // The owner test has two cases. With ?2 null, `s.user_id = ?2` is never true, so only
        // sessions without an owner match; with ?2 = 7, only those of user 7 match, and ownerless
        // ones stay out. The preview is the start of the oldest user message, and COALESCE turns
        // the NULL of a session that has none into an empty text.
        auto statement = TRY(connection.prepare(
            "SELECT s.id, s.tool_id, s.title, s.created_at, s.updated_at, "
            "COALESCE((SELECT COUNT(*) FROM chat_messages m WHERE m.session_id = s.id), 0) as msg_count, "
            "COALESCE((SELECT substr(content, 1, 60) FROM chat_messages WHERE session_id = s.id AND role = 'user' "
            "ORDER BY id ASC LIMIT 1), '') as preview, s.user_id FROM chat_sessions s "
            "WHERE s.tool_id = ?1 AND (s.user_id IS NULL AND ?2 IS NULL OR s.user_id = ?2) "
            "ORDER BY s.updated_at DESC"));
        statement.bind(1, tool_id);
        if (user_id)
            statement.bind(2, *user_id);
        else
            statement.bind(2, nullptr);
        std::vector<ChatSession> sessions;
        // A failed step or column read leaves through TRY, so the caller gets the error and not a
        // shortened list.
        while (TRY(statement.step())) {
            ChatSession session;
            session.id = TRY(statement.text(0));
            session.tool_id = TRY(statement.text(1));
            session.title = TRY(statement.text(2));
            session.created_at = TRY(statement.integer(3));
            session.updated_at = TRY(statement.integer(4));
            session.message_count = TRY(statement.integer(5));
            session.preview = TRY(statement.text(6));
            session.user_id = TRY(statement.optional_integer(7));
            sessions.push_back(std::move(session));
        }
        return sessions;
    });
}

Result<ChatSession> insert_chat_session(const Database& database, std::string_view tool_id,
                                        std::optional<std::int64_t> user_id)
{
    const auto id = "sess_" + new_time_id();
    TRY(database.with_connection([&](Connection& connection) -> Result<> {
        // apply_user_message_rules replaces a title only while it equals default_session_title, so
        // the literal in this statement has to stay the same as that constant.
        auto statement = TRY(connection.prepare(
            "INSERT INTO chat_sessions (id, tool_id, title, user_id) VALUES (?1, ?2, '新对话', ?3)"));
        statement.bind(1, id).bind(2, tool_id);
        if (user_id)
            statement.bind(3, *user_id);
        else
            statement.bind(3, nullptr);
        return statement.run();
    }));
    // The insert sets neither the times nor the count, so the session is read back to get them.
    // The same tool and user are passed, which makes the filter of the list match the new row.
    // Insert and list are separate with_connection calls; a session no longer there at the second
    // one ends in the failure below.
    for (auto& session : TRY(list_chat_sessions(database, tool_id, user_id)))
        if (session.id == id)
            return std::move(session);
    return fail("创建会话失败", id);
}

// Messages come in the order of their ids, not of their timestamps, which have whole seconds and
// can be equal. A session without messages, or an unknown id, gives an empty list.
Result<std::vector<ChatMessage>> list_chat_messages(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<ChatMessage>> {
        auto statement = TRY(connection.prepare(
            "SELECT id, session_id, role, content, timestamp, user_id FROM chat_messages WHERE session_id = ?1 "
            "ORDER BY id ASC"));
        statement.bind(1, session_id);
        std::vector<ChatMessage> messages;
        while (TRY(statement.step())) {
            ChatMessage message;
            message.id = TRY(statement.integer(0));
            message.session_id = TRY(statement.text(1));
            message.role = TRY(statement.text(2));
            message.content = TRY(statement.text(3));
            message.timestamp = TRY(statement.integer(4));
            message.user_id = TRY(statement.optional_integer(5));
            messages.push_back(std::move(message));
        }
        return messages;
    });
}

namespace {

// The default-title rule and the owner claim of a user message. Their failures leave the session
// as it was and do not stop the message from being stored.
void apply_user_message_rules(Connection& connection, std::string_view session_id, std::string_view content,
                              std::optional<std::int64_t> user_id)
{
    // The steps sit in a lambda so that TRY returns from it alone; the caller then drops the
    // result and carries on with the message.
    const auto retitle = [&]() -> Result<> {
        auto read = TRY(connection.prepare("SELECT title FROM chat_sessions WHERE id = ?1"));
        read.bind(1, session_id);
        TRY(read.expect_row());
        // Once the title differs from the default, whether set here or by set_chat_session_title,
        // later messages leave it as it is.
        if (TRY(read.text(0)) != default_session_title)
            return {};
        auto update = TRY(connection.prepare("UPDATE chat_sessions SET title = ?1 WHERE id = ?2"));
        update.bind(1, title_from_message(content)).bind(2, session_id);
        return update.run();
    };
    (void)retitle();
    if (!user_id)
        return;
    const auto claim = [&]() -> Result<> {
        // The condition on user_id makes the first user with an id the owner; for a session that
        // has one already, the update matches no row.
        auto update =
            TRY(connection.prepare("UPDATE chat_sessions SET user_id = ?1 WHERE id = ?2 AND user_id IS NULL"));
        update.bind(1, *user_id).bind(2, session_id);
        return update.run();
    };
    (void)claim();
}

}  // namespace

Result<bool> chat_session_exists(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<bool> {
        auto statement = TRY(connection.prepare("SELECT 1 FROM chat_sessions WHERE id = ?1"));
        statement.bind(1, session_id);
        // step() answers whether there is a row, so an unknown id gives false, while a database
        // error stays an error.
        return statement.step();
    });
}

namespace {

// The time a message is stored at, in Unix seconds; a clock before the epoch is refused.
Result<std::int64_t> message_time()
{
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    // Tested before the conversion, because duration_cast rounds towards zero: half a second
    // before the epoch would become 0 and look valid.
    if (since_epoch.count() < 0)
        return fail("系统时间早于 1970-01-01，无法保存消息", "clock before the Unix epoch");
    return duration_cast<seconds>(since_epoch).count();
}

// Runs on the caller's connection and opens no transaction itself; a caller that must tie the
// insert to a check or to other changes wraps the call in one, as send_chat_message_after does. It
// sends no event either: that is left to the caller, once its database work is done.
Result<ChatMessage> insert_message(Connection& connection, std::string_view session_id, std::string_view role,
                                   std::string_view content, std::optional<std::int64_t> user_id,
                                   std::int64_t timestamp)
{
    if (role == "user")
        apply_user_message_rules(connection, session_id, content, user_id);

    // list_chat_sessions sorts by updated_at, so a new message of any role brings its session to
    // the front.
    auto touch = TRY(connection.prepare("UPDATE chat_sessions SET updated_at = strftime('%s','now') WHERE id = ?1"));
    touch.bind(1, session_id);
    TRY(touch.run());

    auto insert = TRY(connection.prepare(
        "INSERT INTO chat_messages (session_id, role, content, timestamp, user_id) VALUES (?1, ?2, ?3, ?4, ?5)"));
    insert.bind(1, session_id).bind(2, role).bind(3, content).bind(4, timestamp);
    if (user_id)
        insert.bind(5, *user_id);
    else
        insert.bind(5, nullptr);
    TRY(insert.run());
    // Read straight after the insert, since another INSERT on this connection would change the
    // value.
    const auto id = connection.last_insert_rowid();

    // Only the ids are logged, not the text of the message.
    write_debug_log(fmt::format("[send_chat_message] msg_id={}, session_id={}, user_id={}", id, session_id,
                                user_id ? fmt::format("Some({})", *user_id) : std::string("None")));
    return ChatMessage{id, std::string(session_id), std::string(role), std::string(content), timestamp, user_id};
}

// Tells the pages, once the lock is let go, so a view of the session (its message count) follows.
void announce_stored(const ChatMessage& message)
{
    emit_json_event(chat_message_stored_event,
                    {{"id", message.id}, {"role", message.role}, {"session_id", message.session_id}});
}

}  // namespace

Result<ChatMessage> send_chat_message(const Database& database, std::string_view session_id, std::string_view role,
                                      std::string_view content, std::optional<std::int64_t> user_id)
{
    // Read before the connection is taken, so a refused clock leaves the session and its messages
    // untouched.
    const auto timestamp = TRY(message_time());
    auto message = TRY(database.with_connection([&](Connection& connection) {
        return insert_message(connection, session_id, role, content, user_id, timestamp);
    }));
    // Reached only when the insert has succeeded, because TRY above returns on an error.
    announce_stored(message);
    return message;
}

// Stores a message only if the session has not moved on: `after_id` names the message that must
// still be the newest. An empty result is no failure; it says that another message came first and
// nothing was written.
Result<std::optional<ChatMessage>> send_chat_message_after(const Database& database, std::string_view session_id,
                                                           std::string_view role, std::string_view content,
                                                           std::int64_t after_id)
{
    const auto timestamp = TRY(message_time());
    std::optional<ChatMessage> stored;
    TRY(database.with_connection([&](Connection& connection) {
        // The check and the insert share one transaction, so no other message can slip in between
        // them.
        return connection.transaction([&]() -> Result<> {
            auto newest = TRY(connection.prepare("SELECT MAX(id) FROM chat_messages WHERE session_id = ?1"));
            newest.bind(1, session_id);
            TRY(newest.expect_row());
            // MAX over no rows gives one row holding NULL, so an empty session passes and the
            // message is stored. With `after_id` 41 and a newest id of 42, the lambda returns here
            // and `stored` stays empty.
            if (const auto last = TRY(newest.optional_integer(0)); last && *last != after_id)
                return {};
            stored = TRY(insert_message(connection, session_id, role, content, std::nullopt, timestamp));
            return {};
        });
    }));
    if (stored)
        announce_stored(*stored);
    return stored;
}

Result<> set_chat_session_title(const Database& database, std::string_view session_id, std::string_view title)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // Unlike the automatic title of a first message, this statement sets updated_at itself, so
        // renaming also moves the session up the list.
        auto statement = TRY(connection.prepare(
            "UPDATE chat_sessions SET title = ?1, updated_at = strftime('%s','now') WHERE id = ?2"));
        statement.bind(1, title).bind(2, session_id);
        return statement.run();
    });
}

Result<> remove_chat_session(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // One transaction, so a failure part-way never leaves a session without its messages.
        return connection.transaction([&]() -> Result<> {
            // The session row goes last, after the rows that refer to it by session_id.
            for (const char* sql : {"DELETE FROM chat_messages WHERE session_id = ?1",
                                    "DELETE FROM chat_tool_activity WHERE session_id = ?1",
                                    "DELETE FROM chat_sessions WHERE id = ?1"}) {
                auto statement = TRY(connection.prepare(sql));
                statement.bind(1, session_id);
                TRY(statement.run());
            }
            return {};
        });
    });
}

namespace {

// Kept among the settings, one row per session, so the record needs no table of its own.
constexpr std::string_view open_answer_prefix = "chat_answer_open:";

}  // namespace

Result<> answer_opened(const Database& database, std::string_view session_id, std::int64_t user_message_id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // The key is the prefix followed by the session id, so a second call for the same session
        // replaces the earlier question. The id is stored as decimal text, the form
        // close_interrupted_answers compares.
        auto statement = TRY(connection.prepare(
            "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))"));
        statement.bind(1, std::string(open_answer_prefix) + std::string(session_id)).bind(2, std::to_string(user_message_id));
        return statement.run();
    });
}

Result<> answer_closed(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare("DELETE FROM settings WHERE key = ?1"));
        // The key has to be built just as in answer_opened, or the record would stay and later
        // count as interrupted.
        statement.bind(1, std::string(open_answer_prefix) + std::string(session_id));
        return statement.run();
    });
}

// Takes every record it finds for an interrupted answer without asking whether one is still being
// written, so it belongs at a point where no answer is running.
Result<std::size_t> close_interrupted_answers(const Database& database)
{
    const auto timestamp = TRY(message_time());
    std::vector<ChatMessage> stored;
    TRY(database.with_connection([&](Connection& connection) {
        return connection.transaction([&]() -> Result<> {
            // The keys from the prefix up to the prefix with its last character raised: no pattern
            // characters of LIKE to escape in a session id.
            std::string upper(open_answer_prefix);
            // Here ":" becomes ";", the next character, so "chat_answer_open:sess_17" lies in the
            // range and any key that does not start with the prefix lies outside.
            ++upper.back();
            auto records = TRY(connection.prepare("SELECT key, value FROM settings WHERE key >= ?1 AND key < ?2"));
            records.bind(1, open_answer_prefix).bind(2, upper);
            // The records are read to the end first, because the loop below deletes from the same
            // table the query walks through.
            std::vector<std::pair<std::string, std::string>> open;
            while (TRY(records.step()))
                open.emplace_back(TRY(records.text(0)), TRY(records.optional_text(1)).value_or(""));
            for (const auto& [key, question] : open) {
                const std::string session_id = key.substr(open_answer_prefix.size());
                auto newest = TRY(connection.prepare("SELECT MAX(id) FROM chat_messages WHERE session_id = ?1"));
                newest.bind(1, session_id);
                TRY(newest.expect_row());
                const auto last = TRY(newest.optional_integer(0));
                // The note is added only while the question is still the newest message. For a
                // record of "41" and a newest id of 41 it is stored; with 42, something has
                // already followed the question, and the record is merely cleared. A session with
                // no messages left gets no note either.
                if (last && std::to_string(*last) == question)
                    stored.push_back(TRY(insert_message(connection, session_id, "assistant", interrupted_answer_note,
                                                        std::nullopt, timestamp)));
                // Cleared in either case and in the same transaction as the note, so a failure
                // undoes both and a later run cannot add a second note for the same record.
                auto clear = TRY(connection.prepare("DELETE FROM settings WHERE key = ?1"));
                TRY(clear.bind(1, key).run());
            }
            return {};
        });
    }));
    // Sent after the transaction has ended, so the pages hear only of notes that are really
    // stored.
    for (const auto& message : stored)
        announce_stored(message);
    // Counts the notes, not the records: of three records, one already answered, the result is 2.
    return stored.size();
}

}  // namespace orvane::db
