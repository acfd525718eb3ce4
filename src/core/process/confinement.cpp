#include "core/process/confinement.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane {

Confinement::~Confinement()
{
    if (m_ruleset >= 0)
        ::close(m_ruleset);
}

int run_confined(int ruleset_fd, const std::function<int()>& start)
{
    int error = 0;
    try {
        // The thread is of no use after the start: a confined thread may not outlive its step,
        // since whatever it ran next would run inside the command's domain.
        std::thread launcher([&] {
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
                error = errno;
                return;
            }
            if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0U) != 0) {
                error = errno;
                return;
            }
            error = start();
        });
        launcher.join();
    } catch (const std::system_error& failure) {
        error = failure.code().value() ? failure.code().value() : EAGAIN;
    }
    return error;
}

}  // namespace orvane
