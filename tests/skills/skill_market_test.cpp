/*
 * Checks how skills are searched for, downloaded and installed from a hub, a given package
 * address, an install link or a command-line tool, and how the published index is edited. Tests
 * register answers with serve(), call the function and compare the returned text, the files under
 * skills_dir() and often the number of requests. Serving a path again replaces its earlier answer,
 * so the steps inside a test depend on their order. The hub's address comes from an environment
 * variable set by the fixture, while the index and link functions take theirs as an argument.
 */
#include "skills/market/install_link.h"
#include "skills/market/skill_download.h"
#include "skills/market/skill_endpoints.h"
#include "skills/market/skill_hub.h"
#include "skills/market/skills_index.h"

#include "../chat/captured_events.h"
#include "core/files/zip_archive.h"
#include "peers/http_peer.h"
#include "skills/library/installed_skills.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace orvane;
using namespace orvane::skills;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;
namespace fs = std::filesystem;

using orvane::testing::read_file;

// The smallest package that installs: one top folder with SKILL.md directly inside it.
std::string package(std::string readme)
{
    return write_zip_bytes(std::vector<ZipEntry>{{"pkg/SKILL.md", ZipEntryKind::File, 0644, std::move(readme)}})
        .value();
}

// One loopback peer standing in for both the hub and the maker's site.
class SkillServices : public ::testing::Test {
protected:
    SkillServices()
    {
        // The environment belongs to the whole process, so the destructor removes the variable
        // again; otherwise later tests would be pointed at a peer that is gone.
        setenv(skillhub_url_variable, m_peer.url().c_str(), 1);
    }
    ~SkillServices() override
    {
        unsetenv(skillhub_url_variable);
    }
    void serve(const std::string& path, int status, std::string type, std::string body)
    {
        // Captures by value because the handler runs long after serve() has returned. An empty
        // type leaves the Content-Type header out altogether.
        m_peer.on("GET", path, [=](const PeerRequest&, PeerResponse& response) {
            response.status = status;
            if (!type.empty())
                response.headers = {{"Content-Type", type}};
            response.body = body;
        });
    }

    orvane::testing::TempHome m_home;
    HttpPeer m_peer;
};

TEST_F(SkillServices, SearchEncodesTheQueryAndDropsHitsOfTheOtherSource)
{
    serve("/api/v1/search", 200, "application/json",
          R"({"results":[{"slug":"my skill","name":"A","source":"ClawHub"},{"slug":"b","name":"B"}]})");
    auto found = search_skills("pdf 工具 a+b&c", 20);
    ASSERT_TRUE(found) << found.error().text;
    // Spaces become %20 and 工具 its six UTF-8 bytes. The typed "+" and "&" have to be escaped too,
    // or they would read as a space and as the start of another parameter.
    EXPECT_EQ(m_peer.requests().back().query, "q=pdf%20%E5%B7%A5%E5%85%B7%20a%2Bb%26c&limit=20");
    EXPECT_EQ(m_peer.requests().back().header("user-agent"), "Orvane/1.0");
    // The hit marked ClawHub is dropped and the one that names no source is kept. The latter has
    // no address of its own, so one is built from the hub's address and the slug.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].download_url, m_peer.url() + "/api/v1/download?slug=b");
    EXPECT_TRUE((*found)[0].downloadable);

    serve("/api/v1/search", 500, "text/html", "<html>oops</html>");
    EXPECT_EQ(search_skills("x", 5).error().text, "技能中心返回 HTTP 500 Internal Server Error");
    serve("/api/v1/search", 200, "text/html", "<html>oops</html>");
    EXPECT_TRUE(search_skills("x", 5).error().text.starts_with("解析搜索结果失败: "));
    // A 404 with an empty object counts as no hits, unlike the 500 above, which is an error.
    serve("/api/v1/search", 404, "application/json", "{}");
    EXPECT_TRUE(search_skills("x", 5).value().empty());
    // An absent description is accepted, as in the first answer, but an explicit null fails the
    // whole search.
    serve("/api/v1/search", 200, "application/json", R"({"results":[{"slug":"a","name":"A","description":null}]})");
    EXPECT_FALSE(search_skills("x", 5));
}

