/*
 * Exercises the reading side of the tool configuration: pulling one value out of raw text, masking
 * a key for display, and reporting what a tool is set up with. The two text helpers run over
 * tables of cases, while the reports look below a temporary home folder that a test must create
 * first and then fill, through write_tool_config or by hand. A report comes back in layers: a
 * Result that fails when a file cannot be read, inside it an optional that is empty for a tool
 * without a record, and inside that members that may be empty one by one. The last test checks the
 * fixed list of tools and paths, which needs no file at all.
 */
#include "tools/config/config_readers.h"

#include "core/json.h"
#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/config/config_writer.h"

#include <filesystem>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace tools = orvane::tools;
using orvane::ordered_json;
using orvane::testing::TempHome;
using orvane::testing::write_file;

// One search: the text, the key looked for and the expected answer. The name becomes part of the
// GoogleTest test name, so it must be unique in its suite and hold only letters, digits and
// underscores.
struct ValueCase {
    const char* name;
    const char* text;
    const char* key;
    // An empty string and nullopt are different answers: "" means the member is there with an
    // empty value, nullopt that no value was found.
    std::optional<std::string> value;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type; without it a failing case is printed as raw bytes.
void PrintTo(const ValueCase& value, std::ostream* out) { *out << value.name; }

class FindConfigValue : public testing::TestWithParam<ValueCase> {};

TEST_P(FindConfigValue, ScansTheTextForTheFirstMember)
{
    EXPECT_EQ(tools::find_config_value(GetParam().text, GetParam().key), GetParam().value);
}

// The search is a text scan, not a JSON parse, and the cases pin where the two differ. It knows no
// depth, so the nested api_key "in" wins over the later top-level "out". It ends a quoted value at
// the next quote, so a\"b gives a and one backslash. The key must be followed directly by its
// colon, so "k" with a blank before the colon is not found. A bare value runs up to the comma and
// may itself hold a colon, as in x:y_z.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindConfigValue,
    testing::Values(ValueCase{"quoted", R"({"base_url": "https://a.b/v1"})", "base_url", "https://a.b/v1"},
                    ValueCase{"number", R"({"base_url": 42})", "base_url", "42"},
                    ValueCase{"boolean", R"({"base_url":true,"x":1})", "base_url", "true"},
                    ValueCase{"empty_quoted", R"({"base_url": ""})", "base_url", ""},
                    ValueCase{"object_is_no_value", R"({"provider": {"name": "x"}})", "provider", std::nullopt},
                    ValueCase{"nested_first_occurrence", R"({"a": {"api_key": "in"}, "api_key": "out"})", "api_key",
                              "in"},
                    ValueCase{"colons_and_blanks_skipped", "{\"k\":: \n\t\"v\"}", "k", "v"},
                    ValueCase{"escape_not_read", R"({"k": "a\"b"})", "k", "a\\"},
                    ValueCase{"unterminated_quote", R"({"k": "abc)", "k", std::nullopt},
                    ValueCase{"bare_run_of_any_script", R"({"k": 模型-v1/x:y_z, "n": 1})", "k", "模型-v1/x:y_z"},
                    ValueCase{"space_before_colon_is_no_match", R"({"k" : "v"})", "k", std::nullopt},
                    ValueCase{"missing", R"({"other": "v"})", "k", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    const char* key;
    const char* masked;
};
void PrintTo(const MaskCase& value, std::ostream* out) { *out << value.name; }

class MaskApiKey : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskApiKey, ShowsAtMostFourCharactersAtEachEnd)
{
    EXPECT_EQ(tools::mask_api_key(GetParam().key), GetParam().masked);
}

// Four characters from each end would show an eight-character key whole, so it is masked entirely.
// Nine is the first length that shows its ends, with only the 5 in the middle hidden.
INSTANTIATE_TEST_SUITE_P(Keys, MaskApiKey,
                         testing::Values(MaskCase{"empty", "", "****"}, MaskCase{"eight", "12345678", "****"},
                                         MaskCase{"nine", "123456789", "1234...6789"},
                                         MaskCase{"long", "sk-abcdefghijklmnop", "sk-a...mnop"},
                                         // "é" is two bytes: each cut falls inside one and keeps it out.
                                         MaskCase{"cut_inside_characters", "abcé-middle-éyzw", "abc...yzw"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the reader finds after a provider switch: what the tool will use, read from the file the
// switch wrote for it.
struct AfterSwitchCase {
    const char* name;
    const char* tool_id;
    // Nullopt where the report names no provider after a switch, as for claude-code; the address
    // and the key are still reported.
    std::optional<std::string> provider_name;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key_masked;
};
void PrintTo(const AfterSwitchCase& value, std::ostream* out) { *out << value.name; }

class CurrentToolConfig : public testing::TestWithParam<AfterSwitchCase> {};

// A round trip: the writer fills an empty home, then the reader must find the same provider there,
// so a change to the place or member names on one side only fails here.
TEST_P(CurrentToolConfig, FindsWhatTheSwitchWroteWithTheKeyMasked)
{
    TempHome home;
    ASSERT_TRUE(tools::write_tool_config(GetParam().tool_id, "https://api.deepseek.com/v1", "sk-1234567890abcd", "m"));
    // The first value() takes the report out of the Result, the second takes the record out of the
    // optional.
    const auto config = tools::get_current_tool_config(GetParam().tool_id).value().value();
    EXPECT_EQ(config.tool_id, GetParam().tool_id);
    EXPECT_EQ(config.provider_name, GetParam().provider_name);
    EXPECT_EQ(config.base_url, GetParam().base_url);
    EXPECT_EQ(config.api_key_masked, GetParam().api_key_masked);
    // The masked form of this key is sk-1...abcd, so the digits 567890 lie in the hidden middle.
    // Searching the whole serialised record also covers members the comparisons above do not name.
    EXPECT_EQ(ordered_json(config).dump().find("567890"), std::string::npos);
}

// Codex reports the id of its provider entry, orvane, while OpenCode reports the entry's display
// name, Orvane. The rows for claude-code and gemini-cli lose the "/v1" of the address, because the
// switch writes their base URL without it.
INSTANTIATE_TEST_SUITE_P(
    Tools, CurrentToolConfig,
    testing::Values(AfterSwitchCase{"codex", "codex", "orvane", "https://api.deepseek.com/v1", "sk-1...abcd"},
                    AfterSwitchCase{"claude_code", "claude-code", std::nullopt, "https://api.deepseek.com", "sk-1...abcd"},
                    AfterSwitchCase{"opencode", "opencode", "Orvane", "https://api.deepseek.com/v1", "sk-1...abcd"},
                    AfterSwitchCase{"gemini", "gemini-cli", std::nullopt, "https://api.deepseek.com", "sk-1...abcd"},
                    AfterSwitchCase{"openclaw", "openclaw", std::nullopt, "https://api.deepseek.com/v1", "sk-1...abcd"},
                    AfterSwitchCase{"rederi_agent", "rederi-agent", std::nullopt, "https://api.deepseek.com/v1",
                                    "sk-1...abcd"}),
    [](const auto& info) { return std::string(info.param.name); });

// The plain tests may share their name with the parameterized fixture: GoogleTest registers the
// latter under Tools/CurrentToolConfig, so the two are separate suites, and a filter has to match
// both.
TEST(CurrentToolConfig, RecordShapeAndTheCasesWithoutOne)
{
    TempHome home;
    // A known tool with no file still has a record, with its members null; that is a different
    // answer from the nullopt checked below.
    const ordered_json missing = tools::get_current_tool_config("codex").value().value();
    EXPECT_EQ(missing.dump(), R"({"tool_id":"codex","tool_name":"Codex","provider_name":null,"base_url":null,)"
                              R"("api_key_masked":null})");

    // The token file is there before qoder-cli is asked, so its nullopt cannot come from a missing
    // file. Grok-build has no record either, and "Codex" shows that tool ids are matched with
    // their case.
    write_file(home.home() / ".qoder/credentials.json", R"({"personal_access_token": "sk-1234567890"})");
    for (const char* tool : {"qoder-cli", "grok-build", "Codex"})
        EXPECT_EQ(tools::get_current_tool_config(tool).value(), std::nullopt) << tool;

    // A file that is there but cannot be read, or is no text, says nothing about what is configured:
    // a failure naming it, never the answer of a tool with nothing set up.
    fs::create_directories(home.home() / ".opencode/config.json");  // exists, cannot be read as a file
    const auto folder = tools::get_current_tool_config("opencode");
    // Stops the test here if the read succeeded, since the next line needs an error to look at.
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().text.find(".opencode/config.json"), std::string::npos) << folder.error().text;
    // The bytes FF and FE never occur in UTF-8, so the file is well-formed JSON around a string
    // that is no text.
    write_file(home.home() / ".openclaw/config.json", "{\"api_key\": \"\xff\xfe\"}");
    const auto not_text = tools::get_current_tool_config("openclaw");
    ASSERT_FALSE(not_text);
    EXPECT_NE(not_text.error().text.find("UTF-8"), std::string::npos) << not_text.error().text;
    fs::create_directories(home.home() / ".gemini");
    // Opening a pipe for reading can wait for a writer, so the type of the file has to be checked
    // before it is opened. The folder is made first because mkfifo creates no parents.
    ASSERT_EQ(::mkfifo((home.home() / ".gemini/.env").c_str(), 0600), 0);  // the tool's own file, a pipe
    const auto pipe = tools::get_current_tool_config("gemini-cli");
    ASSERT_FALSE(pipe);
    EXPECT_NE(pipe.error().text.find("不是普通文件"), std::string::npos) << pipe.error().text;

    // Both addresses are set to show the precedence: api_base wins over base_url. The key "short"
    // has five characters and is therefore masked whole.
    write_file(home.home() / ".rederi/config.json", R"({"provider_id": "deepseek", "api_base": "https://x", )"
                                                    R"("base_url": "https://y", "OPENAI_API_KEY": "short"})");
    const auto rederi = tools::get_current_tool_config("rederi-agent").value().value();
    EXPECT_EQ(rederi.tool_name, "Rederi Agent");
    EXPECT_EQ(rederi.provider_name, "deepseek");
    EXPECT_EQ(rederi.base_url, "https://x");
    EXPECT_EQ(rederi.api_key_masked, "****");
}

// The file the tool reads decides, even when the user wrote it: Codex's active profile names its
// provider, OpenCode's model names its provider entry, Claude Code takes an auth token too.
TEST(CurrentToolConfig, ReportsWhatTheToolWillUse)
{
    TempHome home;
    // The JSON file holds an address and a key of its own, which must lose to the TOML file beside
    // it.
    write_file(home.home() / ".codex/config.json", R"({"base_url": "https://legacy", "api_key": "sk-legacy-000"})");
    write_file(home.home() / ".codex/config.toml",
               "model_provider = \"a\"\nprofile = \"p\"\n[profiles.p]\nmodel_provider = 'b'\n"
               "[model_providers.a]\nbase_url = \"https://a\"\n[model_providers.b]\nbase_url = \"https://b/\\u00e9\"\n"
               "experimental_bearer_token = \"sk-bbbbbbbbb\"\n");
    const auto codex = tools::get_current_tool_config("codex").value().value();
    EXPECT_EQ(codex.provider_name, "b");
    EXPECT_EQ(codex.base_url, "https://b/é");
    EXPECT_EQ(codex.api_key_masked, "sk-b...bbbb");
    // A Codex that reads no TOML file uses its built-in provider.
    write_file(home.home() / ".codex/config.toml", "model = \"x\"\n");
    // This TOML has a model but no model_provider, and the JSON file from above is still in place:
    // its legacy address does not change the answer.
    EXPECT_EQ(tools::get_current_tool_config("codex").value()->provider_name, "openai");

    // The part of "relay/m" before the slash picks the provider entry. That entry has no name
    // member, so its id is reported. The comment and the trailing commas show that the file is
    // read more leniently than strict JSON.
    write_file(home.config() / "opencode/opencode.json",
               "{\n  // mine\n  \"model\": \"relay/m\",\n  \"provider\": {\"relay\": {\"options\": "
               "{\"baseURL\": \"https://r/v1\", \"apiKey\": \"sk-rrrrrrrrr\"}}},\n}");
    const auto opencode = tools::get_current_tool_config("opencode").value().value();
    EXPECT_EQ(opencode.provider_name, "relay");
    EXPECT_EQ(opencode.base_url, "https://r/v1");
    EXPECT_EQ(opencode.api_key_masked, "sk-r...rrrr");

    // Only a token is set, so the address stays empty while the token is masked and reported in
    // the key's place.
    write_file(home.home() / ".claude/settings.json", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "tok-123456789"}})");
    const auto claude = tools::get_current_tool_config("claude-code").value().value();
    EXPECT_EQ(claude.base_url, std::nullopt);
    EXPECT_EQ(claude.api_key_masked, "tok-...6789");
}

TEST(AllToolConfigs, SevenRowsUnderTheHomeFolderWhetherOrNotTheFilesExist)
{
    TempHome home;
    const ordered_json rows = tools::get_all_tool_configs();
    ASSERT_EQ(rows.size(), 7u);
    // The order is part of the check, since rows are compared by index. A tool added to the list
    // has to be added here and to the count above.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"claude-code", ".claude/settings.json", "json"}, {"codex", ".codex/config.json", "json"},
        {"gemini-cli", ".gemini/settings.toml", "toml"},  {"opencode", ".opencode/config.json", "json"},
        {"openclaw", ".openclaw/config.json", "json"},    {"rederi-agent", ".rederi/config.yaml", "yaml"},
        {"qoder-cli", ".qoder/credentials.json", "json"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [tool_id, file, type] = expected[i];
        EXPECT_EQ(rows[i]["tool_id"], tool_id);
        EXPECT_EQ(rows[i]["config_path"], (home.home() / file).string());
        EXPECT_EQ(rows[i]["config_type"], type);
        EXPECT_TRUE(rows[i]["base_url"].is_null() && rows[i]["api_key"].is_null() && rows[i]["provider_name"].is_null());
    }
    // Forty characters are just enough to fix that tool_id comes first and tool_name second,
    // without spelling out the rest of the row.
    EXPECT_EQ(rows[0].dump().substr(0, 40), R"({"tool_id":"claude-code","tool_name":"Cl)");
}

}  // namespace
