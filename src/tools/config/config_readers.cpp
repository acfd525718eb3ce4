// The readers of the managed tools' configuration files.
#include "tools/config/config_readers.h"

#include "core/json.h"
#include "core/result.h"
#include "platform/paths.h"
#include "tools/config/config_env.h"
#include "tools/config/config_file.h"
#include "tools/config/config_toml.h"
#include "tools/config/config_yaml.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/tool_files.h"
#include "tools/detection/lossy_utf8.h"

#include <array>
#include <fmt/format.h>
#include <re2/re2.h>
#include <algorithm>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// One row per tool id that get_current_tool_config answers for. The id selects the row, the name
// is copied into the answer, and the path, relative to the home folder, is opened only when
// read_what_the_tool_reads answered false.
struct ReadableFile {
    std::string_view tool_id;
    std::string_view tool_name;
    std::string_view relative_path;
};

// An id without a row here gets no configuration at all, even if read_what_the_tool_reads has a
// branch for it, because the row is looked up first.
constexpr std::array readable_files = {
    ReadableFile{"codex", "Codex", ".codex/config.json"},
    ReadableFile{"opencode", "OpenCode", ".opencode/config.json"},
    ReadableFile{"openclaw", "OpenClaw", ".openclaw/config.json"},
    ReadableFile{"gemini-cli", "Gemini CLI", ".gemini/settings.toml"},
    ReadableFile{"claude-code", "Claude Code", ".claude/settings.json"},
    ReadableFile{"rederi-agent", "Rederi Agent", ".rederi/config.json"},
};

// A row of the listing that get_all_tool_configs gives out. Its path and type are passed on as
// text; neither decides how a file is read.
struct ListedFile {
    std::string_view tool_id;
    std::string_view tool_name;
    std::string_view relative_path;
    std::string_view config_type;
};

// The order of the rows is the order of the listing. The table is separate from readable_files and
// differs from it: qoder-cli is only here, and rederi-agent has its YAML file here but a JSON path
// there.
constexpr std::array listed_files = {
    ListedFile{"claude-code", "Claude Code", ".claude/settings.json", "json"},
    ListedFile{"codex", "Codex", ".codex/config.json", "json"},
    ListedFile{"gemini-cli", "Gemini CLI", ".gemini/settings.toml", "toml"},
    ListedFile{"opencode", "OpenCode", ".opencode/config.json", "json"},
    ListedFile{"openclaw", "OpenClaw", ".openclaw/config.json", "json"},
    ListedFile{"rederi-agent", "Rederi Agent", ".rederi/config.yaml", "yaml"},
    ListedFile{"qoder-cli", "Qoder CLI", ".qoder/credentials.json", "json"},
};

// The first of `keys` that the text holds a value for.
std::optional<std::string> first_value(std::string_view text, std::initializer_list<std::string_view> keys)
{
    // The order of the keys decides, not their place in the text: with {"api_base", "base_url"},
    // an api_base near the end still wins over a base_url on the first line. A key whose value
    // cannot be taken, such as one that opens an object, gives way to the next.
    for (const auto key : keys)
        if (auto value = find_config_value(text, key))
            return value;
    return std::nullopt;
}

