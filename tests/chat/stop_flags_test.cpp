#include "chat/loop/stop_flags.h"

#include "support/eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace orvane::chat;
using namespace std::chrono_literals;

// The life of one session's flag as the stop command and a chat see it.
TEST(ChatStopFlags, StopBeforeAChatIsLoweredByItsStartAndTheEndRemovesTheEntry)
{
    ChatStopFlags flags;
    EXPECT_FALSE(flags.is_stopped("sess_1"));
    flags.set("sess_1", true);  // a stop for a session with no running chat leaves a raised flag
    EXPECT_TRUE(flags.is_stopped("sess_1"));
    {
        ChatStopGuard guard("sess_1", flags);
        flags.set("sess_1", false);  // the chat's start
        EXPECT_FALSE(flags.is_stopped("sess_1"));
        flags.set("sess_1", true);
        EXPECT_TRUE(flags.is_stopped("sess_1"));
        EXPECT_FALSE(flags.is_stopped("sess_2"));
    }
    EXPECT_FALSE(flags.is_stopped("sess_1"));
}

TEST(ChatStopFlags, TwoChatsOfOneSessionShareTheEntryAndTheFirstEndRemovesIt)
{
    ChatStopFlags flags;
    auto first = std::make_unique<ChatStopGuard>("sess_shared", flags);
    ChatStopGuard second("sess_shared", flags);
    flags.set("sess_shared", true);
    first.reset();
    EXPECT_FALSE(flags.is_stopped("sess_shared"));
}

// A chat counts the stops that came since it began, so a newer chat of the session that lowers the
// flag, or the first end that removes the entry, takes no stop away from the other.
TEST(ChatStopFlags, EachChatSeesTheStopsSinceItBegan)
{
    ChatStopFlags flags;
    flags.set("sess_x", true);  // before any chat: no chat's stop
    flags.set("sess_x", false);
    auto older = std::make_unique<ChatStopGuard>("sess_x", flags);
    EXPECT_FALSE(older->stopped());
    flags.set("sess_x", true);
    flags.set("sess_x", true);  // raised already: counted once
    ChatStopGuard newer("sess_x", flags);
    flags.set("sess_x", false);  // the newer chat's start
    EXPECT_TRUE(older->stopped());
    EXPECT_FALSE(newer.stopped());
    older.reset();  // removes the entry; the count stays
    EXPECT_FALSE(newer.stopped());
    flags.set("sess_x", true);
    flags.clear("sess_x");
    EXPECT_TRUE(newer.stopped());
    EXPECT_EQ(flags.stops("sess_x"), 3u);
    EXPECT_EQ(flags.stops("sess_other"), 0u);
}

// One answer at a time per session: a claim is refused while a chat of the session answers that no
// stop has reached; a stopped chat still winding down holds up no new one; other sessions are free.
TEST(ChatStopFlags, AnAnswerClaimIsRefusedOnlyWhileAnUnstoppedChatOfTheSessionAnswers)
{
    ChatStopFlags flags;
    auto first = ChatStopGuard::claim("sess_a", flags);
    ASSERT_TRUE(first);
    flags.set("sess_a", false);  // the chat's start
    EXPECT_FALSE(ChatStopGuard::claim("sess_a", flags));
    EXPECT_TRUE(ChatStopGuard::claim("sess_b", flags)) << "another session answers at the same time";

    flags.set("sess_a", true);  // the user stops the first answer and asks again at once
    auto second = ChatStopGuard::claim("sess_a", flags);
    ASSERT_TRUE(second);
    flags.set("sess_a", false);
    EXPECT_TRUE(first->stopped());
    EXPECT_FALSE(second->stopped());
    EXPECT_FALSE(ChatStopGuard::claim("sess_a", flags)) << "the second answer is running";

    first.reset();  // the stopped one ends: the second still holds the session
    EXPECT_FALSE(ChatStopGuard::claim("sess_a", flags));
    second.reset();
    EXPECT_TRUE(ChatStopGuard::claim("sess_a", flags)) << "an ended chat leaves no claim behind";
}

