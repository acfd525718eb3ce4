// What a plugin's signature covers besides its manifest: the program it starts and every file its
// arguments name, each with the SHA-256 the signed manifest gives it under the name as written.
// A plugin whose files differ from those is not what was signed.
#pragma once
#include "core/result.h"
#include "ext_plugins/plugin_manifest.h"
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::ext_plugins {

inline constexpr const char* plugin_files_differ_text = "插件文件与签名不符";

struct PluginFile {
    std::string named;           // the entry or the argument as the manifest writes it
    std::filesystem::path path;  // the file it names
};

// The program (`entry` with a "/": from the plugin folder when relative; node, npx and npm the
// user's own that the start runs; else the first match on PATH) and each argument that names an existing file (from the plugin folder when relative), in
// that order. A program that cannot be found is listed under its name with an empty path.
std::vector<PluginFile> plugin_files(const PluginManifest& manifest, const std::filesystem::path& folder);

// The lower-case hexadecimal SHA-256 of the file at `path`, read in pieces; fails with
// "读取文件失败: {}".
Result<std::string> file_sha256(const std::filesystem::path& path);

// Succeeds when every file of `plugin_files` has the digest `manifest.sha256` gives its name (in
// any case of hexadecimal digits); fails with plugin_files_differ_text, the file in the detail,
// when one is missing from the list, cannot be read or differs. A program that is not there is not
// checked: it starts nothing. Any thread; reads the files whole.
Result<> check_plugin_files(const PluginManifest& manifest, const std::filesystem::path& folder);

}  // namespace orvane::ext_plugins
