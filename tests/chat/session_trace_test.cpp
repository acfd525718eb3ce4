/*
 * Checks how a chat session's events become lines of JSON in a file, and how those files are
 * replayed, listed and removed. Two parameterised suites test the pure steps, building a line for
 * a given time and turning an id into a file name. The fixture's tests then go through the real
 * files: an append sanitises the id and writes below the home folder, and a replay given the same
 * id reads it back. Each fixture test has its own temporary home, so it starts without a sessions
 * folder. The last tests cover the trace nodes and events handed to the event sink.
 */
#include "chat/loop/session_trace.h"

#include "core/events.h"
#include "core/json.h"
#include "support/file_text.h"
#include "support/odd_files.h"
#include "support/temp_home.h"

#include <cstring>
#include <fcntl.h>
#include <set>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::chat;
using namespace std::chrono;

using orvane::testing::read_file;

// Replaces the file's content. The temporary stream closes at the end of the statement, so the
// bytes can be read back as soon as this returns. Binary mode keeps "\r\n" and broken UTF-8 as
// given. The parent folder must exist already, since a stream creates none.
void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// 2026-12-15T12:00:00 UTC plus `nanos`.
system_clock::time_point noon_plus(std::int64_t nanos)
{
    // The cast is needed because the system clock's tick may be coarser than a nanosecond, and
    // such a conversion is not implicit. A clock with 100 ns ticks still holds the 123'456'700
    // used below exactly, as 1'234'567 ticks.
    return system_clock::time_point(seconds(1'797'336'000)) + duration_cast<system_clock::duration>(nanoseconds(nanos));
}

// `name` becomes the test's name.
struct LineCase {
    const char* name;
    std::string session_id;
    std::string kind;
    // Any JSON value will do, not just an object: the cases pass null, a number, a string and
    // objects.
    json data;
    std::int64_t nanos;
    // The whole expected line with its closing newline, so a stray blank or a key out of order
    // fails the case.
    std::string line;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const LineCase& value, std::ostream* out) { *out << value.name; }
class TraceLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, IsOneCompactSortedJsonLine)
{
    const auto& line = GetParam();
    EXPECT_EQ(session_event_line(line.session_id, line.kind, line.data, noon_plus(line.nanos)), line.line);
}

// The fraction of a second takes the shortest of zero, three, six or nine digits that loses
// nothing: 120'000'000 ns gives ".120", 1'000 ns gives ".000001" and 123'456'700 ns needs all
// nine. The case names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLine,
    ::testing::Values(
        LineCase{"whole_second_has_no_fraction", "s", "SessionEnd", nullptr, 0,
                 R"({"data":null,"kind":"SessionEnd","session_id":"s","ts":"2026-12-15T12:00:00+00:00"})" "\n"},
        LineCase{"milliseconds_take_three_digits", "s", "Retry", json{{"reason", "http_429"}, {"attempt", 1}},
                 120'000'000,
                 R"({"data":{"attempt":1,"reason":"http_429"},"kind":"Retry","session_id":"s",)"
                 R"("ts":"2026-12-15T12:00:00.120+00:00"})" "\n"},
        LineCase{"microseconds_take_six_digits", "s", "K", 1, 1'000,
                 R"({"data":1,"kind":"K","session_id":"s","ts":"2026-12-15T12:00:00.000001+00:00"})" "\n"},
        LineCase{"nanoseconds_take_nine_digits", "s", "K", 1, 123'456'700,
                 R"({"data":1,"kind":"K","session_id":"s","ts":"2026-12-15T12:00:00.123456700+00:00"})" "\n"},
        LineCase{"nested_keys_are_sorted", "s", "ToolCall", json::parse(R"({"b":{"y":1,"x":2},"a":[{"d":1,"c":2}]})"),
                 0,
                 R"({"data":{"a":[{"c":2,"d":1}],"b":{"x":2,"y":1}},"kind":"ToolCall","session_id":"s",)"
                 R"("ts":"2026-12-15T12:00:00+00:00"})" "\n"},
        LineCase{"chinese_stays_utf8_and_controls_are_escaped", "会话/1", "UserMessage", "你好\n\"x\"\t", 0,
                 R"({"data":"你好\n\"x\"\t","kind":"UserMessage","session_id":"会话/1",)"
                 R"("ts":"2026-12-15T12:00:00+00:00"})" "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::string session_id;
    std::string file_name;
};
void PrintTo(const NameCase& value, std::ostream* out) { *out << value.name; }
class SanitisedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitisedName, KeepsLettersNumbersAndDashesOnly)
{
    const auto name = sanitize_session_file_name(GetParam().session_id);
    EXPECT_EQ(name, GetParam().file_name);
    // Sanitising twice changes nothing, so a name that has been through it once stands for itself
    // when used as an id.
    EXPECT_EQ(sanitize_session_file_name(name), name);
}

