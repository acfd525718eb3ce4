// Downloads the program's Linux package, checks it (announced length, size on disk, the published
// SHA-256 when there is one, the package's magic bytes and, always, its minisign signature against
// the update key, whose trusted comment must name the version the check offered) and hands it to the user: installing a system package needs the administrator,
// so the verified file is left in the user's downloads folder for a manual installation and that
// folder is opened. Progress goes out as "tarnwell_download_progress" events.
#pragma once
#include "core/program_version.h"
#include "core/result.h"
#include "online/online_endpoints.h"
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}

namespace orvane::online {

inline constexpr const char* download_progress_event = "tarnwell_download_progress";
inline constexpr std::uint64_t max_package_bytes = 512ull << 20;

struct InstallerDownload {
    std::string url;         // the package; url + ".sha256" and url + ".minisig" beside it
    SiteAddress site;        // decides whether plain http to loopback is allowed (tests)
    std::string public_key;  // minisign key text (".pub" file or key line)
    // The version the update check offered with `url`: the signature's trusted comment must name
    // it, and it must be newer than `running_version`.
    std::string offered_version;
    std::string running_version = std::string(program_version);
    const CancelToken* cancel = nullptr;
};

// Whole percent of `downloaded` out of `total` (> 0), truncated; above 100 when more arrived.
std::int64_t progress_percent(std::uint64_t downloaded, std::uint64_t total);

// Refuses, before anything is fetched, an offered version that is unknown or not newer than the
// running one. Runs the download and the checks. Answers "下载完成。请手动安装: {path}" once the package passed them
// all; only then does it bear that name in the downloads folder. A failure is answered with its
// text after a failure event and leaves no file behind. Blocking (up to 300 s per request): call
// it from a task.
Result<std::string> download_and_install(const InstallerDownload& download);

}  // namespace orvane::online
