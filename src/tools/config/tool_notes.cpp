/*
 * Collects notes for the user about settings that override, block or redirect what a switch has
 * written. Each public function reads the config files afresh through object_of or text_of and
 * looks for particular keys with member or the TOML lookups. A file that cannot be read or parsed
 * yields no note, so a note rests on something actually found, or on a file known to be missing.
 * The functions share no state and can be called in any order.
 */
#include "tools/config/tool_notes.h"

#include "core/files/atomic_write.h"
#include "platform/paths.h"
#include "tools/config/config_env.h"
#include "tools/config/config_toml.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/tool_files.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <initializer_list>
#include <vector>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// The JSON object a file holds, {} for a missing one; none when it cannot be read or is not one.
std::optional<json> object_of(const fs::path& file)
{
    // Two levels of optional: the outer is empty when reading failed, the inner when there is no
    // file.
    const auto text = read_config_file(file);
    if (!text)
        return std::nullopt;
    if (!*text)
        return json::object();
    auto content = read_json_file_content(**text);
    if (content.fault != JsonFileFault::None)
        return std::nullopt;
    return std::move(content.object);
}

// Follows the keys one object at a time; a missing key or a non-object on the way gives null. A
// key that holds JSON null is still found. The result points into `object`, which must outlive it.
const json* member(const json& object, std::initializer_list<std::string_view> path)
{
    const json* place = &object;
    for (const auto step : path) {
        if (!place->is_object())
            return nullptr;
        const auto found = place->find(std::string(step));
        if (found == place->end())
            return nullptr;
        place = &*found;
    }
    return place;
}

// A file's text, none when it is missing or cannot be read.
std::optional<std::string> text_of(const fs::path& file)
{
    auto text = read_config_file(file);
    if (!text || !*text)
        return std::nullopt;
    return std::move(**text);
}

// Needed beside object_of, which answers {} for a missing file as well; a folder of that name does
// not count.
bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The names of `names` that `object`'s member "env" sets, and "apiKeyHelper" when it is there.
std::vector<std::string> claude_settings_set(const json& object)
{
    // Presence decides, not the value: {"env":{"ANTHROPIC_MODEL":""}} still lists
    // env.ANTHROPIC_MODEL.
    std::vector<std::string> set;
    for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL"})
        if (member(object, {"env", name}))
            set.push_back(fmt::format("env.{}", name));
    if (object.contains("apiKeyHelper"))
        set.push_back("apiKeyHelper");
    return set;
}

std::string work_folder_note(const fs::path& file, const std::vector<std::string>& set, std::string_view tool_name)
{
    return fmt::format("工作文件夹中的 {} 设有 {}：在该文件夹中运行时 {} 以它为准，而不是切换写入的设置", shown_path(file),
                       fmt::join(set, "、"), tool_name);
}

}  // namespace

// Gives the note when folder trust is not switched off and no folder is trusted. A missing
// trustedFolders.json reads as {} and so leads to the note, while an unreadable one leads to none.
std::optional<std::string> gemini_trust_note()
{
    const auto settings = object_of(gemini_settings_file());
    if (!settings)
        return std::nullopt;
    // Only a literal false silences the note; an absent "enabled" counts as trust being on.
    if (const json* trust = member(*settings, {"security", "folderTrust", "enabled"}); trust && *trust == false)
        return std::nullopt;
    const auto rules = object_of(platform::home_dir() / ".gemini" / "trustedFolders.json");
    if (!rules)
        return std::nullopt;
    // One trusted entry is enough, whichever folder it names; entries with another level are
    // passed over.
    for (const auto& [folder, level] : rules->items())
        if (level == "TRUST_FOLDER" || level == "TRUST_PARENT")
            return std::nullopt;
    return std::string("Gemini CLI 只在它信任的文件夹中读取 ~/.gemini/.env 里的 Key 与地址、启动 MCP 服务器，目前没有信任的文件夹："
                       "请在 Gemini CLI 中信任工作文件夹后使用");
}

