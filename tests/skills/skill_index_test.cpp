/*
 * Checks the run that turns each skill folder's SKILL.md into a row of memory_embeddings. A test
 * writes skill folders, calls index_skill_embeddings() and then compares three traces: the stored
 * rows, the texts the loopback peer received and the captured log. The fixture stores no API key,
 * so a test that expects requests must call use_key() before the run. Runs within one test share
 * the database, which is how a second run shows what was remembered from the first.
 */
#include "skills/library/skill_index.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "peers/http_peer.h"
#include "skills/library/installed_skills.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;

struct Row {
    std::string source_id, content, model;
    std::size_t floats = 0;
};

std::string repeat(std::string_view piece, int count)
{
    // The count is of pieces, not bytes: a Chinese character takes three bytes in UTF-8, so 2000
    // of them make a 6000-byte string.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The embedding provider is the seeded "volcengine" row pointed at a loopback stand-in that answers
// every text with a three-number vector; log lines are captured.
class SkillIndex : public ::testing::Test {
protected:
    SkillIndex()
    {
        peer.on("POST", "/v1/embeddings", [](const PeerRequest&, PeerResponse& response) {
            response.headers = {{"Content-Type", "application/json"}};
            response.body = R"({"data":[{"embedding":[0.25, -1, 2]}]})";
        });
        EXPECT_TRUE(db::insert_provider(database, "volcengine", "Volcengine", peer.url("/v1"), "", "cn"));
        EXPECT_TRUE(db::write_setting(database, db::embedding_model_setting, "embed-small"));
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines)));
        // The pattern reaches loggers that are already registered, so it has to follow
        // set_default_logger(). With "%v" a line is the bare message and its newline, which the
        // tests match exactly.
        spdlog::set_pattern("%v");
    }
    // The default logger is process-wide and its sink refers to `lines`. This body runs before the
    // members are destroyed, so replacing the logger here keeps later log calls from writing to a
    // dead stream.
    ~SkillIndex() override { spdlog::set_default_logger(std::make_shared<spdlog::logger>("none")); }

    void use_key() { ASSERT_TRUE(db::store_provider_api_key(database, "volcengine", "sk-test")); }

    // Without a readme only the folder is made. Calling it again for the same slug truncates and
    // rewrites SKILL.md, which is how a test changes an existing skill.
    static void skill(const std::string& slug, std::optional<std::string> readme)
    {
        fs::create_directories(skills::skills_dir() / slug);
        if (readme)
            std::ofstream(skills::skills_dir() / slug / "SKILL.md", std::ios::binary) << *readme;
    }

    // The stored skill rows in id order.
    std::vector<Row> rows()
    {
        return database
            .with_connection([](db::Connection& connection) -> Result<std::vector<Row>> {
                auto statement = TRY(connection.prepare(
                    "SELECT source_id, content, model, embedding FROM memory_embeddings WHERE source_type = 'skill' ORDER BY id"));
                std::vector<Row> found;
                // The vector is stored as four-byte floats, so the peer's three numbers come back
                // as a 12-byte blob and count as 3.
                while (TRY(statement.step()))
                    found.push_back({TRY(statement.text(0)), TRY(statement.text(1)), TRY(statement.text(2)),
                                     TRY(statement.blob(3)).size() / 4});
                return found;
            })
            .value();
    }

    std::vector<std::string> sent_inputs()
    {
        // Each request must carry `input` as one string; a list of texts would make get() throw.
        std::vector<std::string> inputs;
        for (const auto& request : peer.requests())
            inputs.push_back(parse_json(request.body).value().at("input").get<std::string>());
        return inputs;
    }

    // Declared first so that the temporary home is in place before the database opens and outlives
    // it on teardown.
    orvane::testing::TempHome home;
    db::Database database = db::open_app_database().value();
    HttpPeer peer;
    std::ostringstream lines;
};

