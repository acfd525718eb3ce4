#include "skills/market/skill_npm.h"

#include "skills/library/installed_skills.h"
#include "support/file_text.h"
#include "support/local_registry.h"
#include "support/temp_home.h"

#include "core/json.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace orvane;
namespace fs = std::filesystem;

using orvane::json;
using orvane::testing::read_file;

TEST(SkillNpm, RefusesWhatIsNoRegistryNameBeforeNpmRuns)
{
    orvane::testing::TempHome home;
    for (const char* name : {"a b", "a&b", "a|b", "a>b", "x^", "50%", "a\"b", "../x", "https://x/y.tgz", "-g"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(skills::install_skill_via_npm(name, "s", "S"));
    }
    EXPECT_FALSE(skills::install_skill_via_npm("@scope/tool", "..", "S"));
    EXPECT_FALSE(std::filesystem::exists(skills::skills_dir()));
}

// npm, as the command runs it, installs from a local verdaccio; the machine's global prefix is one
// of the test's, which nothing may reach.
class SkillNpmRegistry : public ::testing::Test {
protected:
    SkillNpmRegistry()
    {
        setenv("npm_config_registry", registry.url().c_str(), 1);
        setenv("npm_config_userconfig", registry.npmrc().c_str(), 1);
        setenv("npm_config_prefix", global_prefix.c_str(), 1);
    }
    ~SkillNpmRegistry() override
    {
        for (const char* name : {"npm_config_registry", "npm_config_userconfig", "npm_config_prefix"})
            unsetenv(name);
    }

    orvane::testing::TempHome home;
    orvane::testing::LocalRegistry registry;
    fs::path global_prefix = home.root() / "npm-global";
};

// A package of `name` and `version` with a SKILL.md that says `says` (none when empty), published
// to `registry` under `tag`.
void publish_skill(const orvane::testing::LocalRegistry& registry, const fs::path& dir, std::string_view name,
                   std::string_view version, std::string_view says, std::string_view tag = {})
{
    orvane::testing::write_fixture_package(dir, name, version);
    if (!says.empty())
        std::ofstream(dir / "SKILL.md") << says;
    registry.publish(dir, tag);
}

TEST_F(SkillNpmRegistry, AScopedPackageInstallsIntoTheProgramsPrefixAndMarksItsSkillFolder)
{
    publish_skill(registry, home.root() / "pkg1", "@scope/skill-tool", "1.0.0", "# Tool\n");
    const auto folder = skills::skills_dir() / "skill-tool";
    const auto package = skills::npm_skill_prefix("skill-tool") / "node_modules/@scope/skill-tool";

    const auto installed = skills::install_skill_via_npm("@scope/skill-tool", "skill-tool", "Skill Tool");
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(*installed, "已安装: Skill Tool (via npm)");
    EXPECT_TRUE(fs::exists(package / "package.json"));
    EXPECT_FALSE(fs::exists(global_prefix));
    EXPECT_EQ(read_file(folder / ".npm"), "@scope/skill-tool");
    const auto listed = skills::get_installed_skills().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].slug, "skill-tool");

    // A reinstall of a newer version rewrites the marker and leaves the folder's other files alone.
    std::ofstream(folder / "notes.txt") << "mine";
    std::ofstream(folder / ".npm") << "stale";
    publish_skill(registry, home.root() / "pkg2", "@scope/skill-tool", "1.0.1", "# Tool\n");
    ASSERT_TRUE(skills::install_skill_via_npm("@scope/skill-tool@1.0.1", "skill-tool", "Skill Tool"));
    EXPECT_EQ(read_file(folder / ".npm"), "@scope/skill-tool@1.0.1");
    EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
    EXPECT_NE(read_file(package / "package.json").find("1.0.1"), std::string::npos);
}

// A skill package's install scripts never run (a skill is its files), and the skill is then found
// where npm put it: listed for use, its SKILL.md read from the package's folder.
TEST_F(SkillNpmRegistry, APackagesInstallScriptsNeverRunAndItsSkillIsFoundInThePrefix)
{
    const auto ran = home.root() / "scripts-ran";
    const auto dir = home.root() / "scripted";
    fs::create_directories(dir);
    json manifest = {{"name", "scripted-skill"}, {"version", "1.0.0"}, {"scripts", json::object()}};
    for (const char* stage : {"preinstall", "install", "postinstall", "prepare"})
        manifest["scripts"][stage] = fmt::format("echo {} >> '{}'", stage, ran.string());
    std::ofstream(dir / "package.json") << manifest.dump();
    std::ofstream(dir / "SKILL.md") << "# Scripted\nDoes things.\n";
    registry.publish(dir);
    fs::remove(ran);  // what publishing itself ran

    const auto installed = skills::install_skill_via_npm("scripted-skill", "scripted", "Scripted");
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
    const auto listed = skills::get_installed_skills().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].slug, "scripted");
    EXPECT_FALSE(listed[0].saved_only);
    EXPECT_EQ(skills::get_skill_readme("scripted").value(), "# Scripted\nDoes things.\n");
    EXPECT_EQ(skills::skill_content_folder(skills::skills_dir() / "scripted"),
              skills::npm_skill_prefix("scripted") / "node_modules/scripted-skill");
}

