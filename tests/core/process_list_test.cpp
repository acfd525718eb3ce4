// The listing of /proc names every process once, by its id, and nothing else that lies there; a
// process's own files are read while it runs and are none once it is gone.
#include "core/process/process_list.h"

#include "core/process/child_process.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace orvane {
namespace {

TEST(ProcessList, HoldsThisProcessAndItsParentOnce)
{
    const auto ids = list_process_ids();
    ASSERT_TRUE(ids);
    EXPECT_EQ(std::ranges::count(*ids, ::getpid()), 1);
    EXPECT_EQ(std::ranges::count(*ids, ::getppid()), 1);
    EXPECT_TRUE(std::ranges::all_of(*ids, [](pid_t id) { return id > 0; }));
}

TEST(ProcessList, AProcessFileIsReadWhileItRunsAndIsNoneOnceItIsGone)
{
    SpawnOptions options;
    options.argv = {"sleep", "30"};
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options).value();
    const pid_t pid = child.pid();
    // Empty until the child has started its program.
    EXPECT_TRUE(testing::eventually(std::chrono::seconds(5), [&] {
        return read_process_file(pid, "cmdline") == std::string("sleep\0" "30\0", 9);
    }));
    child.kill_tree();
    EXPECT_EQ(read_process_file(pid, "cmdline"), std::nullopt);
}

}  // namespace
}  // namespace orvane
