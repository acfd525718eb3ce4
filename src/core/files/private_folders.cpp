/*
 * Collects the missing folders from the innermost outwards, then makes them in reverse, so that
 * each parent exists before its child.
 */
#include "core/files/private_folders.h"

#include "core/text/system_error_text.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace orvane {

namespace fs = std::filesystem;

Result<> create_private_folders(const fs::path& folder)
{
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path step = folder; !step.empty() && !fs::exists(step, error) && !error; step = step.parent_path()) {
        missing.push_back(step);
        // The root is its own parent; without this the walk would not end.
        if (step == step.parent_path())
            break;
    }
    // EEXIST is accepted because another process may have made the folder since the walk.
    for (auto step = missing.rbegin(); step != missing.rend(); ++step)
        if (::mkdir(step->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(system_error_text(errno), step->string());
    if (!fs::is_directory(folder, error))
        return fail(system_error_text(error ? error.value() : ENOTDIR), folder.string());
    return {};
}

}  // namespace orvane