// A package without SKILL.md is no skill: nothing of it stays, nothing is listed, and a working
// install of the same slug is kept as it was.
TEST_F(SkillNpmRegistry, APackageWithoutSkillMdIsRemovedAndRefused)
{
    publish_skill(registry, home.root() / "plain", "plain-package", "1.0.0", "");
    const auto refused = skills::install_skill_via_npm("plain-package", "plain", "Plain");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "npm 包中没有 SKILL.md，不是有效的技能");
    EXPECT_FALSE(fs::exists(skills::skills_dir() / "plain"));
    EXPECT_FALSE(fs::exists(skills::npm_skill_prefix("plain")));
    EXPECT_FALSE(fs::exists(skills::npm_skills_prefix() / "staging" / "plain"));
    EXPECT_TRUE(skills::get_installed_skills().value().empty());

    publish_skill(registry, home.root() / "good", "shifting-skill", "1.0.0", "# Good\n");
    ASSERT_TRUE(skills::install_skill_via_npm("shifting-skill", "shifting", "Shifting"));
    publish_skill(registry, home.root() / "emptied", "shifting-skill", "1.1.0", "");
    EXPECT_EQ(skills::install_skill_via_npm("shifting-skill@1.1.0", "shifting", "Shifting").error().text,
              "npm 包中没有 SKILL.md，不是有效的技能");
    EXPECT_EQ(read_file(skills::skills_dir() / "shifting" / ".npm"), "shifting-skill");
    EXPECT_EQ(skills::get_skill_readme("shifting").value(), "# Good\n");
}

// Two slugs from one package, one at another tag: each keeps its own files, and removing one
// leaves the other's whole.
TEST_F(SkillNpmRegistry, TwoSlugsOfOnePackageKeepTheirOwnFiles)
{
    publish_skill(registry, home.root() / "stable", "@acme/skill-pdf", "1.0.0", "# PDF stable\n");
    publish_skill(registry, home.root() / "beta", "@acme/skill-pdf", "2.0.0-beta.1", "# PDF beta\n", "beta");
    ASSERT_TRUE(skills::install_skill_via_npm("@acme/skill-pdf", "pdf", "PDF"));
    ASSERT_TRUE(skills::install_skill_via_npm("@acme/skill-pdf@beta", "pdf-beta", "PDF beta"));
    EXPECT_EQ(skills::get_skill_readme("pdf").value(), "# PDF stable\n");
    EXPECT_EQ(skills::get_skill_readme("pdf-beta").value(), "# PDF beta\n");

    ASSERT_TRUE(skills::uninstall_skill("pdf-beta"));
    EXPECT_FALSE(fs::exists(skills::npm_skill_prefix("pdf-beta")));
    EXPECT_EQ(skills::get_skill_readme("pdf").value(), "# PDF stable\n");
    EXPECT_NE(read_file(skills::npm_skill_prefix("pdf") / "node_modules/@acme/skill-pdf/package.json").find("1.0.0"),
              std::string::npos);
}

// A skill that an earlier version installed into the one shared prefix is still read there.
TEST(SkillNpm, ASkillInTheEarlierSharedPrefixIsStillFound)
{
    orvane::testing::TempHome home;
    const auto package = skills::npm_skills_prefix() / "node_modules/@acme/old-skill";
    fs::create_directories(package);
    std::ofstream(package / "SKILL.md") << "# Old\n";
    fs::create_directories(skills::skills_dir() / "old");
    std::ofstream(skills::skills_dir() / "old" / ".npm") << "@acme/old-skill";
    EXPECT_EQ(skills::skill_content_folder(skills::skills_dir() / "old"), package);
    EXPECT_EQ(skills::get_skill_readme("old").value(), "# Old\n");
}

TEST_F(SkillNpmRegistry, AnUnknownPackageFailsWithNpmsWordsAndWritesNothing)
{
    fs::create_directories(skills::skills_dir() / "ghost");
    std::ofstream(skills::skills_dir() / "ghost" / ".npm") << "earlier-package";

    const auto failed = skills::install_skill_via_npm("orvane-no-such-skill", "ghost", "Ghost");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("npm 安装失败: ")) << failed.error().text;
    EXPECT_NE(failed.error().text.find("404"), std::string::npos) << failed.error().text;
    EXPECT_EQ(read_file(skills::skills_dir() / "ghost" / ".npm"), "earlier-package");
    EXPECT_FALSE(skills::install_skill_via_npm("orvane-no-such-skill", "fresh", "Fresh"));
    EXPECT_FALSE(fs::exists(skills::skills_dir() / "fresh"));
}

}  // namespace
