// The signed-update facility's check: fetch the update manifest, and tell whether it offers a
// version newer than the running one for this platform.
#pragma once
#include "core/result.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

struct AvailableUpdate {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;        // the package of this platform
    std::string signature;  // its minisign signature, checked before anything is installed
};

// Refuses an endpoint that is not https. Plain http is allowed only for an endpoint given through
// the environment override and pointing at 127.0.0.1 (the tests' loopback stand-in).
Result<> check_updater_endpoint(std::string_view endpoint, bool from_override);

// -1, 0 or 1 as `a` is older, the same or newer than `b` (semantic versions, a leading "v" allowed,
// build metadata ignored); nothing when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest {version, notes, pub_date, platforms: {ID: {url, signature}}}: nothing when its
// version is not newer than `current_version`, else the update of `platform`. A manifest that does
// not parse, or a newer version without this platform, is an error.
Result<std::optional<AvailableUpdate>> read_update_manifest(std::string_view text, std::string_view current_version,
                                                            std::string_view platform);

// GETs the manifest and reads it. Blocking: call it from a task, never from the UI thread.
Result<std::optional<AvailableUpdate>> check_for_update(const std::string& endpoint, bool from_override,
                                                        const std::string& current_version);

}  // namespace orvane::shell