// Each refused character becomes one underscore, however many bytes it has: the emoji's four bytes
// give one, while two bytes that are no UTF-8 give two. In "../../etc/passwd" the six leading dots
// and slashes give six underscores, and the last slash one more. The literal is broken before "b"
// because a hex escape would otherwise swallow that letter as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Ids, SanitisedName,
    ::testing::Values(NameCase{"separators_and_dots", "a/b:c.d", "a_b_c_d"},
                      NameCase{"usual_id", "sess_1765800000123456789", "sess_1765800000123456789"},
                      NameCase{"parent_folder_cannot_be_reached", "../../etc/passwd", "______etc_passwd"},
                      NameCase{"spaces_and_backslashes", "x y\\z", "x_y_z"},
                      NameCase{"chinese_letters_stay", "会话-二", "会话-二"},
                      NameCase{"letter_and_other_numbers_stay", "Ⅻ²٣", "Ⅻ²٣"},
                      NameCase{"symbols_and_emoji_go", "a+b😀", "a_b_"},
                      NameCase{"bytes_that_are_not_utf8_go", "a\xff\xfe" "b", "a__b"},
                      NameCase{"empty_stays_empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class SessionTrace : public ::testing::Test {
protected:
    // The functions under test take no folder, so this has to name the same place they work out
    // from the home.
    fs::path folder() const { return m_home.home() / ".orvane" / "sessions"; }
    orvane::testing::TempHome m_home;
};

TEST_F(SessionTrace, AppendsPrivateFilesNamedAfterTheSanitisedId)
{
    // Nothing has made the folder yet, so this first append must create both it and the file; the
    // second one must add to them.
    append_session_event("a/b:c.d", "SessionStart", json{{"tool_id", "codex"}});
    append_session_event("a/b:c.d", "SessionEnd", nullptr);
    const auto file = folder() / "a_b_c_d.jsonl";
    ASSERT_TRUE(fs::exists(file));
    struct stat status{};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type, which st_mode holds as well. Only the owner may read or write
    // the trace.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    // The folder needs the owner's execute bit too, or the files in it could not be opened.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const auto events = replay_session_trace("a/b:c.d").value();
    ASSERT_EQ(events.size(), 2u);
    // The line keeps the id as it was given. Only the file name is sanitised, so the real id can
    // still be read from the content.
    EXPECT_EQ(events[0]["session_id"], "a/b:c.d");
    EXPECT_EQ(events[0]["kind"], "SessionStart");
    EXPECT_EQ(events[0]["data"]["tool_id"], "codex");
    EXPECT_EQ(events[1]["kind"], "SessionEnd");
    EXPECT_TRUE(events[1]["ts"].get<std::string>().ends_with("+00:00"));
}

TEST_F(SessionTrace, RefusesASymlinkAtTheFileName)
{
    // The target lies outside the sessions folder and has known text, so a write through the link
    // would show as a change to it.
    const auto outside = m_home.root() / "outside.txt";
    write_file(outside, "keep\n");
    fs::create_directories(folder());
    fs::create_symlink(outside, folder() / "linked.jsonl");
    append_session_event("linked", "SessionStart", nullptr);
    EXPECT_EQ(read_file(outside), "keep\n");
}

// Whatever stands at a trace's name that is no regular file is left as it is: an append neither
// waits on it (a pipe nobody reads) nor writes into it, and a replay refuses it with the reason,
// as it does a trace too large to send at once.
TEST_F(SessionTrace, LeavesWhatIsNoTraceFileAndRefusesToReplayIt)
{
    using orvane::testing::OddFile;
    for (const auto kind : orvane::testing::every_odd_file) {
        const std::string id(orvane::testing::odd_file_name(kind));
        SCOPED_TRACE(id);
        const auto file = folder() / (id + ".jsonl");
        orvane::testing::make_odd_file(kind, file);
        // The append runs under a time limit because opening a pipe for writing can block until a
        // reader comes. The lambda returns true so that a finished call can be told from one that
        // ran out of time.
        const auto appended = orvane::testing::answer_within(10s, [&] {
            append_session_event(id, "SessionStart", nullptr);
            return true;
        });
        ASSERT_TRUE(appended) << "the append waited";
        const auto replayed = orvane::testing::answer_within(10s, [&] { return replay_session_trace(id); });
        ASSERT_TRUE(replayed) << "the replay waited";
        // There are two layers here: the outer value says that the replay answered in time, the
        // inner one whether it succeeded.
        ASSERT_FALSE(*replayed);
        const bool folder_kind = kind == OddFile::Folder || kind == OddFile::LinkToFolder;
        // The sparse file is refused for its size ("file too large"), a folder or a link to one as
        // "is a directory", and the remaining kinds as "not a regular file".
        const char* reason = kind == OddFile::Sparse ? "文件过大" : folder_kind ? "是一个目录" : "不是普通文件";
        EXPECT_NE(replayed->error().text.find(reason), std::string::npos) << replayed->error().text;
    }
    EXPECT_TRUE(fs::is_fifo(folder() / "fifo.jsonl"));
}

// Several writers on one session at once: every line lands whole.
TEST_F(SessionTrace, ConcurrentAppendsNeverMixLines)
{
    constexpr int writers = 6;
    constexpr int lines = 200;
    // This makes each line longer than 3000 bytes, so writes that were not kept apart would have
    // plenty of room to mix.
    const std::string payload(3000, 'x');
    std::vector<std::thread> threads;
    // The writer's number is captured by value because the loop changes it while threads run. The
    // rest is captured by reference and outlives the threads, which are joined below.
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back([&, writer] {
            for (int line = 0; line < lines; ++line)
                append_session_event("sess_busy", "AgentThought", json{{"writer", writer}, {"text", payload}});
        });
    for (auto& thread : threads)
        thread.join();
    const auto events = replay_session_trace("sess_busy").value();
    // Replay drops lines it cannot parse, so a torn line shows up as a count below 6 * 200 = 1200.
    // The order of the lines is left open.
    ASSERT_EQ(events.size(), std::size_t(writers * lines));
    for (const auto& event : events)
        ASSERT_EQ(event["data"]["text"], payload);
}

TEST_F(SessionTrace, ReplaySkipsBadLinesAndKeepsAnyJsonValue)
{
    fs::create_directories(folder());
    // The bad lines are the empty one, the plain words, the string with a byte that is not UTF-8,
    // and the last one, cut off as by a write that stopped halfway. The "\r" before the first
    // newline does no harm.
    write_file(folder() / "mixed.jsonl", "{\"kind\":\"A\"}\r\n"
                                         "\n"
                                         "not json\n"
                                         "42\n"
                                         "{\"kind\":\"B\",\"data\":{\"z\":1,\"a\":2}}\n"
                                         "\"\xff\"\n"
                                         "{\"kind\":\"C\",\"da");
    const auto events = replay_session_trace("mixed").value();
    // The keys "z" and "a" stay in the file's order: sorting belongs to writing a line, not to
    // reading one.
    EXPECT_EQ(dump_json(events), R"([{"kind":"A"},42,{"kind":"B","data":{"z":1,"a":2}}])");
}

TEST_F(SessionTrace, ReplayOfAMissingFileFailsWithTheSystemText)
{
    const auto events = replay_session_trace("sess_none");
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().text, "读取会话日志失败: 没有那个文件或目录");
}