TEST_F(SkillServices, AMarketErrorPageNeverReplacesAnInstalledSkill)
{
    serve("/pkg.zip", 200, "application/zip", package("# Good\n"));
    EXPECT_EQ(install_skill_from_market("s", "好技能", m_peer.url() + "/pkg.zip").value(), "已安装: 好技能");
    EXPECT_EQ(read_file(skills_dir() / "s/SKILL.md"), "# Good\n");

    // With the given address failing, the hub's download is tried next and then the command-line
    // tool. The content type is reported in lower case, so UTF-8 is served here and utf-8 expected
    // below.
    serve("/bad.zip", 200, "text/html; charset=UTF-8", "<html>login</html>");
    serve("/api/v1/download", 404, "text/html", "missing");
    auto failed = install_skill_from_market("s", "s", m_peer.url() + "/bad.zip");
    ASSERT_FALSE(failed);
    // The given address's failure is the one named, once; the hub's 404 after it would hide it.
    EXPECT_EQ(failed.error().text,
              fmt::format("下载失败 ({}/bad.zip): 非 ZIP 响应 (Content-Type: text/html; charset=utf-8) "
                          "(且未找到 skillhub CLI，无法自动安装)",
                          m_peer.url()));
    // These 22 bytes are the end record of an empty ZIP. They begin with "PK" but not with a file
    // entry's 03 04, and without a Content-Type the bytes are what gets it refused. No address is
    // given this time, so the hub's own is the one named.
    serve("/api/v1/download", 200, "", "PK\x05\x06" + std::string(18, '\0'));
    EXPECT_EQ(install_skill_from_market("s", "s", "").error().text,
              fmt::format("下载失败 ({}/api/v1/download?slug=s): 响应不是 ZIP (前 4 字节: [50, 4B, 05, 06]) "
                          "(且未找到 skillhub CLI，无法自动安装)",
                          m_peer.url()));
    EXPECT_EQ(read_file(skills_dir() / "s/SKILL.md"), "# Good\n");

    serve("/api/v1/download", 404, "text/html", "missing");
    // install_skill() goes straight to the hub, so its errors carry neither the address nor the
    // note about the missing tool.
    EXPECT_EQ(install_skill("s").error().text, "下载失败: HTTP 404 Not Found");
    serve("/api/v1/download", 200, "text/html", "<html>not a zip but long enough</html>");
    EXPECT_EQ(install_skill("s").error().text, "无效的 ZIP 文件: 不是 ZIP 文件");
    EXPECT_EQ(read_file(skills_dir() / "s/SKILL.md"), "# Good\n");
    EXPECT_FALSE(install_skill(".."));
    // Two market installs fell through to the hub and two install_skill() calls went there
    // directly. The slug ".." was refused without a request, and the first install never needed
    // the hub.
    EXPECT_EQ(m_peer.hits("/api/v1/download"), 4u);
}