// True for the second and later bytes of a UTF-8 character, whose top two bits are 10. For "é" (C3
// A9), C3 & C0 is C0, a first byte, and A9 & C0 is 80, a continuation.
bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// An absent value becomes an explicit null, so the member is present in the output either way.
ordered_json optional_text(const std::optional<std::string>& value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The file's text, or none when it does not exist; one that cannot be read or is not UTF-8 is a
// failure, never taken for a file that says nothing.
Result<std::optional<std::string>> readable_text(const fs::path& path)
{
    auto text = TRY(read_config_file(path));
    // The lossy conversion serves only as a test: text that it would alter is refused, so altered
    // text never reaches an answer. An empty file passes and stays distinct from a missing one.
    if (text && lossy_utf8(*text) != *text)
        return fail(fmt::format("配置文件不是 UTF-8 文本: {}", path.string()));
    return text;
}

// Follows `path` one member name at a time, without copying until the end. A missing step, a step
// into something that is not an object, and a final value that is not a string all give none, so
// callers need not check the shape of a file edited by hand.
std::optional<std::string> text_member(const json& object, std::initializer_list<std::string_view> path)
{
    const json* place = &object;
    for (const auto step : path) {
        if (!place->is_object())
            return std::nullopt;
        const auto found = place->find(std::string(step));
        if (found == place->end())
            return std::nullopt;
        place = &*found;
    }
    return place->is_string() ? std::optional(place->get<std::string>()) : std::nullopt;
}

// Keeps "no key" apart from "a key too short to show": none stays none, while a short key becomes
// "****".
std::optional<std::string> masked(const std::optional<std::string>& key)
{
    return key ? std::optional(mask_api_key(*key)) : std::nullopt;
}

// Claude Code: the variables of its settings file.
bool read_claude_code(const std::string& text, CurrentToolConfig& config)
{
    const auto content = read_json_file_content(text);
    // Leaves before `config` is touched, so that the caller's text scan starts from empty fields.
    if (content.fault != JsonFileFault::None)
        return false;
    config.base_url = text_member(content.object, {"env", "ANTHROPIC_BASE_URL"});
    auto key = text_member(content.object, {"env", "ANTHROPIC_API_KEY"});
    config.api_key_masked = masked(key ? key : text_member(content.object, {"env", "ANTHROPIC_AUTH_TOKEN"}));
    return true;
}

// Codex: its model provider (the active profile's, when one names it; "openai", its built-in one,
// when none does) and that provider's table.
void read_codex(const std::string& text, CurrentToolConfig& config)
{
    std::optional<std::string> provider;
    // With profile = "work", the provider is looked for in the table profiles.work first. A
    // profile that names none falls through to the top-level model_provider below.
    if (const auto profile = toml_string_value(text, {}, "profile")) {
        const std::vector<std::string> table{"profiles", *profile};
        provider = toml_string_value(text, table, "model_provider");
    }
    if (!provider)
        provider = toml_string_value(text, {}, "model_provider");
    config.provider_name = provider.value_or("openai");
    // The provider's name is also the name of its table: "acme" leads to model_providers.acme,
    // where the address and the token are read.
    const std::vector<std::string> table{"model_providers", *config.provider_name};
    config.base_url = toml_string_value(text, table, "base_url");
    config.api_key_masked = masked(toml_string_value(text, table, "experimental_bearer_token"));
}

// OpenCode: the provider entry its "model" names ("{provider}/{model}").
void read_opencode(const std::string& text, CurrentToolConfig& config)
{
    const auto content = read_json_file_content(text);
    const auto model = text_member(content.object, {"model"});
    // Without a slash there is no provider id to look up, so the fields stay empty. The caller
    // still counts the file as read and does no text scan.
    if (!model || model->find('/') == std::string::npos)
        return;
    // Cut at the first slash, since a model name may hold more of them: "acme/team/m1" gives the
    // id "acme".
    const std::string id = model->substr(0, model->find('/'));
    config.provider_name = text_member(content.object, {"provider", id, "name"}).value_or(id);
    config.base_url = text_member(content.object, {"provider", id, "options", "baseURL"});
    config.api_key_masked = masked(text_member(content.object, {"provider", id, "options", "apiKey"}));
}

// What the tool reads today, for Claude Code, Codex, Gemini CLI and OpenCode: true with `config`
// filled in; false when the tool has none of these files (an older tool reads the program's own
// file, which the caller then scans); a failure when such a file exists but cannot be read.
Result<bool> read_what_the_tool_reads(std::string_view tool_id, CurrentToolConfig& config)
{
    // The tool's own file, read by `read` (false: it holds nothing the tool uses).
    const auto read_file = [](const fs::path& file, const auto& read) -> Result<bool> {
        // A read failure leaves through TRY. It is not turned into false, which would make the
        // caller answer from a different file.
        const auto text = TRY(readable_text(file));
        // A missing file gives false without calling `read`. Each `read` that can answer false
        // does so before it sets a field, which the fallback in get_current_tool_config relies on.
        return text && read(*text);
    };
    if (tool_id == "claude-code")
        return read_file(claude_settings_file(),
                         [&](const std::string& text) { return read_claude_code(text, config); });
    if (tool_id == "codex")
        return read_file(codex_toml_file(), [&](const std::string& text) {
            read_codex(text, config);
            return true;
        });
    if (tool_id == "opencode")
        return read_file(opencode_config_file(), [&](const std::string& text) {
            read_opencode(text, config);
            return true;
        });
    if (tool_id == "gemini-cli")
        return read_file(gemini_env_file(), [&](const std::string& env) {
            config.base_url = env_value(env, "GOOGLE_GEMINI_BASE_URL");
            config.api_key_masked = masked(env_value(env, "GEMINI_API_KEY"));
            return true;
        });
    // OpenClaw and Rederi Agent: what the switch writes for them.
    if (tool_id == "openclaw")
        return read_file(platform::home_dir() / ".openclaw" / "config.json", [&](const std::string& text) {
            const auto content = read_json_file_content(text);
            if (content.fault != JsonFileFault::None)
                return false;
            config.base_url = text_member(content.object, {"providers", "default", "baseURL"});
            config.api_key_masked = masked(text_member(content.object, {"providers", "default", "apiKey"}));
            return true;
        });
    if (tool_id == "rederi-agent")
        return read_file(platform::home_dir() / ".rederi" / "config.yaml", [&](const std::string& text) {
            const auto section = yaml_providers_section(text);
            if (!section)
                return false;
            // Entries with other names are passed over, and either field stays empty when the
            // section lacks it.
            for (const auto& [key, value] : *section) {
                if (key == "base_url")
                    config.base_url = value;
                else if (key == "api_key")
                    config.api_key_masked = mask_api_key(value);
            }
            return true;
        });
    // Each id in readable_files has its own branch above, so only an id outside that table gets
    // here.
    return false;
}

}  // namespace