// A deleted conversation's trace goes, and a chat still ending in it writes no new one; other
// sessions keep theirs.
TEST_F(SessionTrace, ARemovedSessionsTraceIsGoneForTheRestOfTheRun)
{
    append_session_event("gone", "UserMessage", {{"content", "密码是 hunter2"}});
    append_session_event("kept", "UserMessage", {{"content", "hi"}});
    ASSERT_TRUE(fs::exists(session_log_path("gone")));
    // Removal does more than delete the file: the id is remembered, and the append below, which
    // would otherwise create the file again, is dropped.
    ASSERT_TRUE(remove_session_trace("gone"));
    EXPECT_FALSE(fs::exists(session_log_path("gone")));
    append_session_event("gone", "SessionEnd", {{"reason", "stopped"}});
    EXPECT_FALSE(fs::exists(session_log_path("gone")));
    EXPECT_FALSE(replay_session_trace("gone"));
    const auto listed = list_session_traces();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "kept");
    // Removing a trace that does not exist counts as success.
    EXPECT_TRUE(remove_session_trace("never-written"));
}

TEST_F(SessionTrace, ListsTraceFilesNewestFirst)
{
    // Listing creates the missing folder, and the loop below relies on that, since write_file
    // makes no folders.
    EXPECT_TRUE(list_session_traces().empty());
    EXPECT_TRUE(fs::is_directory(folder()));

    // Two of the six must be left out: "notes.txt" for its extension and the name that is not
    // UTF-8. Both carry the newest time, so they would come first if they were listed.
    const std::pair<const char*, std::int64_t> files[] = {
        {"old.jsonl", 1000},       {"new.jsonl", 3000}, {"twice.jsonl.jsonl", 2000}, {".jsonl", 2000},
        {"notes.txt", 4000},       {"bad\xff.jsonl", 4000}};
    for (const auto& [name, seconds] : files) {
        write_file(folder() / name, "{}\n");
        // Access and modification time, in that order. They are set after the write, which would
        // itself move the modification time to now.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / name).c_str(), times, 0), 0);
    }
    const auto sessions = list_session_traces();
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0], (std::pair<std::string, std::int64_t>{"new", 3000}));
    EXPECT_EQ(sessions[3], (std::pair<std::string, std::int64_t>{"old", 1000}));
    // The two of equal time, in either listing order; both trailing extensions are gone.
    std::set<std::string> middle{sessions[1].first, sessions[2].first};
    EXPECT_EQ(middle, (std::set<std::string>{"twice", ""}));
}

