// A file system that fills up: a forked child gets its own user and mount namespaces and a tmpfs of
// a few kilobytes at a folder, so a test can watch a write meet a full disk without touching the
// machine's. Where the kernel or a container refuses the namespaces the answer is none, and the
// test skips.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace orvane::testing {

// Runs `work` in the child with the tmpfs mounted at `folder` (an existing, empty folder) and
// answers its return value (0 to 124; 128 + the signal that ended it), or none when the file
// system could not be set up.
std::optional<int> run_on_small_filesystem(const std::filesystem::path& folder, std::size_t bytes,
                                           const std::function<int()>& work);

}  // namespace orvane::testing
