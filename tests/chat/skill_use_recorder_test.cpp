#include "chat/prompt/skill_use_recorder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orvane::chat {
namespace {

// While the worker is busy with one record, repeats of a waiting slug collapse into one, and
// everything still queued is recorded before the recorder is gone.
TEST(SkillUseRecorder, OneWorkerCollapsesWaitingRepeatsAndDrainsAtTheEnd)
{
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::promise<void> busy;
    std::vector<std::string> recorded;  // written by the worker only, read after it is joined
    std::vector<std::thread::id> threads;
    {
        SkillUseRecorder recorder([&](const std::string& slug) {
            if (recorded.empty()) {
                busy.set_value();
                released.wait();
            }
            recorded.push_back(slug);
            threads.push_back(std::this_thread::get_id());
        });
        const std::vector<std::string> first = {"pdf"};
        recorder.note(first);
        busy.get_future().wait();
        const std::vector<std::string> again = {"pdf", "web"};
        for (int piece = 0; piece < 10; ++piece)
            recorder.note(again);
        release.set_value();
    }
    EXPECT_EQ(recorded, (std::vector<std::string>{"pdf", "pdf", "web"}));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], threads[2]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::chat
