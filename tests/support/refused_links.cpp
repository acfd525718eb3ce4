/*
 * Installs a seccomp filter in a forked child and then runs the test's work there. run_forked
 * takes two steps, the set-up that installs the filter and the work itself. The filter compares
 * the number of each system call and answers the refused ones with an error, without the kernel
 * carrying them out. It is built for x86-64 alone; elsewhere the answer is none.
 */
#include "support/refused_links.h"

#include "support/forked_work.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <vector>

namespace orvane::testing {

namespace {

// The kernel's macro expands to a bare braced list; returned from a function it is a typed value
// that can be stored in the vector.
sock_filter statement(unsigned short code, unsigned int value)
{
    return BPF_STMT(code, value);
}

// The two distances count the instructions to skip: 0 goes on to the next one, 1 passes over it.
sock_filter jump(unsigned short code, unsigned int value, unsigned char when_true, unsigned char when_false)
{
    return BPF_JUMP(code, value, when_true, when_false);
}

// The filter: every other call, and every call of another architecture, is allowed.
std::vector<sock_filter> refusal_filter(const LinkRefusal& refusal)
{
    const auto answer = [](int error) { return statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)); };
    // The architecture comes first because call numbers differ between architectures. A match
    // skips the ALLOW, and the call number then loaded stays in the accumulator for the
    // comparisons that follow.
    std::vector<sock_filter> program = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 0, 1),
        answer(EPERM),
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
        answer(EPERM),
    };
    if (refusal.rename_without_replace) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1));
        program.push_back(answer(EINVAL));
    }
    if (refusal.exclusive_create) {
        // openat(dirfd, path, flags, mode): the low word of the flags.
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
        // This load replaces the call number in the accumulator, so a comparison of call numbers
        // has to stand before it. Another call skips three instructions to the final ALLOW, and an
        // openat without O_EXCL skips the one refusal.
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
        program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1));
        program.push_back(answer(EACCES));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
}

}  // namespace

std::optional<int> run_without_hard_links(const LinkRefusal& refusal, const std::function<int()>& work)
{
#if !defined(__x86_64__)
    (void)refusal;
    (void)work;
    return std::nullopt;
#else
    return run_forked(
        [&] {
            // The sock_fprog only points into this vector, which therefore has to live until prctl
            // has copied the filter.
            auto program = refusal_filter(refusal);
            sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
            // An unprivileged process may install a filter only after no_new_privs is set, hence
            // the order. Neither can be undone, which is why a child takes them on.
            return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
        },
        work);
#endif
}

}  // namespace orvane::testing