// A message sent right after a stop waits for the stopped chat to store its answer: its claim comes
// once the stopped chat's ends, or when the wait is over.
TEST(ChatStopFlags, AClaimWaitsForAStoppedChatStillEnding)
{
    ChatStopFlags flags;
    auto stopped = ChatStopGuard::claim("sess_a", flags);
    flags.set("sess_a", true);
    std::atomic<bool> released{false};
    std::thread ending([&] {
        std::this_thread::sleep_for(300ms);
        released = true;
        stopped.reset();
    });
    auto newer = ChatStopGuard::claim("sess_a", flags, 10s);
    EXPECT_TRUE(released) << "claimed before the stopped chat had ended";
    ending.join();
    ASSERT_TRUE(newer);

    flags.set("sess_a", true);  // the newer is stopped in turn and never ends here
    const auto asked = std::chrono::steady_clock::now();
    const auto third = ChatStopGuard::claim("sess_a", flags, 200ms);
    EXPECT_TRUE(third);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms);
    flags.set("sess_a", false);
    const auto refused_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(ChatStopGuard::claim("sess_a", flags, 10s)) << "the third answers";
    EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 1s) << "an unstopped chat's session is refused at once";
}

// Chats that race for one session from many threads: at most one answers at any time.
TEST(ChatStopFlags, AtMostOneUnstoppedAnswerPerSessionUnderRacingClaims)
{
    ChatStopFlags flags;
    std::atomic<int> answering = 0;
    std::atomic<int> most = 0;
    std::atomic<int> admitted = 0;
    std::vector<std::thread> chats;
    for (int index = 0; index < 8; ++index)
        chats.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                const auto guard = ChatStopGuard::claim("sess_race", flags);
                if (!guard)
                    continue;
                ++admitted;
                const int now = ++answering;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
                    ;
                --answering;
            }
        });
    for (auto& chat : chats)
        chat.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GT(admitted.load(), 0);
}

TEST(ChatStopFlags, StopCommandRaisesOnceAndLogsEveryTime)
{
    std::ostringstream lines;
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines)));
    spdlog::default_logger()->set_pattern("%v");

    request_chat_stop("sess_never_used");
    request_chat_stop("sess_never_used");
    spdlog::set_default_logger(previous);

    EXPECT_TRUE(is_chat_stopped("sess_never_used"));
    EXPECT_EQ(lines.str(), "[chat] stop requested: session sess_never_used\n"
                           "[chat] stop requested: session sess_never_used\n");
    clear_chat_stop_flag("sess_never_used");
    EXPECT_FALSE(is_chat_stopped("sess_never_used"));
}

// A chat polls on its own thread while the command thread raises the flag; meanwhile other chats
// start and end on further threads, so the table changes under the poller.
TEST(ChatStopFlags, APollingChatSeesAStopRaisedOnAnotherThread)
{
    ChatStopFlags flags;
    std::atomic<bool> running = false;
    std::atomic<bool> stopped = false;
    std::thread chat([&] {
        ChatStopGuard guard("sess_polled", flags);
        flags.set("sess_polled", false);
        running = true;
        while (!flags.is_stopped("sess_polled"))
            std::this_thread::yield();
        stopped = true;
    });
    std::atomic<bool> busy = true;
    std::vector<std::thread> others;
    for (int index = 0; index < 4; ++index)
        others.emplace_back([&, index] {
            const auto id = "sess_other_" + std::to_string(index);
            while (busy) {
                ChatStopGuard guard(id, flags);
                flags.set(id, true);
            }
        });

    ASSERT_TRUE(orvane::testing::eventually(5s, [&] { return running.load(); }));
    EXPECT_FALSE(stopped);
    flags.set("sess_polled", true);
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return stopped.load(); }));
    busy = false;
    for (auto& other : others)
        other.join();
    chat.join();
    EXPECT_FALSE(flags.is_stopped("sess_polled"));
    EXPECT_FALSE(flags.is_stopped("sess_other_0"));
}

}  // namespace
