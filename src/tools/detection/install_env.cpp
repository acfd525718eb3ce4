// The install environment report from the kernel and the dynamic loader.
#include "tools/detection/install_env.h"

#include "core/json.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "tools/detection/lossy_utf8.h"

namespace orvane::tools {

namespace fs = std::filesystem;

InstallEnvReport check_install_env()
{
    // Starts from the fallback values, and a probe that fails leaves its own field as it was, so
    // the report is complete whatever goes wrong.
    InstallEnvReport report;
    report.webview2 = platform::webview_runtime_available() ? "ok" : "missing";
    report.admin = platform::is_administrator();
    if (auto executable = platform::current_executable(); executable && executable->has_parent_path())
        report.install_path = lossy_utf8(executable->parent_path().string());
    std::error_code error;
    // The overload with an error code does not throw, and the disk is only asked about when a
    // temporary folder is known. The shift by 20 rounds down to whole MiB: 5,368,709,120 bytes
    // give 5120, and one byte less gives 5119.
    const fs::path temporary = fs::temp_directory_path(error);
    if (!error)
        if (auto bytes = platform::free_disk_bytes(temporary))
            report.disk_free_mb = *bytes >> 20;
    return report;
}

ordered_json to_json(const InstallEnvReport& report)
{
    return ordered_json{{"webview2", report.webview2},
                        {"admin", report.admin},
                        {"install_path", report.install_path},
                        {"disk_free_mb", report.disk_free_mb}};
}

}  // namespace orvane::tools
