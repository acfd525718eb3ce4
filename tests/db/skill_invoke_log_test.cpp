/*
 * Tests the log of skill uses: recording with a repeat window, pruning repeats and listing the
 * latest. Instead of waiting, the tests move time by rewriting created_at through a raw
 * connection. Recording returns the new row's id, or 0 when the use was dropped as a repeat.
 */
#include "db/agent/skill_invoke_log.h"

#include "db/store/database.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;

class SkillInvokeLog : public ::testing::Test {
protected:
    orvane::testing::TempHome m_home;
    db::Database m_db = db::open_app_database().value();
    orvane::testing::RawSql m_raw{m_home.app_data() / "tarnwell.db"};

    // Moves every row `seconds` into the past, as if the uses were that old.
    void age_rows(int seconds)
    {
        // seconds must not be negative: -2 would build '--2 seconds', which is no valid modifier
        // and makes datetime return NULL.
        m_raw.exec("UPDATE skill_invoke_log SET created_at = datetime(created_at, '-" + std::to_string(seconds) +
                   " seconds')");
    }
    std::size_t rows() { return m_raw.rows("SELECT id FROM skill_invoke_log").size(); }
};

TEST_F(SkillInvokeLog, ARepeatWithinFiveSecondsIsNotStoredButOneLaterIs)
{
    const auto first = db::record_skill_invoke(m_db, "codex", "pdf", "PDF", 5).value();
    EXPECT_GT(first, 0);
    age_rows(2);
    EXPECT_EQ(db::record_skill_invoke(m_db, "codex", "pdf", "another name", 5).value(), 0);
    // The window is per tool and slug.
    EXPECT_GT(db::record_skill_invoke(m_db, "claude-code", "pdf", "", 5).value(), 0);
    EXPECT_EQ(rows(), 2u);

    age_rows(6);
    // The ages are now 8 seconds for the first codex row and 6 for claude-code, so this use is
    // outside the window and stored. Pruning then removes the first row, as a newer one has the
    // same tool and slug.
    const auto later = db::record_skill_invoke(m_db, "codex", "pdf", "PDF", 5).value();
    EXPECT_GT(later, first);
    EXPECT_EQ(db::prune_skill_invoke_log(m_db).value(), 1);
    const auto recent = db::list_recent_skill_invokes(m_db, 50).value();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].id, later);
    EXPECT_EQ(recent[1].tool_id, "claude-code");
    EXPECT_EQ(recent[1].skill_name, "");
}

TEST_F(SkillInvokeLog, WindowedPruningLeavesOlderRepeatsAndANegativeWindowMatchesNothing)
{
    m_raw.exec("INSERT INTO skill_invoke_log (tool_id, skill_slug, created_at) VALUES "
               "('a', 's', datetime('now', '-60 seconds')), ('a', 's', datetime('now', '-50 seconds')), "
               "('a', 's', datetime('now')), ('a', 's', datetime('now')), ('b', 's', datetime('now'))");
    EXPECT_EQ(db::prune_recent_skill_invokes(m_db, -1).value(), 0);
    // Only the two current 'a' rows repeat within 5 seconds, so one goes and 4 remain. The
    // unlimited prune then removes the rows aged 60 and 50 seconds.
    EXPECT_EQ(db::prune_recent_skill_invokes(m_db, 5).value(), 1);
    EXPECT_EQ(rows(), 4u);
    EXPECT_EQ(db::prune_skill_invoke_log(m_db).value(), 2);
    EXPECT_EQ(db::list_recent_skill_invokes(m_db, 0).value().size(), 0u);
    EXPECT_EQ(db::list_recent_skill_invokes(m_db, 1).value().at(0).tool_id, "b");
}

}  // namespace
