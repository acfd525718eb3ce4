// One writer per managed tool with a configuration file; the table below is the whole list.
#include "tools/config/config_writer.h"

#include "core/files/atomic_write.h"
#include "core/json.h"
#include "platform/paths.h"
#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/config_env.h"
#include "tools/config/config_toml.h"
#include "tools/config/config_yaml.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/switch_record.h"
#include "tools/config/tool_api_forms.h"
#include "tools/config/tool_files.h"
#include "tools/config/tool_notes.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <initializer_list>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

struct Connection {
    std::string_view base_url;
    std::string_view api_key;
    std::string_view model;
    const SwitchGuard& guard;
};

// `notes` followed by what `next` noted; a failure of `next` carries `notes` too, so a copy made
// by an earlier file is still named.
Result<ConfigNotes> joined(ConfigNotes notes, Result<ConfigNotes> next)
{
    if (!next)
        return std::unexpected(with_backup_notes(std::move(next).error(), notes));
    notes.insert(notes.end(), next->begin(), next->end());
    return notes;
}

using Edits = std::vector<JsonMemberEdit>;

// The edits that set each (path, value) pair.
Edits set_members(std::initializer_list<std::pair<std::vector<std::string>, json>> members)
{
    Edits edits;
    for (const auto& [path, value] : members)
        edits.push_back({path, value});
    return edits;
}

Result<ConfigNotes> write_codex(const fs::path& home, const Connection& to)
{
    // What Codex reads: its TOML settings. A provider entry of the switch's own, chosen as the
    // model provider; the key is the entry's bearer token, since a switch cannot set the user's
    // environment. Codex speaks only the Responses API to a provider.
    const std::vector<std::string> entry{"model_providers", std::string(switch_provider_id)};
    std::vector<TomlSetting> top{{"model_provider", toml_basic_string(switch_provider_id)}};
    if (!to.model.empty())
        top.push_back({"model", toml_basic_string(to.model)});
    const std::vector<TomlTableSettings> tables{
        {{}, std::move(top)},
        {entry,
         {{"name", toml_basic_string(switch_provider_name)},
          {"base_url", toml_basic_string(to.base_url)},
          {"experimental_bearer_token", toml_basic_string(to.api_key)},
          {"wire_api", toml_basic_string("responses")}}},
    };
    ConfigNotes notes = TRY(update_toml_tables(codex_toml_file(), tables, &to.guard));
    for (auto& note : codex_profile_notes())
        notes.push_back(std::move(note));
    auto legacy = update_config_json(home / ".codex/config.json", [&](const json&) {
        return set_members({{{"api_key"}, to.api_key}, {{"base_url"}, to.base_url}});
    }, &to.guard);
    return joined(std::move(notes), std::move(legacy));
}

Result<ConfigNotes> write_opencode(const fs::path& home, const Connection& to)
{
    // What OpenCode reads: a provider entry for an OpenAI-compatible endpoint, with the model as
    // "{provider}/{model}".
    const std::string id(switch_provider_id);
    const fs::path file_path = opencode_config_file();
    ConfigNotes notes = TRY(update_config_json(file_path, [&](const json& file) {
        Edits edits;
        if (!file.contains("$schema"))
            edits.push_back({{"$schema"}, "https://opencode.ai/config.json"});
        if (!to.model.empty())
            edits.push_back({{"model"}, id + "/" + std::string(to.model)});
        for (auto& edit : set_members({{{"provider", id, "npm"}, "@ai-sdk/openai-compatible"},
                                       {{"provider", id, "name"}, switch_provider_name},
                                       {{"provider", id, "options", "baseURL"}, to.base_url},
                                       {{"provider", id, "options", "apiKey"}, to.api_key}}))
            edits.push_back(std::move(edit));
        if (!to.model.empty())
            edits.push_back({{"provider", id, "models"}, json{{std::string(to.model), {{"name", to.model}}}}});
        return edits;
    }, &to.guard));
    for (auto& note : opencode_agent_notes(file_path))
        notes.push_back(std::move(note));
    auto legacy = update_config_json(home / ".opencode/config.json", [&](const json&) {
        return set_members({{{"provider", "api_key"}, to.api_key},
                            {{"provider", "base_url"}, to.base_url},
                            {{"provider", "name"}, "custom"}});
    }, &to.guard);
    return joined(std::move(notes), std::move(legacy));
}

Result<ConfigNotes> write_openclaw(const fs::path& home, const Connection& to)
{
    return update_config_json(home / ".openclaw/config.json", [&](const json&) {
        return set_members({{{"providers", "default", "apiKey"}, to.api_key},
                            {{"providers", "default", "baseURL"}, to.base_url}});
    }, &to.guard);
}

Result<ConfigNotes> write_qoder(const fs::path& home, const Connection& to)
{
    return update_config_json(home / ".qoder/credentials.json",
                              [&](const json&) { return set_members({{{"personal_access_token"}, to.api_key}}); }, &to.guard);
}

