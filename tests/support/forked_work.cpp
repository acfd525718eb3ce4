/*
 * Forks, runs the two callbacks in the child and folds the child's exit status into one optional
 * number.
 */
#include "support/forked_work.h"

#include <sys/wait.h>
#include <unistd.h>

namespace orvane::testing {

namespace {

constexpr int not_set_up = 125;

}  // namespace

std::optional<int> run_forked(const std::function<bool()>& set_up, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    // The child leaves through _exit, which skips the exit handlers and stream buffers inherited
    // from the test process.
    if (child == 0) {
        if (!set_up())
            ::_exit(not_set_up);
        ::_exit(work());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        ;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    if (WEXITSTATUS(status) == not_set_up)
        return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace orvane::testing
