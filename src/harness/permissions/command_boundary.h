// The write boundary of a command the agent starts without the user's yes for it: the kernel lets
// it write only in the working folder and a temporary folder of its own, never in the program's
// data, the managed tools' settings or the user's keys (even where the working folder holds
// them), and lets it signal only its own processes. Without Landlock there is no boundary and the
// classifier alone decides, as the permission settings say.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class Confinement;
struct SpawnOptions;
}

namespace orvane::harness {

// The settings' note on a kernel without Landlock.
inline constexpr const char* no_landlock_note = "系统内核不支持 Landlock：自动模式只靠命令分类";

// Whether unasked commands run inside a boundary (the kernel has Landlock). Any thread.
bool command_boundary_available();
// Whether that boundary also keeps a command's signals to its own processes.
bool command_boundary_scopes_signals();

// What stays read-only inside every boundary: the program's data folder and managed tools'
// folder, the managed tools' configuration folders and files, ~/.ssh and ~/.gnupg.
std::vector<std::filesystem::path> boundary_read_only_paths();

class CommandBoundary {
public:
    // A boundary for one command that writes in `working_folder` (unless that lies in a read-only
    // folder: then nowhere there), in `own_folder` when given (a skill script's own folder, which
    // lies in the data folder), and in a new private temporary folder, its TMPDIR; none when the
    // kernel has no Landlock. Fails with "无法建立命令的写入边界" (the rule set or the folder could
    // not be made): the command must not run then.
    static Result<std::unique_ptr<CommandBoundary>> open(const std::filesystem::path& working_folder,
                                                         const std::filesystem::path& own_folder = {});
    ~CommandBoundary();  // removes the temporary folder
    CommandBoundary(const CommandBoundary&) = delete;
    CommandBoundary& operator=(const CommandBoundary&) = delete;

    // Starts the child of `spawn` inside the boundary, with TMPDIR its temporary folder and the
    // package managers' caches (XDG_CACHE_HOME, npm, pnpm, yarn, pip, go) below it.
    void confine(SpawnOptions& spawn) const;

    // The paths that the command's output reports it could not write (a "Permission denied"
    // or like line naming them) and that lie outside what the boundary lets it write, in order,
    // each once, at most five.
    std::vector<std::string> refused_writes(std::string_view output) const;

    const std::filesystem::path& temporary_folder() const { return m_temporary; }

private:
    CommandBoundary() = default;
    bool writable(const std::filesystem::path& path) const;

    std::filesystem::path m_working_folder;  // where relative names in the output start
    std::vector<std::filesystem::path> m_writable;
    std::filesystem::path m_temporary;
    std::vector<std::filesystem::path> m_read_only;
    std::shared_ptr<const Confinement> m_confinement;
};

// "工作区外的写入被系统拒绝: {path}", one line per path.
std::string refused_writes_text(const std::vector<std::string>& paths);

}  // namespace orvane::harness
