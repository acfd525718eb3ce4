// A file system without hard links, as vfat, exFAT and many network and FUSE mounts are: a forked
// child in which the kernel answers link() and linkat() with EPERM (a seccomp filter), and, as
// asked, renameat2() with EINVAL and every exclusive create with EACCES. Where the kernel or a
// container refuses the filter the answer is none, and the test skips.
#pragma once
#include <functional>
#include <optional>

namespace orvane::testing {

struct LinkRefusal {
    bool rename_without_replace = false;  // renameat2() fails with EINVAL, as on a file system without the flag
    bool exclusive_create = false;        // open(O_CREAT | O_EXCL) fails with EACCES: no new file can be made so
};

// Runs `work` in the child under the refusals and answers its return value (0 to 124; 128 + the
// signal that ended it), or none when the filter could not be set up.
std::optional<int> run_without_hard_links(const LinkRefusal& refusal, const std::function<int()>& work);

}  // namespace orvane::testing
