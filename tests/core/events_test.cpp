/*
 * Checks how JSON events reach the one process-wide sink, and what replacing that sink guarantees
 * while calls of it are running. emit_json_event passes a name and the serialised payload to
 * whatever set_event_sink installed last; after nullptr, events go nowhere. Because the sink
 * outlives a test, each test has it removed before the locals it captured die. The last two tests
 * hold a call inside a sink with a latch and a promise while another thread tries to replace it.
 */
#include "core/events.h"

#include "core/json.h"
#include "support/eventually.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvane::emit_json_event;
using orvane::json;
using orvane::set_event_sink;

// Collects events in order. The sink captures this object by address, so the object must stay in
// place while installed; the vector has no lock, so emitting must stay on one thread.
struct Recorded {
    std::vector<std::pair<std::string, std::string>> events;
    orvane::EventSink sink()
    {
        return [this](std::string_view event, std::string payload) { events.emplace_back(event, std::move(payload)); };
    }
};

TEST(Events, AreDroppedUntilASinkIsSet)
{
    set_event_sink(nullptr);
    emit_json_event("early", json{{"a", 1}});
    Recorded recorded;
    set_event_sink(recorded.sink());
    emit_json_event("late", json{{"a", 1}});
    set_event_sink(nullptr);
    // The early event is not queued for the first sink that comes.
    ASSERT_EQ(recorded.events.size(), 1u);
    EXPECT_EQ(recorded.events[0].first, "late");
}

TEST(Events, PayloadKeysAreSortedAndInvalidUtf8IsReplaced)
{
    Recorded recorded;
    set_event_sink(recorded.sink());
    json payload;
    payload["zeta"] = 1;
    // Keys go in as zeta, alpha and y, b, and must come out sorted on both levels. The byte 0xFF
    // cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    payload["alpha"] = json{{"y", "\xff"}, {"b", true}};
    emit_json_event("terminal_output", payload);
    set_event_sink(nullptr);
    ASSERT_EQ(recorded.events.size(), 1u);
    EXPECT_EQ(recorded.events[0].second, "{\"alpha\":{\"b\":true,\"y\":\"\xEF\xBF\xBD\"},\"zeta\":1}");
}

// A sink that emits or replaces the sink while it runs must not deadlock.
TEST(Events, ASinkMayEmitAndReplaceItselfInTurn)
{
    Recorded recorded;
    set_event_sink([&](std::string_view event, std::string payload) {
        recorded.events.emplace_back(event, payload);
        // The nested call runs on the same thread inside the first one. The inner call then
        // removes the sink, so the later event is dropped and two remain.
        if (event == "first")
            emit_json_event("second", json::object());
        if (event == "second")
            set_event_sink(nullptr);
    });
    emit_json_event("first", json::object());
    emit_json_event("after replacing", json::object());
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[1].first, "second");
    EXPECT_EQ(recorded.events[1].second, "{}");
}

// Whoever replaces the sink may destroy what the old one captured: no call of it may still run.
TEST(Events, ReplacingTheSinkWaitsForItsRunningCalls)
{
    std::latch entered(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> call_running = false;
    set_event_sink([&](std::string_view, std::string) {
        call_running = true;
        entered.count_down();
        released.wait();
        call_running = false;
    });
    std::thread emitter([] { emit_json_event("slow", json::object()); });
    // Replacing before the call has entered the sink would prove nothing about waiting.
    entered.wait();

    std::atomic<bool> replaced = false;
    std::thread replacer([&] {
        set_event_sink(nullptr);
        replaced = true;
        EXPECT_FALSE(call_running.load());
    });
    // Expected to time out: 200 ms in which a replacement that does not wait would show. EXPECT
    // goes on after a failure, so the release and the joins still happen.
    EXPECT_FALSE(orvane::testing::eventually(std::chrono::milliseconds(200), [&] { return replaced.load(); }));
    release.set_value();
    replacer.join();
    emitter.join();
    EXPECT_TRUE(replaced.load());
}


// An old sink that installed a new one and emitted into it, then replaces that one too: the
// replacing still waits for the new sink's calls on other threads, whatever this thread is inside.
TEST(Events, ReplacingFromInsideAnOlderSinkWaitsForTheReplacedSinksCalls)
{
    std::latch newer_installed(1), newer_entered(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> newer_running = false;
    std::atomic<bool> replaced = false;
    auto newer = [&](std::string_view, std::string) {
        newer_running = true;
        newer_entered.count_down();
        released.wait();
        newer_running = false;
    };
    set_event_sink([&](std::string_view, std::string) {
        // Replaces the sink whose call is running on this very thread, so waiting for that call
        // would hang.
        set_event_sink(newer);
        newer_installed.count_down();
        newer_entered.wait();
        // By now newer_caller is held inside the newer sink, so this must block until the release,
        // although this thread is itself inside a sink call.
        set_event_sink(nullptr);
        replaced = true;
        EXPECT_FALSE(newer_running.load()) << "replaced while a call of the newer sink still ran";
    });
    std::thread older_caller([] { emit_json_event("outer", json::object()); });
    std::thread newer_caller([&] {
        newer_installed.wait();
        emit_json_event("inner", json::object());
    });
    newer_entered.wait();
    EXPECT_FALSE(orvane::testing::eventually(std::chrono::milliseconds(200), [&] { return replaced.load(); }));
    release.set_value();
    older_caller.join();
    newer_caller.join();
    EXPECT_TRUE(replaced.load());
}

}  // namespace