TEST(TraceNodeJson, HoldsEveryKeyWithNullsForAbsentFields)
{
    // The fields left unset here must still appear as keys, with null, while the sidechain flag
    // shows its default of false.
    TraceNode node;
    node.id = "n1";
    node.session_id = "s";
    node.role = "tool";
    node.round = 2;
    node.status = "ok";
    EXPECT_EQ(dump_json(trace_node_to_json(node)),
              R"({"duration_ms":null,"id":"n1","input":null,"is_sidechain":false,"name":null,"output":null,)"
              R"("parent_id":null,"role":"tool","round":2,"session_id":"s","status":"ok"})");
}

TEST(TraceEvents, SessionStartAndNodesGoToThePage)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    // The sink holds references to the two locals above. The lock guards the list in case events
    // are delivered from another thread.
    set_event_sink([&](std::string_view name, std::string payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(name, std::move(payload));
    });
    emit_trace_session_start("sess_9");
    // The values are matched to the fields by position, so a reordered TraceNode would change
    // their meaning; the 12 is the duration checked below.
    emit_trace_node(TraceNode{"n", "p", "sess_9", "agent", "delegate_agent", "in", "out", 12, true, 1, "done"});
    // The sink is taken out before the first assertion, because a failed ASSERT returns at once
    // and would leave a sink pointing at dead locals.
    set_event_sink(nullptr);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"trace_session_start", R"({"session_id":"sess_9"})"}));
    EXPECT_EQ(events[1].first, "trace_node");
    EXPECT_EQ(json::parse(events[1].second)["duration_ms"], 12);
}

}  // namespace
