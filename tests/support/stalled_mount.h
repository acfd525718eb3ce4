// A file whose read never returns, as on a stalled FUSE, sshfs or NFS mount: a FUSE file system
// (tests/helpers/stalled_mount, built beside the test programs) mounted at a folder of the test.
// Its file's look-up and open answer at once; a read waits until the mount ends with this object, and
// so does the look-up of any other name but answering_file's, whose reads answer.
#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace orvane::testing {

class StalledMount {
public:
    // Why no FUSE file system can be mounted here (no /dev/fuse), or empty when one can.
    static std::string unavailable_reason();

    // Mounts at `folder`, made if missing; throws std::runtime_error when the mount fails.
    explicit StalledMount(const std::filesystem::path& folder);
    ~StalledMount();
    StalledMount(const StalledMount&) = delete;
    StalledMount& operator=(const StalledMount&) = delete;

    std::filesystem::path file() const { return m_folder / "stalled"; }
    // 100,000 bytes, byte i being i % 251.
    std::filesystem::path answering_file() const { return m_folder / "answering"; }
    static std::string answering_content();

private:
    std::filesystem::path m_folder;
    pid_t m_server = -1;
};

}  // namespace orvane::testing
