// open_install_page against a stand-in opener: only a web or mail address reaches it, whole and as one
// argument, and the answer follows how the opener ended. install_npm_package against a local registry.
#include "commands/tools/tool_commands.h"
#include "commands/tools/tool_install_commands.h"

#include "core/json.h"
#include "db/store/database.h"
#include "support/local_registry.h"
#include "support/npm_prefix.h"
#include "support/temp_home.h"
#include "tools/detection/detection.h"
#include "tools/detection/local_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using orvane::json;
using orvane::commands::Context;

// `script` is the opener's shell body; RECORD in it is replaced by the file it may write.
struct OpenCase {
    const char* name;
    const char* script;      // null: no opener at the configured path
    const char* answer;      // the success text, or null
    const char* error;       // the error text, or null; "…" at its end matches any rest
};

class OpenInstallPage : public testing::TestWithParam<OpenCase> {
protected:
    void TearDown() override { unsetenv("ORVANE_OPENER"); }
    orvane::testing::TempHome m_home;
};

constexpr const char* url = "https://example.test/install?a=1&b=$(id) | cat";

TEST_P(OpenInstallPage, AnswersHowTheOpenerEnded)
{
    const auto& param = GetParam();
    const fs::path stub = m_home.root() / "opener";
    const fs::path record = m_home.root() / "opened";
    if (param.script) {
        std::string script = param.script;
        script.replace(script.find("RECORD"), 6, record.string());
        std::ofstream(stub) << "#!/bin/sh\n" << script << "\n";
        ::chmod(stub.c_str(), 0755);
    }
    setenv("ORVANE_OPENER", stub.c_str(), 1);

    Context context;
    const auto answer = orvane::commands::open_install_page(context, json{{"url", url}});
    if (param.answer) {
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(*answer, param.answer);
        std::ifstream file(record);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), std::string(url) + "\n1");
        return;
    }
    ASSERT_FALSE(answer);
    const std::string expected = param.error;
    if (expected.ends_with("…"))
        EXPECT_TRUE(answer.error().text.starts_with(expected.substr(0, expected.size() - 3))) << answer.error().text;
    else
        EXPECT_EQ(answer.error().text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Openers, OpenInstallPage,
    testing::Values(
        OpenCase{"opened", R"(printf '%s\n%s' "$1" "$#" > "RECORD")",
                 "已打开: https://example.test/install?a=1&b=$(id) | cat", nullptr},
        OpenCase{"no_handler", "echo 'no method available' >&2; touch \"RECORD\"; exit 3", nullptr,
                 "打开失败: no method available\n"},
        OpenCase{"no_opener", nullptr, nullptr, "打开失败: …"}),
    [](const auto& info) { return std::string(info.param.name); });

// The control in the table above: a web address does reach the opener. These never do.
TEST(OpenInstallPageAddress, RefusesWhatIsNotAWebOrMailAddressWithoutStartingTheOpener)
{
    orvane::testing::TempHome home;
    const fs::path record = home.root() / "opened";
    const fs::path stub = home.root() / "opener";
    std::ofstream(stub) << "#!/bin/sh\ntouch \"" << record.string() << "\"\n";
    ::chmod(stub.c_str(), 0755);
    setenv("ORVANE_OPENER", stub.c_str(), 1);
    for (const char* address : {"file:///etc/passwd", "/usr/share/applications/x.desktop", "-e", "javascript:alert(1)"}) {
        Context context;
        const auto answer = orvane::commands::open_install_page(context, json{{"url", address}});
        ASSERT_FALSE(answer) << address;
        EXPECT_EQ(answer.error().text, "打开失败: 只能打开 http、https 或 mailto 地址");
    }
    unsetenv("ORVANE_OPENER");
    EXPECT_FALSE(fs::exists(record));
}

// The detection list's install button: a managed tool's package lands in the tools folder, where
// detection looks, not in npm's global folder; every detection then counts it as installed, though
// neither its folder under HOME nor its command on PATH exists.
TEST(InstallNpmPackage, PutsAManagedToolWhereDetectionFindsIt)
{
    // npm's own global folder, should the package go there, is the test process's.
    const auto npm_prefix = orvane::testing::process_npm_prefix();
    orvane::testing::TempHome home;
    orvane::testing::LocalRegistry registry;
    registry.publish(orvane::testing::write_fixture_package(home.root() / "pkg", "@openai/codex", "1.0.0"));
    setenv("ORVANE_NPM_REGISTRY_URL", registry.url().c_str(), 1);
    setenv("npm_config_prefix", npm_prefix.c_str(), 1);
    struct Unset {
        ~Unset()
        {
            unsetenv("ORVANE_NPM_REGISTRY_URL");
            unsetenv("npm_config_prefix");
        }
    } unset;

    Context context;
    const auto answer = orvane::commands::install_npm_package(context, json{{"pkg", "@openai/codex"}});
    ASSERT_TRUE(answer) << answer.error().text << answer.error().detail;
    EXPECT_EQ(*answer, "@openai/codex 安装成功");
    EXPECT_EQ(orvane::tools::tools_folder_package_version("@openai/codex").value_or(""), "1.0.0");
    const auto details = orvane::tools::detect_tools_detail();
    const auto codex = std::find_if(details.begin(), details.end(), [](const auto& row) { return row.tool_id == "codex"; });
    ASSERT_NE(codex, details.end());
    EXPECT_TRUE(codex->installed);
    EXPECT_EQ(orvane::tools::detect_installed_tools(), std::vector<std::string>{"codex"});
    context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
    const auto pairs = orvane::commands::get_cli_tools_with_installed(context, json::object());
    ASSERT_TRUE(pairs) << pairs.error().text;
    std::vector<std::string> paired;
    for (const auto& pair : *pairs)
        if (pair[1].get<bool>())
            paired.push_back(pair[0]["id"].get<std::string>());
    EXPECT_EQ(paired, std::vector<std::string>{"codex"});
}

}  // namespace