// Looks at two places in turn: the `profile` key in config.toml, then the separate profile files
// in codex_home().
ConfigNotes codex_profile_notes()
{
    ConfigNotes notes;
    if (const auto text = text_of(codex_toml_file())) {
        if (const auto profile = toml_string_value(*text, {}, "profile")) {
            std::string note = fmt::format("{} 中的 profile = \"{}\" 是旧写法，当前版本的 Codex 会因此拒绝启动："
                                           "请改用 codex --profile {} 与 {}",
                                           shown_path(codex_toml_file()), *profile, *profile,
                                           shown_path(codex_home() / (*profile + ".config.toml")));
            // The profile name is a path step of its own, not spliced into dotted text, so a name
            // with a dot in it remains one key.
            const std::vector<std::string> table{"profiles", *profile};
            const auto provider = toml_string_value(*text, table, "model_provider");
            if (provider && *provider != switch_provider_id)
                note += fmt::format("；旧版 Codex 则使用该 profile 自己的 model_provider「{}」，切换在其中不生效", *provider);
            notes.push_back(std::move(note));
        }
    }
    // A profile file is read over config.toml when Codex runs with --profile.
    std::error_code error;
    std::vector<fs::path> profiles;
    // A missing folder sets `error` and the loop does not run. If a later step fails, the loop
    // ends and the profiles gathered so far are still reported.
    for (fs::directory_iterator entry(codex_home(), error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // "config.toml" has no dot in front and so fails the ending test; a bare ".config.toml" is
        // left out because it would give an empty profile name.
        if (name.ends_with(".config.toml") && name != ".config.toml")
            profiles.push_back(entry->path());
    }
    // Directory order is unspecified; sorting keeps the notes in the same order from one call to
    // the next.
    std::sort(profiles.begin(), profiles.end());
    for (const auto& file : profiles) {
        const auto text = text_of(file);
        if (!text)
            continue;
        std::vector<std::string> set;
        if (const auto provider = toml_string_value(*text, {}, "model_provider"); provider && *provider != switch_provider_id)
            set.push_back(fmt::format("model_provider「{}」", *provider));
        // Any model is reported, whatever its value, while a model_provider counts only when it
        // differs from the switch's own.
        if (toml_value_as_text(*text, {}, "model"))
            set.push_back("model");
        if (set.empty())
            continue;
        // 12 is the length of ".config.toml": "work.config.toml" has 16 characters, so the first
        // 4, "work", are the profile name.
        const std::string name = file.filename().string();
        notes.push_back(fmt::format("{} 设有 {}：用 codex --profile {} 启动时 Codex 以它为准，而不是切换写入的设置",
                                    shown_path(file), fmt::join(set, "、"), name.substr(0, name.size() - 12)));
    }
    return notes;
}

ConfigNotes opencode_agent_notes(const fs::path& file)
{
    ConfigNotes notes;
    const auto object = object_of(file);
    if (!object)
        return notes;
    // The slash makes the test cover the whole provider name: "orvane/x" is skipped, "orvane2/x"
    // gets a note.
    const std::string own = std::string(switch_provider_id) + "/";
    for (const char* section : {"agent", "mode"}) {
        const json* agents = member(*object, {section});
        if (!agents || !agents->is_object())
            continue;
        for (const auto& [name, agent] : agents->items()) {
            // An agent entry that is not an object gives null here and is skipped.
            const json* model = member(agent, {"model"});
            if (!model || !model->is_string() || model->get<std::string>().starts_with(own))
                continue;
            notes.push_back(fmt::format("{} 中的 {}.{}.model 指定了「{}」：OpenCode 的 {} agent 仍使用它，而不是切换的供应商",
                                        shown_path(file), section, name, model->get<std::string>(), name));
        }
    }
    return notes;
}

// Compares the folder the file really lies in with the one it would lie in if only the home
// folder, or for a file outside it the parent folder, were resolved. With ~/.codex linked to
// ~/dotfiles/codex the two differ and the note names the real place.
std::optional<std::string> link_target_note(const fs::path& file)
{
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists, so a file not yet written still
    // gets an answer.
    const fs::path real = fs::weakly_canonical(file, error);
    if (error)
        return std::nullopt;
    // Where the file would lie without links: below the home folder as it really is.
    const fs::path home = platform::home_dir();
    const fs::path relative = file.lexically_relative(home);
    fs::path expected;
    if (!relative.empty() && !relative.string().starts_with(".."))
        expected = fs::weakly_canonical(home, error) / relative;
    else
        expected = fs::weakly_canonical(file.parent_path(), error) / file.filename();
    // Only the parent folders are compared: a link to another name in the same folder passes
    // without a note.
    if (error || real.parent_path() == expected.lexically_normal().parent_path())
        return std::nullopt;
    return fmt::format("{} 经链接写入了 {}：Key 以明文保存在那里（不在 {} 中），若它属于会同步或推送的仓库，请注意保密",
                       shown_path(file), shown_path(real), shown_path(file.parent_path()));
}

// Reports project-level files that take precedence over the switched settings when the tool runs
// in `work_folder`. An empty or missing folder, or an id without a branch here, gives an empty
// list.
ConfigNotes work_folder_notes(std::string_view tool_id, const fs::path& work_folder)
{
    ConfigNotes notes;
    std::error_code error;
    if (work_folder.empty() || !fs::is_directory(work_folder, error))
        return notes;
    if (tool_id == "claude-code") {
        for (const char* name : {"settings.json", "settings.local.json"}) {
            const fs::path file = work_folder / ".claude" / name;
            // When the work folder is the home folder, this path can be the very file the switch
            // writes, which must not be reported as overriding itself. The other branches make the
            // same check.
            if (file == claude_settings_file())
                continue;
            if (const auto object = object_of(file); object && is_file(file))
                if (const auto set = claude_settings_set(*object); !set.empty())
                    notes.push_back(work_folder_note(file, set, "Claude Code"));
        }
    } else if (tool_id == "codex") {
        // Codex reads a folder's own config.toml only where its settings trust the folder, and
        // takes its model there (not its model provider).
        const fs::path file = work_folder / ".codex" / "config.toml";
        const auto settings = text_of(codex_toml_file());
        // The whole folder path is a single key, as in [projects."/home/u/app"], and must match
        // the work folder's text exactly.
        const std::vector<std::string> project{"projects", work_folder.string()};
        // An absent trust_level, like missing settings, compares unequal to "trusted", so no note
        // follows.
        const bool trusted = settings && toml_string_value(*settings, project, "trust_level") == "trusted";
        if (const auto text = text_of(file); text && trusted && file != codex_toml_file() && toml_value_as_text(*text, {}, "model"))
            notes.push_back(work_folder_note(file, {"model"}, "Codex"));
    } else if (tool_id == "gemini-cli") {
        const fs::path settings = work_folder / ".gemini" / "settings.json";
        if (const auto object = object_of(settings); object && is_file(settings) && settings != gemini_settings_file()) {
            std::vector<std::string> set;
            if (member(*object, {"model", "name"}))
                set.push_back("model.name");
            if (member(*object, {"security", "auth", "selectedType"}))
                set.push_back("security.auth.selectedType");
            if (!set.empty())
                notes.push_back(work_folder_note(settings, set, "Gemini CLI"));
        }
        // Gemini CLI reads the first .env it finds from the folder upward, and ~/.gemini/.env only
        // when there is none.
        const fs::path home = platform::home_dir();
        // Climbs from the work folder and stops before home, whose .env is the fallback: with home
        // /home/u and work folder /home/u/a/b it looks in b, then a. Outside home it ends at the
        // root, which is its own parent; a relative path ends when its parent becomes empty.
        for (fs::path folder = work_folder; !folder.empty() && folder != home && folder != folder.parent_path();
             folder = folder.parent_path()) {
            // Within one folder .gemini/.env goes before a plain .env.
            const fs::path found = is_file(folder / ".gemini" / ".env") ? folder / ".gemini" / ".env" : folder / ".env";
            if (!is_file(found))
                continue;
            notes.push_back(fmt::format("工作文件夹的 {} 会代替 {} 被 Gemini CLI 读取：在其中运行时切换写入的 Key 与地址不生效",
                                        shown_path(found), shown_path(gemini_env_file())));
            // The nearest file hides those further up, so one note is enough.
            break;
        }
    } else if (tool_id == "opencode") {
        // The files are judged separately, so a folder that sets "model" in several of them gets a
        // note for each.
        for (const fs::path& file : {work_folder / "opencode.json", work_folder / "opencode.jsonc",
                                     work_folder / ".opencode" / "opencode.json", work_folder / ".opencode" / "opencode.jsonc"}) {
            if (file == opencode_config_file())
                continue;
            if (const auto object = object_of(file); object && is_file(file) && object->contains("model"))
                notes.push_back(work_folder_note(file, {"model"}, "OpenCode"));
        }
    }
    return notes;
}

}  // namespace orvane::tools
