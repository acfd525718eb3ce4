// The install environment report from the kernel and the dynamic loader.
#include "tools/install_env.h"

#include "core/json.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "tools/lossy_utf8.h"

#include <dlfcn.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// FIXME: platform::webview_runtime_available unloads the library with dlclose, which crashes the
// process now and then (the web view library's own threads run on in unmapped code). Until it
// loads with RTLD_NODELETE itself, the check is made here that way and platform's is not called.
bool webview_library_loads()
{
    void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!library)
        return false;
    ::dlclose(library);
    return true;
}

}  // namespace

InstallEnvReport check_install_env()
{
    InstallEnvReport report;
    report.webview2 = webview_library_loads() ? "ok" : "missing";
    report.admin = platform::is_administrator();
    if (auto executable = platform::current_executable(); executable && executable->has_parent_path())
        report.install_path = lossy_utf8(executable->parent_path().string());
    std::error_code error;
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