// A downloaded package is unpacked by the rules of a local one: refused with the same texts, its
// unsafe names skipped and counted.
TEST_F(SkillServices, AMarketPackageIsReadAsALocalOneIs)
{
    serve("/api/v1/download", 404, "text/html", "missing");
    // The second entry is 64 × 1048576 + 1 = 67108865 bytes, one more than 64 MiB.
    const auto zeros = write_zip_bytes(std::vector<ZipEntry>{{"pkg/SKILL.md", ZipEntryKind::File, 0644, "# Big\n"},
                                                             {"pkg/zeros.bin", ZipEntryKind::File, 0644,
                                                              std::string((64u << 20) + 1, '\0')}})
                           .value();
    serve("/big.zip", 200, "application/zip", zeros);
    EXPECT_EQ(install_skill_from_market("big", "大", m_peer.url() + "/big.zip").error().text, "压缩包过大");
    // A ZIP ends with the record that locates its directory, so the first half of the bytes still
    // starts like a ZIP but cannot be read as a whole one.
    const auto whole = package("# Cut\n" + std::string(4000, 'c'));
    serve("/cut.zip", 200, "application/zip", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(install_skill_from_market("cut", "断", m_peer.url() + "/cut.zip").error().text,
              "无效的 ZIP 文件: 文件不完整（被截断）");
    EXPECT_FALSE(fs::exists(skills_dir() / "big"));
    EXPECT_FALSE(fs::exists(skills_dir() / "cut"));

    // Unpacked below slip, the second name would climb out of it and land in skills_dir()/x. Only
    // that entry is left out; the install itself succeeds, and its message gives the count.
    serve("/slip.zip", 200, "application/zip",
          write_zip_bytes(std::vector<ZipEntry>{{"pkg/SKILL.md", ZipEntryKind::File, 0644, "# Slip\n"},
                                                {"pkg/../../x/slip1.txt", ZipEntryKind::File, 0644, "s"}})
              .value());
    EXPECT_EQ(install_skill_from_market("slip", "滑", m_peer.url() + "/slip.zip").value(),
              "已安装: 滑（已跳过 1 个条目：路径不安全、链接或在技能目录之外）");
    EXPECT_EQ(read_file(skills_dir() / "slip/SKILL.md"), "# Slip\n");
    EXPECT_FALSE(fs::exists(skills_dir() / "slip/x"));
    EXPECT_FALSE(fs::exists(skills_dir() / "x"));
}

// A package whose SKILL.md the local install would not find is refused as it refuses it, by the
// market, the hub and an install link alike, and the installed version stays.
TEST_F(SkillServices, APackageWithoutItsSkillMdAtTheTopIsRefusedAndThePreviousVersionKept)
{
    serve("/good.zip", 200, "application/zip", package("# 旧版\n"));
    ASSERT_EQ(install_skill_from_market("deep", "深层", m_peer.url() + "/good.zip").value(), "已安装: 深层");
    // Even with w/ taken as the package's own folder, SKILL.md is still one level further down, in
    // sub/.
    const auto deep = write_zip_bytes(std::vector<ZipEntry>{{"w/sub/SKILL.md", ZipEntryKind::File, 0644, "# 深层技能\n"},
                                                            {"w/notes.txt", ZipEntryKind::File, 0644, "n"}})
                          .value();
    serve("/deep.zip", 200, "application/zip", deep);
    EXPECT_EQ(install_skill_from_market("deep", "深层", m_peer.url() + "/deep.zip").error().text,
              "解压后未找到 SKILL.md，技能包无效");
    serve("/api/v1/download", 200, "application/zip", deep);
    EXPECT_EQ(install_skill("deep").error().text, "解压后未找到 SKILL.md，技能包无效");
    EXPECT_EQ(read_file(skills_dir() / "deep/SKILL.md"), "# 旧版\n");

    orvane::testing::CapturedEvents events;
    serve("/wp-json/kwol/v1/skills/deep", 200, "application/json",
          fmt::format(R"({{"slug":"deep","name":"深层技能","download_url":"{}/deep.zip"}})", m_peer.url()));
    // Only a waiting slug can be installed, so the request has to come first.
    request_link_install("deep");
    EXPECT_EQ(install_requested_skill(m_peer.url(), "deep").error().text, "解压后未找到 SKILL.md，技能包无效");
    EXPECT_EQ(events.named("tarnwell-toast").back(),
              (nlohmann::json{{"message", "安装失败: 解压后未找到 SKILL.md，技能包无效"}, {"success", false}}));
    EXPECT_EQ(read_file(skills_dir() / "deep/SKILL.md"), "# 旧版\n");
    // The refused packages must not turn the kept version into an entry that is merely saved.
    EXPECT_EQ(get_installed_skills().value().at(0).saved_only, false);
}

// An install link whose record's address fails and whose hub fails too: the toast names the
// record's address and why, and the hub is asked once.
TEST_F(SkillServices, AnInstallLinkNamesTheFirstCauseAndAsksTheHubOnce)
{
    orvane::testing::CapturedEvents events;
    serve("/wp-json/kwol/v1/skills/page", 200, "application/json",
          fmt::format(R"({{"slug":"page","name":"页面","download_url":"{}/login"}})", m_peer.url()));
    serve("/login", 200, "text/html", "<html>login</html>");
    serve("/api/v1/download", 404, "text/html", "missing");
    request_link_install("page");
    const auto expected = fmt::format("下载失败 ({}/login): 非 ZIP 响应 (Content-Type: text/html) (且未找到 skillhub CLI，无法自动安装)",
                                      m_peer.url());
    EXPECT_EQ(install_requested_skill(m_peer.url(), "page").error().text, expected);
    EXPECT_EQ(events.named("tarnwell-toast").back()["message"], "安装失败: " + expected);
    // Asking the hub again after the market install had already done so would make this 2.
    EXPECT_EQ(m_peer.hits("/api/v1/download"), 1u);

    // The package fails once unpacked (here cut short): that is the cause named, not the hub's 404.
    const auto whole = package("# 断\n" + std::string(4000, 'c'));
    serve("/cut.zip", 200, "application/zip", whole.substr(0, whole.size() / 2));
    serve("/wp-json/kwol/v1/skills/cut", 200, "application/json",
          fmt::format(R"({{"slug":"cut","name":"断","download_url":"{}/cut.zip"}})", m_peer.url()));
    request_link_install("cut");
    EXPECT_EQ(install_requested_skill(m_peer.url(), "cut").error().text, "无效的 ZIP 文件: 文件不完整（被截断）");
    // Still the one request from the first half: a package that arrived but could not be unpacked
    // is not looked for at the hub.
    EXPECT_EQ(m_peer.hits("/api/v1/download"), 1u);
}

TEST_F(SkillServices, TheHubToolIsTheLastRoad)
{
    const auto bin = m_home.home() / ".local/bin";
    fs::create_directories(bin);
    std::ofstream(bin / "skillhub") << "#!/bin/sh\necho \"$1 $2\" > \"$HOME/pulled\"\n[ \"$2\" = ok ] || { echo 'not found'; exit 1; }\n";
    fs::permissions(bin / "skillhub", fs::perms(0755));
    // Nothing is served at the hub's download path, so the tool is reached. It unpacks no files
    // here; its exit status alone decides that the install succeeded.
    EXPECT_EQ(install_skill_from_market("ok", "好", "").value(), "已安装: 好 (via skillhub CLI)");
    EXPECT_EQ(read_file(m_home.home() / "pulled"), "pull ok\n");
    // Once the tool has run, its own output is the cause given, in place of the download's
    // failure.
    EXPECT_EQ(install_skill_from_market("nope", "n", "ftp://x").error().text, "skillhub pull nope 失败: not found");
    // A slug never reaches the tool as an option.
    EXPECT_TRUE(install_skill_from_market("--registry=x", "n", "").error().text.starts_with(
        "无效的技能 slug: '--registry=x'"));
    // Still the previous call's line, which shows that the tool was not started for
    // "--registry=x".
    EXPECT_EQ(read_file(m_home.home() / "pulled"), "pull nope\n");
}

TEST_F(SkillServices, TheIndexIsReadAndEditedIntoTheUploadFile)
{
    // The total of 7 is deliberately at odds with the two skills listed: the saved file must count
    // its entries, giving 3 after one is added.
    serve("/wp-content/downloads/skills.json", 200, "application/json",
          R"({"total":7,"skills":[{"slug":"demo","name":"Demo","npm_package":"x"},{"slug":"b","name":"B"}]})");
    EXPECT_EQ(ping_skillhub(m_peer.url()), "OK: 200 OK");
    EXPECT_EQ(get_skills_index(m_peer.url()).value().size(), 2u);

    SkillInfo added;
    added.slug = "new";
    added.name = "新技能";
    const auto file = skills_upload_file();
    EXPECT_EQ(add_skill_to_index(m_peer.url(), added).value(),
              fmt::format("已添加 新技能 到列表（共 3 个技能），文件已保存到 {}", file.string()));
    const auto saved = read_skills_index(read_file(file)).value();
    EXPECT_EQ(saved.total, 3u);
    EXPECT_EQ(saved.skills.back().slug, "new");
    // Fields that SkillInfo does not carry are lost when the index is written back.
    EXPECT_EQ(read_file(file).find("npm_package"), std::string::npos);
    SkillInfo existing;
    existing.slug = "demo";
    existing.name = "D";
    EXPECT_EQ(add_skill_to_index(m_peer.url(), existing).error().text, "技能 'demo' 已存在");
    // Removal matches the slug exactly, including case; "Demo" is only the name of that entry.
    EXPECT_EQ(remove_skill_from_index(m_peer.url(), "Demo").error().text, "未找到技能 'Demo'");
    // One is left because each edit starts from the two skills served, not from the three saved a
    // moment ago.
    EXPECT_TRUE(remove_skill_from_index(m_peer.url(), "demo").value().starts_with("已从列表删除 demo（剩余 1 个技能）"));

    serve("/wp-content/downloads/skills.json", 404, "text/html", "<html>404</html>");
    // A ping only tells that the site answered, so a 404 is still "OK"; get_skillhub_status()
    // below reports the API as not reachable.
    EXPECT_EQ(ping_skillhub(m_peer.url()), "OK: 404 Not Found");
    // The error page is given to the parser, so the failure reads as a parse error and not as an
    // HTTP status.
    EXPECT_TRUE(get_skills_index(m_peer.url()).error().text.starts_with("解析失败: "));
    EXPECT_TRUE(add_skill_to_index(m_peer.url(), added).error().text.starts_with("解析失败: "));
    const auto status = get_skillhub_status(m_peer.url());
    EXPECT_FALSE(status["api_reachable"].get<bool>());
}

TEST_F(SkillServices, AnInstallLinkWaitsForConfirmationThenFallsBackRoadByRoad)
{
    orvane::testing::CapturedEvents events;
    request_link_install("../etc");
    // The slug is not percent-decoded: it is refused as it stands and repeated that way in the
    // toast.
    request_link_install("a%2Fb");
    EXPECT_TRUE(pending_link_installs().empty());
    const auto refused = events.named("tarnwell-toast");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_FALSE(refused[0]["success"].get<bool>());
    EXPECT_EQ(refused[1]["message"], "安装失败: 无效的技能 slug: a%2Fb");

    // A link only records its request; only a waiting slug is installed, and only once.
    serve("/api/v1/download", 200, "application/zip", package("# Linked\n"));
    EXPECT_EQ(install_requested_skill(m_peer.url(), "linked").error().text, "没有待确认的安装请求: linked");
    request_link_install("linked");
    // Asking again for a waiting slug adds neither a second entry nor a second event, so the user
    // is prompted once.
    request_link_install("linked");
    EXPECT_EQ(pending_link_installs(), std::vector<std::string>{"linked"});
    ASSERT_EQ(events.named("skill-install-request").size(), 1u);
    EXPECT_EQ(events.named("skill-install-request")[0]["slug"], "linked");
    // Nothing is fetched before the user confirms, not even the skill's record.
    EXPECT_EQ(m_peer.requests().size(), 0u);
    EXPECT_FALSE(fs::exists(skills_dir() / "linked"));

    // No record on the web API: the hub's download serves the slug. Every outcome of an accepted
    // request also reaches the page as a toast.
    EXPECT_EQ(install_requested_skill(m_peer.url(), "linked").value(), "已安装: linked");
    EXPECT_EQ(read_file(skills_dir() / "linked/SKILL.md"), "# Linked\n");
    EXPECT_TRUE(pending_link_installs().empty());
    // Confirming took the slug off the waiting list, so a second confirmation finds nothing to
    // install.
    EXPECT_FALSE(install_requested_skill(m_peer.url(), "linked"));

    // A record that answers but cannot be decoded ends the install. The hub still serves a good
    // package from above, yet no folder appears, unlike the case where the record is absent.
    serve("/wp-json/kwol/v1/skills/html", 200, "text/html", "<html></html>");
    request_link_install("html");
    const auto undecodable = install_requested_skill(m_peer.url(), "html").error().text;
    EXPECT_TRUE(undecodable.starts_with("解析技能信息失败: ")) << undecodable;
    EXPECT_FALSE(fs::exists(skills_dir() / "html"));
    const auto toasts = events.named("tarnwell-toast");
    ASSERT_EQ(toasts.size(), 6u);  // the two refused slugs, the request not waiting yet, then these three
    EXPECT_EQ(toasts[3], (nlohmann::json{{"message", "已安装: linked"}, {"success", true}}));
    EXPECT_EQ(toasts[4], (nlohmann::json{{"message", "安装失败: 没有待确认的安装请求: linked"}, {"success", false}}));
    EXPECT_EQ(toasts[5], (nlohmann::json{{"message", "安装失败: " + undecodable}, {"success", false}}));
}

// Any web page can open a link: a slug a tool would read as an option never waits for the user.
TEST_F(SkillServices, AnInstallLinkWithAnOptionForASlugIsDropped)
{
    orvane::testing::CapturedEvents events;
    request_link_install("-rf");
    EXPECT_TRUE(pending_link_installs().empty());
    const auto refused = events.named("tarnwell-toast");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["message"], "安装失败: 无效的技能 slug: -rf");
}

TEST_F(SkillServices, InstallLinkRequestsAreBoundedAndCancelled)
{
    // Eight requests may wait. The ninth and tenth, skill-8 and skill-9, are dropped and do not
    // push out older ones, so the list keeps skill-0 to skill-7 in order of arrival.
    for (int n = 0; n < 10; ++n)
        request_link_install(fmt::format("skill-{}", n));
    const auto waiting = pending_link_installs();
    ASSERT_EQ(waiting.size(), 8u);
    EXPECT_EQ(waiting.front(), "skill-0");
    EXPECT_EQ(waiting.back(), "skill-7");
    EXPECT_FALSE(take_link_install("skill-9"));
    // Taking a request removes it without installing anything, so it succeeds once per slug. The
    // loop walks the copy fetched earlier, which the removals do not touch.
    for (const auto& slug : waiting)
        EXPECT_TRUE(take_link_install(slug));
    EXPECT_FALSE(take_link_install("skill-0"));
    EXPECT_TRUE(pending_link_installs().empty());
    EXPECT_EQ(m_peer.requests().size(), 0u);
}

}  // namespace
