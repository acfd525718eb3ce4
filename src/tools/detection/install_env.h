// A short report on the machine the program runs on, for the first-run wizard: the web view
// library, administrator rights, the program's folder and the free space where downloads land.
#pragma once
#include "core/json_fwd.h"
#include <cstdint>
#include <string>

namespace orvane::tools {

struct InstallEnvReport {
    std::string webview2;          // "ok" when libwebkit2gtk-4.1.so.0 loads, else "missing"
    bool admin = false;            // effective user root
    std::string install_path;      // the folder of the running program; empty when unknown
    std::uint64_t disk_free_mb = 0;  // MiB free for this user on the temporary folder's file system; 0 when unknown
};

// Runs the four probes; each failure gives its fallback value and the others still run. Never
// fails; starts no process.
InstallEnvReport check_install_env();

// {webview2, admin, install_path, disk_free_mb}, in that order.
ordered_json to_json(const InstallEnvReport& report);

}  // namespace orvane::tools
