// The plugins folder, the manifest "plugin.json" of each plugin in it, and the minisign signature
// "plugin.json.minisig" beside it, checked against the updater public key.
#pragma once
#include "core/json.h"
#include "core/result.h"
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvane::ext_plugins {

// One tool a manifest declares. Kept with the manifest; the tools offered to the model come from
// the plugin's own "list_tools" answer.
struct ToolDecl {
    std::string name;
    std::string description;
    json parameters;  // null when absent
};

struct PluginManifest {
    std::string id;       // the registry key and the middle of the plugin's tool names
    std::string name;
    std::string version;  // may be empty
    std::vector<std::string> capabilities;
    std::string entry;    // the program, a name looked up on PATH or a path from the plugin folder
    std::vector<std::string> args;
    std::vector<ToolDecl> tools;
    // "sha256": the digest of the program and of each file an argument names, by the entry or the
    // argument as written (see plugin_files.h); only in the object form. Signed with the manifest.
    std::map<std::string, std::string> sha256;
};

// ~/.orvane/plugins (".orvane/plugins" relative to the current folder without a home folder).
// Never created here; touches no disk.
std::filesystem::path external_plugins_dir();

// Reads and checks one "plugin.json": a JSON object with the members id, name, version (strings),
// capabilities (strings), entry (string), args (strings), tools (tool declarations), the last
// three optional, "sha256" (an object of strings) optional and others ignored, or an array of the
// seven values before it. Fails with
// "读取插件清单失败 {}: {}", "插件清单 JSON 解析失败 {}: {}" (missing, repeated or mistyped members
// included) or "插件清单字段不完整（需 id/name/entry）: {}". Any thread.
Result<PluginManifest> read_plugin_manifest(const std::filesystem::path& manifest_path);

// The valid manifests of the plugin folders in `folder`, with the path of each "plugin.json", in
// listing order. Folders without a manifest are skipped silently, invalid manifests with a warning.
// A folder that cannot be listed gives none. Any thread.
std::vector<std::pair<PluginManifest, std::filesystem::path>> scan_plugin_folders(const std::filesystem::path& folder);

// The text of the updater public key file "orvane-updater.key.pub", trimmed: the file named by
// ORVANE_PLUGIN_KEY_FILE when set, else the first readable of the build's key folder, the key
// folder and the folder of the running program, and the key folder of its parent. When none is
// found (or the first readable one holds only blanks), the updater key of the compiled-in
// configuration (ORVANE_UPDATER_PUBKEY when set). Empty only when that is empty too. Any thread.
std::string find_updater_public_key();

enum class SignatureCheck {
    Verified,     // the signature verifies with the key
    Unsigned,     // no "plugin.json.minisig": accepted unchecked
    NoKey,        // a signature but no key at all (a build without an updater key): accepted unchecked
};

// Checks "plugin.json.minisig" beside `manifest_path` against `key_text` in-process. Fails with
// "插件 {} minisign 校验失败" (the manifest path) when the signature or the key cannot be read or
// the signature does not verify. The two unchecked outcomes log their warnings. Any thread.
Result<SignatureCheck> verify_plugin_signature(const std::filesystem::path& manifest_path, const std::string& key_text);

}  // namespace orvane::ext_plugins
