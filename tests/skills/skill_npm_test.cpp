#include "skills/skill_npm.h"

#include "skills/installed_skills.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane;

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

}  // namespace
