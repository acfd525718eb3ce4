/*
 * Checks that record_skill_use() raises a "skill-invoked" event and writes its trace lines on each
 * call, while only the first of two identical calls returns a new positive id.
 */
#include "skills/library/installed_skills.h"

#include "../chat/captured_events.h"
#include "db/store/database.h"
#include "platform/paths.h"
#include "support/temp_home.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace orvane;

TEST(SkillInvoke, EveryUseIsAnnouncedAndARepeatIsAnnouncedWithIdZero)
{
    orvane::testing::TempHome home;
    // Must exist before the first use, or that announcement would be missed.
    orvane::testing::CapturedEvents events;
    const auto db = db::open_app_database().value();

    const auto first = skills::record_skill_use(db, "codex", "pdf", "PDF 处理").value();
    EXPECT_GT(first, 0);
    // Zero marks the repeat for the caller, and the event carries the same zero.
    EXPECT_EQ(skills::record_skill_use(db, "codex", "pdf", "PDF 处理").value(), 0);

    const auto announced = events.named("skill-invoked");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0]["id"], first);
    EXPECT_EQ(announced[0]["skill_name"], "PDF 处理");
    EXPECT_EQ(announced[0]["tool_id"], "codex");
    EXPECT_EQ(announced[1]["id"], 0);
    // Ten characters of date, the "T" and eight of time; fractions or a zone suffix would make it
    // longer.
    EXPECT_EQ(announced[1]["created_at"].get<std::string>().size(), 19u);  // local "YYYY-MM-DDTHH:MM:SS"

    // Two trace lines per use, in the user's private temporary folder.
    std::ifstream trace(platform::private_temp_dir().value() / "tarnwell_skill_invoke_debug.log");
    std::stringstream text;
    text << trace.rdbuf();
    std::string line;
    int lines = 0;
    while (std::getline(text, line))
        ++lines;
    EXPECT_EQ(lines, 4);
}

}  // namespace
