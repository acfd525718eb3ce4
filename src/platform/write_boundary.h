// The kernel's write boundary for commands nobody approved one by one: a Landlock rule set under
// which a process reads and executes everywhere but writes, creates, removes, renames, truncates
// and links only in the folders it is given, and, where the kernel can (Landlock ABI 6 on),
// signals and reaches abstract UNIX sockets only within its own domain.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <memory>
#include <vector>

namespace orvane {
class Confinement;
}

namespace orvane::platform {

// The Landlock ABI version the kernel reports, 0 when it has none (not built in, or turned off at
// boot). The variable ORVANE_TEST_LANDLOCK_ABI lowers it to its value, so tests can take the path
// of an older kernel or (with 0) of one without Landlock. Any thread.
int landlock_abi();

// Whether a boundary also keeps signals and abstract sockets inside the command (ABI 6 and later).
bool boundary_scopes_signals();

struct BoundaryPlan {
    // Writable trees: the working folder, the command's own temporary folder. Links are followed
    // to the folders they name.
    std::vector<std::filesystem::path> writable;
    // Files and folders that stay read-only even where a writable tree holds them (a read-only
    // folder that holds a whole writable tree does not bound it).
    std::vector<std::filesystem::path> read_only;
};

// A rule set for `plan`, ready for SpawnOptions::confinement; none when landlock_abi() is 0. The
// device files a shell writes to (/dev/null, /dev/zero, /dev/full, /dev/tty, /dev/pts/*) are
// writable in every boundary. Fails with "无法建立命令的写入边界" when the kernel refuses the rule
// set. Any thread.
Result<std::shared_ptr<const Confinement>> build_write_boundary(const BoundaryPlan& plan);

}  // namespace orvane::platform