Result<ConfigNotes> write_claude_code(const fs::path&, const Connection& to)
{
    // Claude Code requests "{base}/v1/messages": the provider's "/v1" would be doubled.
    const std::string base_url = base_url_without_v1(to.base_url);
    bool key_helper = false;
    ConfigNotes notes = TRY(update_config_json(claude_settings_file(), [&](const json& file) {
        Edits edits = set_members({{{"env", "ANTHROPIC_API_KEY"}, to.api_key}, {{"env", "ANTHROPIC_BASE_URL"}, base_url}});
        // Claude Code sends a token set here as "Authorization: Bearer" beside the key: an old
        // provider's token would reach the new one, which may take it. One that is there carries the
        // new key; none is added.
        const auto env = file.find("env");
        if (env != file.end() && env->is_object() && env->contains("ANTHROPIC_AUTH_TOKEN"))
            edits.push_back({{"env", "ANTHROPIC_AUTH_TOKEN"}, to.api_key});
        // The user's own permission rules stay; only a file without any gets the empty lists.
        if (!file.contains("permissions"))
            edits.push_back({{"permissions"}, json{{"allow", json::array()}, {"deny", json::array()}}});
        key_helper = file.contains("apiKeyHelper");
        return edits;
    }, &to.guard));
    // A key helper's answer goes out as "Authorization: Bearer" too, and the switch cannot change it.
    if (key_helper)
        notes.push_back(fmt::format("{} 中的 apiKeyHelper 仍会让 Claude Code 另外发送它给出的 Key"
                                    "（Authorization），供应商可能以它为准：只用切换的 Key 请移除 apiKeyHelper",
                                    shown_path(claude_settings_file())));
    // The settings file is written by now: a failure of the state file still names its copy.
    return joined(std::move(notes), write_claude_json(base_url, to.api_key, &to.guard));
}

Result<ConfigNotes> write_rederi(const fs::path& home, const Connection& to)
{
    return update_yaml_providers(home / ".rederi/config.yaml", to.base_url, to.api_key, to.model, &to.guard);
}

Result<ConfigNotes> write_gemini(const fs::path& home, const Connection& to)
{
    // What Gemini CLI reads: its auth type and model in settings.json, its key and base URL as the
    // variables of ~/.gemini/.env (which it loads in a folder the user trusts). It requests
    // "{base}/v1beta/models/…" itself.
    ConfigNotes notes = TRY(update_config_json(gemini_settings_file(), [&](const json&) {
        Edits edits = set_members({{{"security", "auth", "selectedType"}, "gemini-api-key"}});
        if (!to.model.empty())
            edits.push_back({{"model", "name"}, to.model});
        return edits;
    }, &to.guard));
    std::vector<EnvValue> variables{{"GEMINI_API_KEY", std::string(to.api_key)},
                                    {"GOOGLE_GEMINI_BASE_URL", gemini_base_url(to.base_url)}};
    // GEMINI_MODEL there wins over the model of settings.json: one the file sets carries the new model.
    if (!to.model.empty()) {
        const auto env = read_config_file(gemini_env_file());
        if (env && *env && env_value(**env, "GEMINI_MODEL"))
            variables.push_back({"GEMINI_MODEL", std::string(to.model)});
    }
    notes = TRY(joined(std::move(notes), update_env_file(gemini_env_file(), variables, &to.guard)));
    if (auto trust_note = gemini_trust_note())
        notes.push_back(std::move(*trust_note));
    return joined(std::move(notes),
                  update_toml_general(home / ".gemini/settings.toml", to.base_url, to.api_key, &to.guard));
}

struct Writer {
    std::string_view tool_id;
    Result<ConfigNotes> (*write)(const fs::path& home, const Connection& to);
};

constexpr std::array writers = {
    Writer{"codex", write_codex},         Writer{"opencode", write_opencode},
    Writer{"openclaw", write_openclaw},   Writer{"qoder-cli", write_qoder},
    Writer{"claude-code", write_claude_code}, Writer{"rederi-agent", write_rederi},
    Writer{"gemini-cli", write_gemini},
};

// Every file the writers above replace under the home folder, beside the ones whose place follows
// the environment (tool_files.h).
constexpr std::array written_files = {".codex/config.json",      ".opencode/config.json", ".openclaw/config.json",
                                      ".qoder/credentials.json", ".rederi/config.yaml",   ".gemini/settings.toml",
                                      ".gemini/settings.json",   ".gemini/.env"};