TEST_F(SkillIndex, StoresOneRowPerSkillWithSkillMdAndNothingTwice)
{
    use_key();
    skill("alpha", "# Alpha\n做事");
    skill("beta", "# Beta");
    skill("no-readme", std::nullopt);
    // The bytes FF FE cannot occur in UTF-8. The space after them also ends the hex escape, which
    // would otherwise take in the "b" and "a".
    skill("not-text", std::string("\xff\xfe bad", 6));
    std::ofstream(skills::skills_dir() / "loose.md") << "a file, not a skill";

    skills::index_skill_embeddings(database);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    // Ids follow the order in which the skills were indexed, which the test does not rely on.
    std::ranges::sort(stored, {}, &Row::source_id);
    EXPECT_EQ(stored[0].source_id, "alpha");
    EXPECT_EQ(stored[0].content, "技能 alpha: # Alpha\n做事");
    EXPECT_EQ(stored[0].model, "embed-small");
    EXPECT_EQ(stored[0].floats, 3u);
    EXPECT_EQ(stored[1].source_id, "beta");
    EXPECT_EQ(peer.hits("/v1/embeddings"), 2u);
    const auto log = lines.str();
    EXPECT_NE(log.find("[skills] indexed skill 'alpha'\n"), std::string::npos);
    EXPECT_NE(log.find("[skills] indexed skill 'beta'\n"), std::string::npos);
    EXPECT_EQ(log.find("no-readme"), std::string::npos);
    EXPECT_EQ(log.find("not-text"), std::string::npos);

    // A later run sends nothing for skills that have their row, even with a changed SKILL.md.
    skill("alpha", "# Alpha, changed");
    skill("gamma", "# Gamma");
    skills::index_skill_embeddings(database);
    // Two requests came from the first run and one from gamma; alpha's new text would have made it
    // four.
    EXPECT_EQ(peer.hits("/v1/embeddings"), 3u);
    EXPECT_EQ(sent_inputs().back(), "# Gamma");
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(SkillIndex, SendsTheFirstTwoThousandCharactersAndStoresThemAfterThePrefix)
{
    use_key();
    const auto exact = repeat("字", 2000);
    skill("long", repeat("长", 5000));
    skill("exact", exact);
    // 1999 letters and the emoji are exactly 2000 code points, so the cut falls right after the
    // emoji. Counting bytes or UTF-16 units would split it or lose it.
    skill("mixed", repeat("a", 1999) + "😀" + "tail");

    skills::index_skill_embeddings(database);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    std::ranges::sort(stored, {}, &Row::source_id);
    EXPECT_EQ(stored[0].content, "技能 exact: " + exact);
    EXPECT_EQ(stored[1].content, "技能 long: " + repeat("长", 2000));
    EXPECT_EQ(stored[2].content, "技能 mixed: " + repeat("a", 1999) + "😀");
    // Sorted by bytes, the ASCII text comes first, then 字 (E5...), then 长 (E9...). The inputs lack
    // the "技能 ..." prefix, which is added to the stored content only.
    auto inputs = sent_inputs();
    std::ranges::sort(inputs);
    EXPECT_EQ(inputs, (std::vector<std::string>{repeat("a", 1999) + "😀", exact, repeat("长", 2000)}));
}

TEST_F(SkillIndex, WithoutAKeyEverySkillIsSkippedAndTriedAgainNextRun)
{
    skill("alpha", "# Alpha");
    skills::index_skill_embeddings(database);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(peer.hits("/v1/embeddings"), 0u);
    EXPECT_NE(lines.str().find("[skills] 索引 'alpha' 跳过: embedding api_key 未配置（请在设置里填好所选 provider 的 key）"),
              std::string::npos);

    // The skipped skill left no row, so the next run takes it up again.
    use_key();
    skills::index_skill_embeddings(database);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].source_id, "alpha");
}

TEST_F(SkillIndex, AFailingProviderStoresNothingAndAMissingFolderIsNoError)
{
    skills::index_skill_embeddings(database);  // no skills folder yet
    use_key();
    // Registering the path again replaces the fixture's successful answer.
    peer.on("POST", "/v1/embeddings", [](const PeerRequest&, PeerResponse& response) {
        response.status = 500;
        response.body = "down";
    });
    skill("alpha", "# Alpha");
    skills::index_skill_embeddings(database);
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(lines.str().find("[skills] 索引 'alpha' 跳过: embedding HTTP 500"), std::string::npos);
}

}  // namespace
