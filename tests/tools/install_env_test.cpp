/*
 * Checks the environment report and the toolchain detection against the machine the tests run on,
 * so the results depend on what is installed there.
 */
#include "tools/detection/install_env.h"

#include "core/json.h"
#include "platform/paths.h"
#include "support/temp_home.h"
#include "tools/detection/detection.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace orvane;

// Against the real machine: the build installs WebKitGTK, and the tests run beside node, npm, git
// and python3.
TEST(InstallEnv, ReportsThisMachine)
{
    const auto report = tools::check_install_env();
    EXPECT_EQ(report.webview2, "ok");
    EXPECT_EQ(report.admin, ::geteuid() == 0);
    // The running executable is the test binary, so its own folder is the expected install path.
    EXPECT_EQ(report.install_path, platform::current_executable().value().parent_path().string());
    EXPECT_GT(report.disk_free_mb, 0u);

    // Compared as text, not as parsed JSON, because the order of the first two members is part of
    // what is checked.
    const auto text = dump_json(tools::to_json(report));
    EXPECT_TRUE(text.starts_with(R"({"webview2":"ok","admin":)")) << text;
    EXPECT_NE(text.find(R"(,"disk_free_mb":)"), std::string::npos) << text;
}

TEST(InstallEnv, FindsTheToolchainOnThisMachine)
{
    orvane::testing::TempHome home;  // PATH stays the machine's
    const auto details = tools::detect_tools_detail();
    for (const char* id : {"env-node", "env-npm", "env-git", "env-python"}) {
        const auto found = std::find_if(details.begin(), details.end(), [&](const auto& d) { return d.tool_id == id; });
        // Must stop the test here: found is dereferenced next, and end() has no element.
        ASSERT_NE(found, details.end());
        EXPECT_TRUE(found->installed) << id;
    }
}

}  // namespace
