// The program's own writes to its standard error (the same for its output) when the reader does not
// read, then goes: each write waits at most its bound, a stalled stream makes the next ones wait not
// at all, the reader's end ends the writing there, and the description the program shares with its
// parent stays blocking.
#include "core/standard_streams.h"

#include "support/forked_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using orvane::StandardStream;

TEST(StandardStreams, AReaderThatStallsOrGoesHoldsNoWriter)
{
    int ends[2];
    const auto outcome = orvane::testing::run_forked(
        [&] { return ::pipe(ends) == 0 && ::dup2(ends[1], 2) == 2; },
        [&] {
            std::signal(SIGPIPE, SIG_IGN);  // as the program does from its start
            const std::string large(1 << 20, 'x');
            auto started = Clock::now();
            orvane::write_standard_stream(StandardStream::Error, large);
            if (Clock::now() - started > orvane::standard_stream_wait + std::chrono::milliseconds(400))
                return 10;
            started = Clock::now();
            orvane::write_standard_stream(StandardStream::Error, large);
            if (Clock::now() - started > std::chrono::milliseconds(50))
                return 11;
            if (::fcntl(2, F_GETFL) & O_NONBLOCK)
                return 12;
            ::close(ends[0]);
            orvane::write_standard_stream(StandardStream::Error, large);
            orvane::write_standard_stream(StandardStream::Error, "after\n");
            return 0;
        });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 0) << "10: the first write waited past its bound, 11: a write to the stalled stream waited, "
                              "12: the shared description became non-blocking, 141: SIGPIPE";
}

}  // namespace
