// One writer per managed tool with a configuration file; the table below is the whole list.
#include "tools/config/config_writer.h"

#include "core/files/atomic_write.h"
#include "core/json.h"
#include "platform/paths.h"
#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/config_toml.h"
#include "tools/config/config_yaml.h"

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
};

// Sets the member at `path`, making every step an object; a step that held something else is
// replaced, its siblings stay.
void set_member(json& object, std::initializer_list<std::string_view> path, json value)
{
    json* place = &object;
    for (auto step = path.begin(); step != path.end(); ++step) {
        if (!place->is_object())
            *place = json::object();
        place = &(*place)[std::string(*step)];
    }
    *place = std::move(value);
}

Result<ConfigNotes> write_codex(const fs::path& home, const Connection& to)
{
    return update_config_json(home / ".codex/config.json", [&](json& file) {
        set_member(file, {"api_key"}, to.api_key);
        set_member(file, {"base_url"}, to.base_url);
    });
}

Result<ConfigNotes> write_opencode(const fs::path& home, const Connection& to)
{
    return update_config_json(home / ".opencode/config.json", [&](json& file) {
        set_member(file, {"provider", "api_key"}, to.api_key);
        set_member(file, {"provider", "base_url"}, to.base_url);
        set_member(file, {"provider", "name"}, "custom");
    });
}

Result<ConfigNotes> write_openclaw(const fs::path& home, const Connection& to)
{
    return update_config_json(home / ".openclaw/config.json", [&](json& file) {
        set_member(file, {"providers", "default", "apiKey"}, to.api_key);
        set_member(file, {"providers", "default", "baseURL"}, to.base_url);
    });
}

Result<ConfigNotes> write_qoder(const fs::path& home, const Connection& to)
{
    return update_config_json(home / ".qoder/credentials.json",
                              [&](json& file) { set_member(file, {"personal_access_token"}, to.api_key); });
}

Result<ConfigNotes> write_claude_code(const fs::path& home, const Connection& to)
{
    ConfigNotes notes = TRY(update_config_json(home / ".claude/settings.json", [&](json& file) {
        set_member(file, {"env", "ANTHROPIC_API_KEY"}, to.api_key);
        set_member(file, {"env", "ANTHROPIC_BASE_URL"}, to.base_url);
        // The user's own permission rules stay; only a file without any gets the empty lists.
        if (!file.contains("permissions"))
            file["permissions"] = {{"allow", json::array()}, {"deny", json::array()}};
    }));
    // The settings file is written by now: a failure of the state file still names its copy.
    auto state_notes = write_claude_json(to.base_url, to.api_key);
    if (!state_notes)
        return std::unexpected(with_backup_notes(std::move(state_notes).error(), notes));
    notes.insert(notes.end(), state_notes->begin(), state_notes->end());
    return notes;
}

Result<ConfigNotes> write_rederi(const fs::path& home, const Connection& to)
{
    return update_yaml_providers(home / ".rederi/config.yaml", to.base_url, to.api_key, to.model);
}

Result<ConfigNotes> write_gemini(const fs::path& home, const Connection& to)
{
    return update_toml_general(home / ".gemini/settings.toml", to.base_url, to.api_key);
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

// Every file the writers above replace, under the home folder.
constexpr std::array written_files = {".codex/config.json",      ".opencode/config.json", ".openclaw/config.json",
                                      ".qoder/credentials.json", ".claude/settings.json", ".claude.json",
                                      ".rederi/config.yaml",     ".gemini/settings.toml"};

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
                                      std::string_view model)
{
    if (api_key.empty())
        return fail("API Key 为空，无法写入配置");
    const auto writer = std::find_if(writers.begin(), writers.end(),
                                     [&](const Writer& entry) { return entry.tool_id == tool_id; });
    if (writer == writers.end())
        return fail(fmt::format("未知工具: {}", tool_id));
    const fs::path home = TRY(home_folder());
    return writer->write(home, Connection{base_url, api_key, model});
}

db::ToolConfigWriter config_writer_with_notes(ConfigNotes& notes)
{
    return [&notes](std::string_view tool_id, std::string_view base_url, std::string_view api_key,
                    std::string_view model) -> Result<> {
        const ConfigNotes written = TRY(write_tool_config(tool_id, base_url, api_key, model));
        notes.insert(notes.end(), written.begin(), written.end());
        return {};
    };
}

void sweep_config_temp_files()
{
    const fs::path home = platform::home_dir();
    if (home.empty())
        return;
    for (const char* file : written_files) {
        const fs::path target = home / file;
        ConfigFileLock lock(target);
        const fs::path temp = atomic_temp_path(target);
        // Only a regular file of this user is a leftover of a write; anything else there is not ours.
        struct stat info {};
        if (::lstat(temp.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlink(temp.c_str());
            spdlog::info("已清理中断写入留下的临时文件: {}", temp.string());
        }
    }
}

Result<ConfigNotes> write_claude_json(std::string_view base_url, std::string_view api_key)
{
    const fs::path home = TRY(home_folder());
    return update_config_json(home / ".claude.json", [&](json& file) {
        set_member(file, {"apiBaseUrl"}, base_url);
        set_member(file, {"primaryApiKey"}, api_key);
    });
}

}  // namespace orvane::tools
