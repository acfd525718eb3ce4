/*
 * Finds plugin folders, turns each "plugin.json" into a PluginManifest and checks the minisign
 * signature beside it. Reading runs from scan_plugin_folders through read_plugin_manifest, which
 * bounds the size, requires UTF-8, parses with parse_strict and maps the value with read_record.
 * Errors in single members are thrown as Invalid inside that path and leave it as a failed Result.
 * Signature checking is a separate step: the caller fetches the key text with
 * find_updater_public_key and passes it to verify_plugin_signature, so one key lookup can serve
 * many plugins.
 */
#include "ext_plugins/plugin_manifest.h"

#include "core/files/minisign.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "platform/paths.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#ifndef ORVANE_BUILD_KEY_DIR
#define ORVANE_BUILD_KEY_DIR ""
#endif
#ifndef ORVANE_UPDATER_PUBKEY
#define ORVANE_UPDATER_PUBKEY ""
#endif

namespace orvane::ext_plugins {

namespace {

constexpr std::size_t max_manifest_bytes = 1 << 20;
// 64 KiB, or 65536 bytes; find_updater_public_key applies the same limit to key files.
constexpr std::size_t max_signature_bytes = 64 << 10;
constexpr const char* key_file_name = "orvane-updater.key.pub";
constexpr const char* key_folder_name = ".keys";

// The whole file when it is no larger than `limit`; none when it cannot be read (a pipe or device
// in its place among them, refused unopened).
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit, std::string* error = nullptr)
{
    // `error` is written only on failure, so a caller's string stays as it was after a successful
    // read.
    auto bytes = read_regular_file(path, limit);
    if (!bytes) {
        if (error)
            *error = file_error_text(bytes.error());
        return std::nullopt;
    }
    return std::move(*bytes);
}

// The updater key of the program's compiled-in configuration, read as the configuration reads it:
// ORVANE_UPDATER_PUBKEY when set, else the build setting, each the Base64 of a ".pub" file. A value
// that is not Base64 is handed on as it is, and the signature check then refuses it.
std::string compiled_updater_key()
{
    const char* variable = std::getenv("ORVANE_UPDATER_PUBKEY");
    // A variable that is set but empty counts as unset and gives way to the build setting.
    const std::string_view encoded = variable && *variable ? std::string_view(variable) : std::string_view(ORVANE_UPDATER_PUBKEY);
    if (auto decoded = decode_base64(encoded))
        return std::string(trim_ascii_blanks(*decoded));
    return std::string(encoded);
}

// Why a manifest value does not read as the record, in the words of a strict JSON reader.
struct Invalid {
    std::string message;
};

// Throws Invalid on a mismatch, as the other readers here do. Invalid does not derive from
// std::exception, so a new caller has to catch it by its own type, as read_plugin_manifest does.
std::string read_string(const json& value, const char* field)
{
    if (!value.is_string())
        throw Invalid{fmt::format("invalid type: {}, expected a string for field `{}`", value.type_name(), field)};
    return value.get<std::string>();
}

std::vector<std::string> read_strings(const json& value, const char* field)
{
    if (!value.is_array())
        throw Invalid{fmt::format("invalid type: {}, expected a sequence for field `{}`", value.type_name(), field)};
    std::vector<std::string> strings;
    // A bad item is reported under the name of the list: ["a", 3] for args fails with "invalid
    // type: number, expected a string for field `args`".
    for (const auto& item : value)
        strings.push_back(read_string(item, field));
    return strings;
}

// Takes a tool in two forms: an object with named members, or an array in the order name,
// description, parameters. Only the name is required, so ["search"] is a whole tool with an empty
// description and null parameters. Parameters are taken over whatever their type.
ToolDecl read_tool(const json& value)
{
    ToolDecl tool;
    if (value.is_array()) {
        if (value.empty() || value.size() > 3)
            throw Invalid{fmt::format("invalid length {}, expected 1 to 3 elements in a tool", value.size())};
        tool.name = read_string(value[0], "name");
        if (value.size() > 1)
            tool.description = read_string(value[1], "description");
        if (value.size() > 2)
            tool.parameters = value[2];
        return tool;
    }
    if (!value.is_object())
        throw Invalid{fmt::format("invalid type: {}, expected a tool", value.type_name())};
    // Checked before the lookup because operator[] on a const json object is undefined for a
    // missing key.
    if (!value.contains("name"))
        throw Invalid{"missing field `name`"};
    tool.name = read_string(value["name"], "name");
    if (value.contains("description"))
        tool.description = read_string(value["description"], "description");
    if (value.contains("parameters"))
        tool.parameters = value["parameters"];
    return tool;
}

// Brings the array and the object form to one table of pointers, indexed like `fields`, so the
// type checks after it are written once. An index in `fields` is also the position in the array
// form; reordering the names would change how arrays are read.
PluginManifest read_record(const json& value)
{
    static constexpr const char* fields[] = {"id", "name", "version", "capabilities", "entry", "args", "tools"};
    PluginManifest manifest;
    // A null pointer means the member is absent. A member given as JSON null has a pointer and
    // then fails its type check, so "args": null is refused while leaving args out is accepted.
    // The pointers lead into `value`, which has to outlive them.
    std::array<const json*, 7> members{};
    if (value.is_array()) {
        if (value.size() != 7)
            throw Invalid{fmt::format("invalid length {}, expected 7 elements", value.size())};
        for (std::size_t i = 0; i < 7; ++i)
            members[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 7; ++i)
            if (auto found = value.find(fields[i]); found != value.end())
                members[i] = &*found;
    } else {
        throw Invalid{fmt::format("invalid type: {}, expected a plugin manifest", value.type_name())};
    }
    // The required members id, name, version and entry; indices 3, 5 and 6 (capabilities, args,
    // tools) may be missing.
    for (std::size_t i : {0, 1, 2, 4})
        if (!members[i])
            throw Invalid{fmt::format("missing field `{}`", fields[i])};
    manifest.id = read_string(*members[0], "id");
    manifest.name = read_string(*members[1], "name");
    manifest.version = read_string(*members[2], "version");
    if (members[3])
        manifest.capabilities = read_strings(*members[3], "capabilities");
    manifest.entry = read_string(*members[4], "entry");
    if (members[5])
        manifest.args = read_strings(*members[5], "args");
    // The digests have no place in the seven-element array, so an array manifest leaves the map
    // empty. check_plugin_files then refuses such a plugin if its program exists.
    if (value.is_object())
        if (auto digests = value.find("sha256"); digests != value.end()) {
            if (!digests->is_object())
                throw Invalid{fmt::format("invalid type: {}, expected a map for field `sha256`", digests->type_name())};
            for (const auto& [named, digest] : digests->items())
                manifest.sha256[named] = read_string(digest, "sha256");
        }
    if (members[6]) {
        if (!members[6]->is_array())
            throw Invalid{fmt::format("invalid type: {}, expected a sequence for field `tools`", members[6]->type_name())};
        for (const auto& tool : *members[6])
            manifest.tools.push_back(read_tool(tool));
    }
    return manifest;
}

// Parses `text` strictly: a byte-order mark is refused, and so is a member given twice in the
// manifest object or in a tool declaration (depths 1 and 3), which a lenient reader would let win.
std::optional<json> parse_strict(const std::string& text, std::string& error)
{
    if (text.starts_with("\xEF\xBB\xBF")) {
        error = "expected value at line 1 column 1";
        return std::nullopt;
    }
    // One set of seen names per depth, 0 to 7; the callback ignores deeper levels. A top-level
    // member name arrives at depth 1 and a tool's member name at depth 3.
    std::vector<std::set<std::string>> keys(8);
    std::string duplicate;
    json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        if (level >= keys.size())
            return true;
        // Each object starts with an empty set for its own names, so two tools that both have
        // "name" do not clash, while "name" twice in one tool does.
        if (event == json::parse_event_t::object_start && level + 1 < keys.size())
            keys[level + 1].clear();
        if (event == json::parse_event_t::key && (level == 1 || level == 3) && duplicate.empty() &&
            !keys[level].insert(parsed.get<std::string>()).second)
            duplicate = parsed.get<std::string>();
        // Keeps every value and reads on after a duplicate, so a syntax error later in the text is
        // reported in preference to the duplicate.
        return true;
    };
    // With exceptions turned off, a syntax error comes back as a discarded value.
    json value = json::parse(text, watch, false);
    if (value.is_discarded()) {
        // The reader's own message says where: parse once more for it.
        try {
            [[maybe_unused]] const auto reparsed = json::parse(text);
        } catch (const json::parse_error& failure) {
            error = failure.what();
        }
        if (error.empty())
            error = "invalid JSON";
        return std::nullopt;
    }
    if (!duplicate.empty()) {
        error = fmt::format("duplicate field `{}`", duplicate);
        return std::nullopt;
    }
    // The tools' parameters are copied, and a copy recurses once per level.
    if (nested_deeper_than(value, max_json_depth)) {
        error = std::string(json_too_deep_text);
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::filesystem::path external_plugins_dir()
{
    const auto home = platform::home_dir();
    return (home.empty() ? std::filesystem::path() : home) / ".orvane" / "plugins";
}

Result<PluginManifest> read_plugin_manifest(const std::filesystem::path& manifest_path)
{
    // For messages only; the file is opened by the original path.
    const auto shown = lossy_utf8(manifest_path.string());
    std::string error;
    auto text = read_bounded(manifest_path, max_manifest_bytes, &error);
    if (!text)
        return fail(fmt::format("读取插件清单失败 {}: {}", shown, error));
    if (!is_utf8(*text))
        return fail(fmt::format("读取插件清单失败 {}: stream did not contain valid UTF-8", shown));
    // `error` is still empty here, because the read succeeded. parse_strict relies on that when it
    // tests whether the second parse left a message.
    auto value = parse_strict(*text, error);
    if (!value)
        return fail(fmt::format("插件清单 JSON 解析失败 {}: {}", shown, error));
    PluginManifest manifest;
    try {
        manifest = read_record(*value);
    } catch (const Invalid& invalid) {
        return fail(fmt::format("插件清单 JSON 解析失败 {}: {}", shown, invalid.message));
    }
    // read_record accepts empty strings, so emptiness is judged here. An empty version passes.
    if (manifest.id.empty() || manifest.name.empty() || manifest.entry.empty())
        return fail(fmt::format("插件清单字段不完整（需 id/name/entry）: {}", shown));
    return manifest;
}

std::vector<std::pair<PluginManifest, std::filesystem::path>> scan_plugin_folders(const std::filesystem::path& folder)
{
    std::vector<std::pair<PluginManifest, std::filesystem::path>> found;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (error)
        return found;
    // An error while stepping ends the scan but keeps the plugins found so far.
    for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        if (error)
            break;
        // Kept apart from `error`, so an entry that cannot be examined is skipped without ending
        // the scan.
        std::error_code item_error;
        if (!listing->is_directory(item_error))
            continue;
        const auto manifest_path = listing->path() / "plugin.json";
        if (!std::filesystem::exists(manifest_path, item_error))
            continue;
        auto manifest = read_plugin_manifest(manifest_path);
        if (!manifest) {
            spdlog::warn("[plugin] 跳过插件 {}: {}", lossy_utf8(listing->path().string()), manifest.error().text);
            continue;
        }
        found.emplace_back(std::move(*manifest), manifest_path);
    }
    return found;
}

// Builds the list of places first, then takes the first file that reads as UTF-8 within the limit.
// For a program at "/opt/app/bin/orvane" the last three places are "/opt/app/bin/.keys",
// "/opt/app/bin" and "/opt/app/.keys". An override file that cannot be read does not stop the
// search; the next place is tried.
std::string find_updater_public_key()
{
    std::vector<std::filesystem::path> candidates;
    if (const char* override_file = std::getenv("ORVANE_PLUGIN_KEY_FILE"); override_file && *override_file)
        candidates.emplace_back(override_file);
    if (std::string_view(ORVANE_BUILD_KEY_DIR).size() > 0)
        candidates.push_back(std::filesystem::path(ORVANE_BUILD_KEY_DIR) / key_file_name);
    if (auto executable = platform::current_executable(); executable && executable->has_parent_path()) {
        const auto folder = executable->parent_path();
        candidates.push_back(folder / key_folder_name / key_file_name);
        candidates.push_back(folder / key_file_name);
        // The parent of "/" is "/" itself, so a program in the root folder adds no further place.
        if (folder.has_parent_path() && folder.parent_path() != folder)
            candidates.push_back(folder.parent_path() / key_folder_name / key_file_name);
    }
    // A key file that holds nothing names no key: signed plugins are then checked with the
    // compiled-in key, never accepted unchecked.
    for (const auto& candidate : candidates)
        if (auto text = read_bounded(candidate, max_signature_bytes); text && is_utf8(*text)) {
            if (auto key = trim_ascii_blanks(*text); !key.empty())
                return std::string(key);
            break;
        }
    return compiled_updater_key();
}

// A missing signature file is settled before the key is looked at, so an unsigned plugin gives
// Unsigned even when there is no key. Unsigned and NoKey are successful results too: a caller that
// needs a verified signature must compare the value, not just test for success.
Result<SignatureCheck> verify_plugin_signature(const std::filesystem::path& manifest_path, const std::string& key_text)
{
    const auto shown = lossy_utf8(manifest_path.string());
    auto signature_path = manifest_path;
    // Appends to the whole name, giving "plugin.json.minisig"; replace_extension would give
    // "plugin.minisig".
    signature_path += ".minisig";
    std::error_code error;
    if (!std::filesystem::exists(signature_path, error)) {
        spdlog::warn("[plugin] {} 未提供 .minisig 签名，跳过校验（开发/未签名模式）", shown);
        return SignatureCheck::Unsigned;
    }
    if (key_text.empty()) {
        spdlog::warn("[plugin] 未找到 updater 公钥，跳过签名校验（开发模式）");
        return SignatureCheck::NoKey;
    }
    const auto refused = [&](std::string detail) { return fail(fmt::format("插件 {} minisign 校验失败", shown), std::move(detail)); };
    auto key = parse_minisign_public_key(key_text);
    if (!key)
        return refused(key.error().text);
    // The signature covers the file's exact bytes, so the raw text is checked and not the parsed
    // record. A change of whitespace alone makes the check fail.
    auto manifest = read_bounded(manifest_path, max_manifest_bytes);
    auto signature = read_bounded(signature_path, max_signature_bytes);
    if (!manifest || !signature)
        return refused("unreadable");
    if (auto verified = verify_minisign(*key, *manifest, *signature); !verified)
        return refused(verified.error().text + " " + verified.error().detail);
    return SignatureCheck::Verified;
}

}  // namespace orvane::ext_plugins
