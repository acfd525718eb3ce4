// Work run in a forked child of the test, in surroundings the child sets up for itself (its own
// namespaces, a seccomp filter), so the test process keeps its own.
#pragma once
#include <functional>
#include <optional>

namespace orvane::testing {

// Forks; the child runs `set_up`, then `work`, and ends with work's return value (0 to 124).
// Answers that value, 128 + the signal that ended the child, or none when the fork failed or
// `set_up` answered false (the kernel or a container refused), so the test can skip.
std::optional<int> run_forked(const std::function<bool()>& set_up, const std::function<int()>& work);

}  // namespace orvane::testing