// The files of a tool's switch that hold the key, for the note of a link into another folder.
std::vector<fs::path> key_files_of(std::string_view tool_id, const fs::path& home)
{
    if (tool_id == "codex")
        return {codex_toml_file(), home / ".codex/config.json"};
    if (tool_id == "opencode")
        return {opencode_config_file(), home / ".opencode/config.json"};
    if (tool_id == "openclaw")
        return {home / ".openclaw/config.json"};
    if (tool_id == "qoder-cli")
        return {home / ".qoder/credentials.json"};
    if (tool_id == "claude-code")
        return {claude_settings_file(), claude_state_file()};
    if (tool_id == "rederi-agent")
        return {home / ".rederi/config.yaml"};
    if (tool_id == "gemini-cli")
        return {gemini_env_file(), home / ".gemini/settings.toml"};
    return {};
}

// The JSON files each tool's switch edits, checked before the first of its files is written: a
// valid file it must refuse (a number out of range, nested too deep) leaves the tool's other files
// as they were, rather than half switched with a failure answered.
std::vector<fs::path> json_files_of(std::string_view tool_id, const fs::path& home)
{
    if (tool_id == "codex")
        return {home / ".codex/config.json"};
    if (tool_id == "opencode")
        return {opencode_config_file(), home / ".opencode/config.json"};
    if (tool_id == "claude-code")
        return {claude_settings_file(), claude_state_file()};
    if (tool_id == "gemini-cli")
        return {gemini_settings_file()};
    return {};
}

Result<fs::path> home_folder()
{
    fs::path home = platform::home_dir();
    if (home.empty())
        return fail("无法获取用户主目录");
    return home;
}

}  // namespace

std::string toml_basic_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

Result<ConfigNotes> write_tool_config(std::string_view tool_id, std::string_view base_url, std::string_view api_key,
                                      std::string_view model, const SwitchSurroundings& surroundings)
{
    if (api_key.empty())
        return fail("API Key 为空，无法写入配置");
    const auto writer = std::find_if(writers.begin(), writers.end(),
                                     [&](const Writer& entry) { return entry.tool_id == tool_id; });
    if (writer == writers.end())
        return fail(fmt::format("未知工具: {}", tool_id));
    const fs::path home = TRY(home_folder());
    for (const auto& file : json_files_of(tool_id, home))
        TRY(refuse_json_file_it_cannot_carry(file));
    const SwitchGuard guard(surroundings.known_values, {std::string(api_key)});
    // The tool's files change together or not at all.
    ConfigNotes notes = TRY(write_config_files_together(
        [&] { return writer->write(home, Connection{base_url, api_key, model, guard}); }));
    for (const auto& file : key_files_of(tool_id, home))
        if (auto note = link_target_note(file))
            notes.push_back(std::move(*note));
    for (auto& note : work_folder_notes(tool_id, surroundings.work_folder))
        notes.push_back(std::move(note));
    return notes;
}

bool has_config_writer(std::string_view tool_id)
{
    return std::any_of(writers.begin(), writers.end(), [&](const Writer& entry) { return entry.tool_id == tool_id; });
}

db::ToolConfigWriter config_writer_with_notes(ConfigNotes& notes, SwitchSurroundings surroundings)
{
    return [&notes, surroundings = std::move(surroundings)](std::string_view tool_id,
                                                            const db::SwitchedProvider& provider) -> Result<> {
        const SwitchBase base = switch_base(tool_id, provider);
        const ConfigNotes written =
            TRY(write_tool_config(tool_id, base.base_url, provider.api_key, provider.model, surroundings));
        if (base.note)
            notes.push_back(*base.note);
        notes.insert(notes.end(), written.begin(), written.end());
        return {};
    };
}

void sweep_config_temp_files()
{
    const fs::path home = platform::home_dir();
    if (home.empty())
        return;
    std::vector<fs::path> targets;
    for (const char* file : written_files)
        targets.push_back(home / file);
    for (auto file : {opencode_config_file(), codex_toml_file(), claude_settings_file(), claude_state_file()})
        targets.push_back(std::move(file));
    for (const auto& target : targets) {
        ConfigFileLock lock(target);
        remove_interrupted_write(atomic_temp_path(target));
        remove_interrupted_write(staged_temp_path(target));
        // A file written through a link has its sibling beside the file the link names.
        if (const auto named = final_link_target(target); named && *named != target) {
            remove_interrupted_write(atomic_temp_path(*named));
            remove_interrupted_write(staged_temp_path(*named));
        }
        remove_interrupted_write(dated_backup_draft(target.parent_path(), target.filename().string()));
    }
    // The drafts of the MCP sync's copies.
    std::error_code error;
    const fs::path backups = config_backups_dir();
    for (fs::directory_iterator entry(backups, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().ends_with(".bak.tmp"))
            remove_interrupted_write(entry->path());
}

Result<ConfigNotes> write_claude_json(std::string_view base_url, std::string_view api_key, const SwitchGuard* guard)
{
    TRY(home_folder());
    return update_config_json(claude_state_file(), [&](const json&) {
        return set_members({{{"apiBaseUrl"}, base_url}, {{"primaryApiKey"}, api_key}});
    }, guard);
}

}  // namespace orvane::tools
