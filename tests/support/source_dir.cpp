/*
 * Prefers a non-empty ORVANE_SOURCE_DIR to the path compiled in, so an empty one counts as unset.
 */
#include "support/source_dir.h"

#include <cstdlib>

namespace orvane::testing {

std::filesystem::path source_dir()
{
    if (const char* dir = std::getenv("ORVANE_SOURCE_DIR"); dir && *dir)
        return dir;
    return ORVANE_TEST_SOURCE_DIR;
}

}  // namespace orvane::testing