void to_json(ordered_json& out, const CurrentToolConfig& config)
{
    out = ordered_json::object();
    out["tool_id"] = config.tool_id;
    out["tool_name"] = config.tool_name;
    out["provider_name"] = optional_text(config.provider_name);
    out["base_url"] = optional_text(config.base_url);
    out["api_key_masked"] = optional_text(config.api_key_masked);
}

// The last three members are null for every entry, because the listing is built without opening a
// file. Their keys stay in the output all the same.
void to_json(ordered_json& out, const ToolConfigEntry& entry)
{
    out = ordered_json::object();
    out["tool_id"] = entry.tool_id;
    out["tool_name"] = entry.tool_name;
    out["config_path"] = entry.config_path;
    out["config_type"] = entry.config_type;
    out["base_url"] = nullptr;
    out["api_key"] = nullptr;
    out["provider_name"] = nullptr;
}

// Searches plain text instead of parsing, so it also works on a file that does not parse. Only the
// first place where the quoted key is directly followed by a colon counts, at whatever depth it
// lies.
std::optional<std::string> find_config_value(std::string_view text, std::string_view key)
{
    std::string needle;
    // The three extra bytes are the two quotes and the colon.
    needle.reserve(key.size() + 3);
    needle.append(1, '"').append(key).append("\":");
    const auto found = text.find(needle);
    if (found == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(found + needle.size());
    // Skipping to the first other character also makes sure that `rest` is not empty when its
    // front is read below.
    const auto start = rest.find_first_not_of(" \t\r\n\f\v:");
    if (start == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(start);
    if (rest.front() == '"') {
        rest.remove_prefix(1);
        // An opening quote with no closing one gives none. A value of "" is a find, answered as an
        // empty string, and so ends the search in first_value.
        const auto end = rest.find('"');
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(rest.substr(0, end));
    }
    // Never destroyed, as every pattern here: a thread may still match while the process exits.
    static const RE2& bare_value = *new RE2(R"(^([\p{L}\p{N}\-/:_]+))");
    // A bare value runs up to the first character outside the set: from `8080,` it takes "8080",
    // and from `{` nothing, which gives none. The pieces only point into `text`; the answer is
    // copied out.
    re2::StringPiece input(rest.data(), rest.size());
    re2::StringPiece match;
    if (!RE2::PartialMatch(input, bare_value, &match) || match.empty())
        return std::nullopt;
    return std::string(match.data(), match.size());
}

// Shows at most four bytes of each end: "abcdefghijkl" becomes "abcd...ijkl". A key of eight bytes
// or fewer is hidden whole, as its two ends would together show all of it.
std::string mask_api_key(std::string_view key)
{
    if (key.size() <= 8)
        return "****";
    std::size_t head = 4;
    // If the byte after the cut continues a character, the cut would split that character, so it
    // moves back: in "abcé…" byte 4 is the second half of "é", and the head becomes "abc".
    while (head > 0 && is_continuation_byte(key[head]))
        --head;
    std::size_t tail = key.size() - 4;
    // Here the cut moves forward, past the rest of a split character. Both cuts move only towards
    // showing less, so head and tail never overlap and the result is still valid UTF-8 when the
    // key was.
    while (tail < key.size() && is_continuation_byte(key[tail]))
        ++tail;
    std::string masked;
    masked.reserve(head + 3 + key.size() - tail);
    masked.append(key.substr(0, head)).append("...").append(key.substr(tail));
    return masked;
}

// None means that the home folder or the tool is unknown. A known tool without any file still gets
// an answer, with only its id and name filled in, and a file that cannot be read is a failure.
Result<std::optional<CurrentToolConfig>> get_current_tool_config(std::string_view tool_id)
{
    const fs::path home = platform::home_dir();
    if (home.empty())
        return std::optional<CurrentToolConfig>();
    const auto file = std::find_if(readable_files.begin(), readable_files.end(),
                                   [&](const ReadableFile& entry) { return entry.tool_id == tool_id; });
    if (file == readable_files.end())
        return std::optional<CurrentToolConfig>();

    CurrentToolConfig config{std::string(tool_id), std::string(file->tool_name), {}, {}, {}};
    // The file the tool itself reads, where the program knows it; else the program's own file.
    if (TRY(read_what_the_tool_reads(tool_id, config)))
        return std::optional(config);
    // Reached when the tool's own file is missing or its reader could use nothing in it. `config`
    // then still holds just the id and name.
    const auto text = TRY(readable_text(home / file->relative_path));
    if (!text)
        return std::optional(config);
    config.provider_name = first_value(*text, {"provider", "provider_id"});
    config.base_url = first_value(*text, {"api_base", "base_url"});
    // The general name goes first and the vendors' variable names after it; the first one with a
    // value is masked before it is stored.
    if (const auto key = first_value(*text, {"api_key", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY"}))
        config.api_key_masked = mask_api_key(*key);
    return std::optional(config);
}

// Lists each row whether or not its file exists, so a path in the answer does not show that the
// tool is installed. The list is empty only when the home folder is unknown.
std::vector<ToolConfigEntry> get_all_tool_configs()
{
    const fs::path home = platform::home_dir();
    std::vector<ToolConfigEntry> entries;
    if (home.empty())
        return entries;
    for (const auto& file : listed_files)
        entries.push_back({std::string(file.tool_id), std::string(file.tool_name),
                           (home / file.relative_path).string(), std::string(file.config_type)});
    return entries;
}

}  // namespace orvane::tools
