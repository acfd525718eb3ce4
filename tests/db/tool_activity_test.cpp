/*
 * Exercises the tool activity log against a database opened in a temporary home. The fixture
 * inserts six rows through the product's own calls, and the expected ids below refer to those
 * rows. One parameterized test covers paging and filters of the audit list. The others check the
 * JSON form of entries, the list of one session, the removal of a session, and a row that cannot
 * be read.
 */
#include "db/agent/tool_activity.h"

#include "core/json.h"
#include "db/agent/chat_sessions.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;
using db::AuditLogQuery;

// Rows 1 to 6, oldest first: (session, name). Session "sess_a" has a row, "sess_gone" has none.
class AuditLog : public ::testing::Test {
protected:
    AuditLog() : m_db(db::open_app_database().value())
    {
        // The id comes from the insert's result, so tests compare against m_session instead of a
        // fixed text.
        m_session = db::insert_chat_session(m_db, "codex", std::nullopt).value().id;
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(db::set_chat_session_title(m_db, m_session, "修复构建"));
        // The position in this list is the row id: m_session owns 1, 2, 4 and 6, and "sess_gone"
        // owns 3 and 5. Reordering the list breaks the expected ids below.
        const std::pair<std::string, const char*> rows[] = {
            {m_session, "read_file"}, {m_session, "run_command"}, {"sess_gone", "read_file"},
            {m_session, "context_compress"}, {"sess_gone", "run_command"}, {m_session, "read_file"}};
        // The round runs on across both sessions, so each row's round equals its id.
        std::int64_t round = 1;
        for (const auto& [session, name] : rows)
            EXPECT_TRUE(db::insert_tool_activity(m_db, session, round++, name, R"({"path":"a"})", "preview"));
    }

    std::vector<std::int64_t> ids(const AuditLogQuery& query)
    {
        std::vector<std::int64_t> out;
        const auto entries = db::list_audit_log_page(m_db, query).value();
        for (const auto& entry : entries)
            out.push_back(entry.id);
        return out;
    }

    // Declared before m_db, so the temporary home is in place when the database opens and is
    // removed only after it closes.
    orvane::testing::TempHome m_home;
    db::Database m_db;
    std::string m_session;
};

// `name` becomes the test's name; `ids` are the expected row ids, newest first.
struct PageCase {
    const char* name;
    std::int64_t limit;
    std::int64_t offset;
    std::optional<std::string> tool_filter;
    // A flag instead of an id, because the cases are built before the fixture has created its
    // session.
    bool filter_by_session;
    std::vector<std::int64_t> ids;
};
void PrintTo(const PageCase& value, std::ostream* out) { *out << value.name; }
class AuditLogPage : public AuditLog, public ::testing::WithParamInterface<PageCase> {};

TEST_P(AuditLogPage, SelectsNewestFirst)
{
    const auto& page = GetParam();
    AuditLogQuery query{page.limit, page.offset, page.tool_filter, std::nullopt};
    if (page.filter_by_session)
        query.session_filter = m_session;
    EXPECT_EQ(ids(query), page.ids);
}

// The filters apply before the offset and limit. In the last case they leave rows 6 and 1, the
// offset skips 6, and the limit takes 1.
INSTANTIATE_TEST_SUITE_P(
    Pages, AuditLogPage,
    ::testing::Values(PageCase{"defaults", 200, 0, std::nullopt, false, {6, 5, 4, 3, 2, 1}},
                      PageCase{"limit_and_offset", 2, 1, std::nullopt, false, {5, 4}},
                      PageCase{"negative_limit_has_no_bound", -1, 2, std::nullopt, false, {4, 3, 2, 1}},
                      PageCase{"negative_offset_counts_as_zero", 2, -5, std::nullopt, false, {6, 5}},
                      PageCase{"tool_filter_is_exact", 200, 0, "read_file", false, {6, 3, 1}},
                      PageCase{"tool_filter_is_case_sensitive", 200, 0, "READ_FILE", false, {}},
                      PageCase{"empty_tool_filter_is_none", 200, 0, "", false, {6, 5, 4, 3, 2, 1}},
                      PageCase{"session_filter", 200, 0, std::nullopt, true, {6, 4, 2, 1}},
                      PageCase{"both_filters_then_the_page", 1, 1, "read_file", true, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditLog, EntriesCarryTheSessionTitleOrEmptyForAGoneSession)
{
    // A limit of 2 yields rows 6 and 5, one from each session.
    const auto entries = db::list_audit_log_page(m_db, {2, 0, std::nullopt, std::nullopt}).value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].session_title, "修复构建");
    EXPECT_EQ(entries[1].session_id, "sess_gone");
    EXPECT_EQ(entries[1].session_title, "");
    // Comparing the dumped text also fixes the key order, and shows that arguments stay a JSON
    // string instead of a nested object.
    EXPECT_EQ(dump_json(ordered_json(entries[1])),
              fmt::format(R"({{"id":5,"session_id":"sess_gone","session_title":"","round":5,"name":"run_command",)"
                          R"("arguments":"{{\"path\":\"a\"}}","result_preview":"preview","created_at":{}}})",
                          entries[1].created_at));
}

TEST_F(AuditLog, SessionActivityIsInInsertionOrderAndGoesWithTheSession)
{
    std::vector<std::string> names;
    const auto rows = db::list_session_tool_activity(m_db, m_session).value();
    for (const auto& row : rows)
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"read_file", "run_command", "context_compress", "read_file"}));
    const auto first = db::list_session_tool_activity(m_db, m_session).value().front();
    EXPECT_EQ(dump_json(ordered_json(first)),
              fmt::format(R"({{"id":1,"session_id":"{}","round":1,"name":"read_file","arguments":"{{\"path\":\"a\"}}",)"
                          R"("result_preview":"preview","created_at":{}}})",
                          m_session, first.created_at));

    // Removing the session takes rows 1, 2, 4 and 6 with it. Rows 5 and 3 belong to the other id
    // and stay.
    ASSERT_TRUE(db::remove_chat_session(m_db, m_session));
    EXPECT_TRUE(db::list_session_tool_activity(m_db, m_session).value().empty());
    EXPECT_EQ(ids({200, 0, std::nullopt, std::nullopt}), (std::vector<std::int64_t>{5, 3}));
}

// The table allows NULL in `arguments`; such a row cannot be read as text and fails both readers.
TEST_F(AuditLog, RowWithANullTextFailsTheWholeList)
{
    // Row 2 is a run_command of m_session, so both unfiltered lists include it.
    ASSERT_TRUE(m_db.with_connection([&](db::Connection& connection) {
        return connection.execute("UPDATE chat_tool_activity SET arguments = NULL WHERE id = 2");
    }));
    EXPECT_FALSE(db::list_session_tool_activity(m_db, m_session));
    EXPECT_FALSE(db::list_audit_log_page(m_db, {200, 0, std::nullopt, std::nullopt}));
    // The tool filter leaves row 2 out of the result, so its NULL does no harm here.
    EXPECT_TRUE(db::list_audit_log_page(m_db, {200, 0, std::string("read_file"), std::nullopt}));
}

}  // namespace
