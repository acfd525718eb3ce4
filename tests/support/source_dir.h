// The source tree the tests were built from, for fixtures and helper scripts.
#pragma once
#include <filesystem>

namespace orvane::testing {

// ORVANE_SOURCE_DIR when set, else the tree this test program was compiled from.
std::filesystem::path source_dir();

}  // namespace orvane::testing
