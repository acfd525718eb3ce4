// Facts about the machine and the user the program runs as.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <filesystem>

namespace orvane::platform {

// Whether the program runs with administrator rights (effective user root).
bool is_administrator();

// Bytes available to this user on the file system that holds `path`.
Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Whether the web view library (libwebkit2gtk-4.1.so.0) can be loaded.
bool webview_runtime_available();

}  // namespace orvane::platform
