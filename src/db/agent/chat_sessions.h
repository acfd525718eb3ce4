// Chat sessions and their messages (`chat_sessions`, `chat_messages`): create, list, retitle and
// delete sessions, store and list messages. A session still titled "新对话" takes its title from
// the first user message stored in it. Any thread; each operation takes the database lock.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

inline constexpr const char* default_session_title = "新对话";
// Titles and previews are cut to this many Unicode code points.
inline constexpr std::size_t session_title_length = 60;

// One session as listed; message_count and preview are computed from the messages when listed.
struct ChatSession {
    std::string id;  // "sess_" + new_time_id()
    std::string tool_id;
    std::string title;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;  // Unix seconds; moved by every stored message and every rename
    std::int64_t message_count = 0;
    std::string preview;  // the first 60 code points of the earliest user message, "" without one
    std::optional<std::int64_t> user_id;  // the owning account; none for an unowned session
};

struct ChatMessage {
    std::int64_t id = 0;  // row id: the order of messages within a session
    std::string session_id;
    std::string role;
    std::string content;
    std::int64_t timestamp = 0;  // Unix seconds when stored
    std::optional<std::int64_t> user_id;
};

// The records as JSON, members in field order; an absent user id is null.
void to_json(ordered_json& out, const ChatSession& session);
void to_json(ordered_json& out, const ChatMessage& message);

// The title a default-titled session takes from a user message: the content as it is when it has
// at most 60 code points, else its first 60 followed by "…".
std::string title_from_message(std::string_view content);

// The sessions of `tool_id` that belong to exactly `user_id` (none: only unowned sessions), most
// recently updated first. A row that cannot be read fails the whole list.
Result<std::vector<ChatSession>> list_chat_sessions(const Database& database, std::string_view tool_id,
                                                    std::optional<std::int64_t> user_id);

// Inserts a session titled "新对话" and answers it as listed. Fails with SQLite's text (two sessions
// in the same nanosecond collide on the primary key), or "创建会话失败" when the new row is gone from
// the list that follows (the lock is let go between the insert and the list).
Result<ChatSession> insert_chat_session(const Database& database, std::string_view tool_id,
                                        std::optional<std::int64_t> user_id);

// Whether a session of this id exists.
Result<bool> chat_session_exists(const Database& database, std::string_view session_id);

// The session's messages, oldest first.
Result<std::vector<ChatMessage>> list_chat_messages(const Database& database, std::string_view session_id);

// Sent to the pages after each stored message: {id, role, session_id}.
inline constexpr const char* chat_message_stored_event = "chat_message_stored";

// Stores one message under a single hold of the lock: for role "user" the default-title rule and
// the owner claim (failures of both ignored), then updated_at, then the insert, then one debug-log
// line; then sends chat_message_stored_event. An unknown session fails with the foreign-key text
// after nothing was stored; a failed insert leaves the title, owner and updated_at changes done.
// Fails before touching anything when the clock reads earlier than the Unix epoch.
Result<ChatMessage> send_chat_message(const Database& database, std::string_view session_id, std::string_view role,
                                      std::string_view content, std::optional<std::int64_t> user_id);

// The same without an owner, only while the message `after_id` is the session's newest (or the
// session has none): the look and the store run in one transaction under one hold of the lock, so
// no message, of this process or another, lands between them. None, and nothing stored, when a
// newer message is there; a failure leaves nothing stored.
Result<std::optional<ChatMessage>> send_chat_message_after(const Database& database, std::string_view session_id,
                                                           std::string_view role, std::string_view content,
                                                           std::int64_t after_id);

// Stores `title` as it is and moves updated_at. An unknown id changes nothing and succeeds.
Result<> set_chat_session_title(const Database& database, std::string_view session_id, std::string_view title);

// Deletes the session's messages, its tool activity rows and the session row in one transaction:
// on failure nothing is deleted. An unknown id succeeds. The session's trace file is the chat's to
// remove (chat::remove_session_trace).
Result<> remove_chat_session(const Database& database, std::string_view session_id);

// The answer that closes a question whose chat the program's end cut off (a kill, a crash).
inline constexpr std::string_view interrupted_answer_note = "（回答中断：程序意外退出）";

// Records that the chat answering the user message `user_message_id` of the session is running,
// until answer_closed clears the record; a record that outlives the program is what
// close_interrupted_answers finds. A session holds one record at a time.
Result<> answer_opened(const Database& database, std::string_view session_id, std::int64_t user_message_id);
Result<> answer_closed(const Database& database, std::string_view session_id);

// For each record a chat left behind: when its question is still the session's newest message, an
// assistant message `interrupted_answer_note` is stored after it; every record is then cleared.
// Answers how many questions were closed. At start-up, before any chat can run.
Result<std::size_t> close_interrupted_answers(const Database& database);

}  // namespace orvane::db
