/*
 * Drives a whole installer download against a local peer and checks the answer, the progress
 * events and what is left on disk. The fixture signs a made-up package with its own key, serves it
 * with its signature and an optional checksum, and hands address, key and offered version to the
 * call. The tests then spoil one of these at a time. Version and address are checked before any
 * request; afterwards the content is held to its checksum, first bytes and signature. Events
 * arrive through a global sink, set and cleared around each test.
 */
#include "online/installer_download.h"

#include "core/events.h"
#include "core/json.h"
#include "peers/http_peer.h"
#include "platform/paths.h"
#include "support/file_text.h"
#include "support/minisign_keys.h"
#include "support/odd_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using orvane::json;
using orvane::online::InstallerDownload;
using orvane::testing::HttpPeer;
using orvane::testing::MinisignKeys;
using orvane::testing::TempHome;

constexpr const char* package_path = "/wp-content/downloads/Orvane_1.0.0_amd64.deb";

using orvane::testing::read_file;

// EVP_Digest reports how many bytes it wrote, 32 for SHA-256, which is fewer than the buffer
// holds. Each becomes two digits with a leading zero where needed, so the result has 64
// characters.
std::string sha256_upper(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02X}", digest[i]);
    return hex;
}

// A signed package served by a loopback stand-in of the download host, with the progress events
// recorded.
class PackageDownload : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("ORVANE_OPENER", "true", 1);  // the package's folder is "opened" by a program that does nothing
        // The sink is global and holds this fixture's address, so TearDown has to clear it before
        // the fixture goes. Events of other names are dropped, which lets the tests compare
        // positions in the list.
        orvane::set_event_sink([this](std::string_view event, std::string payload) {
            std::lock_guard lock(m_mutex);
            if (event == orvane::online::download_progress_event)
                m_events.push_back(json::parse(payload));
        });
        // Begins like a Debian package, an ar archive whose first member is debian-binary, so it
        // passes the check of the first bytes. The filler can be altered without touching that
        // start.
        m_package = std::string("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n") +
                    std::string(200'000, 'p');
        std::ofstream(m_home.root() / "package.deb", std::ios::binary) << m_package;
        // The last argument becomes the signed trusted comment, the text against which the offered
        // version is checked.
        m_keys.sign(m_home.root() / "package.deb", MinisignKeys::Format::Prehashed, "Orvane 1.0.0");
        m_signature = read_file(m_home.root() / "package.deb.minisig");
        serve(m_package, m_signature);
    }
    void TearDown() override
    {
        orvane::set_event_sink(nullptr);
        unsetenv("ORVANE_OPENER");
    }

    // Can be called again in the middle of a test to replace all three answers. The handlers keep
    // copies, since they run after the arguments are gone. A missing signature or checksum is
    // served as 404.
    void serve(std::string package, std::optional<std::string> signature, std::optional<std::string> checksum = {})
    {
        m_peer.on("GET", package_path, [package](const auto&, auto& response) { response.body = package; });
        m_peer.on("GET", std::string(package_path) + ".minisig", [signature](const auto&, auto& response) {
            if (signature)
                response.body = *signature;
            else
                response.status = 404;
        });
        m_peer.on("GET", std::string(package_path) + ".sha256", [checksum](const auto&, auto& response) {
            if (checksum)
                response.body = *checksum;
            else
                response.status = 404;
        });
    }

    // An empty url stands for the peer's own package. The defaults are values that pass, so a test
    // changes just the argument it is about.
    orvane::Result<std::string> run(std::string url = {}, std::string offered = "1.0.0")
    {
        InstallerDownload download;
        download.url = url.empty() ? m_peer.url(package_path) : url;
        download.site = {m_peer.url(), true};
        download.public_key = m_keys.public_key_text();
        download.offered_version = std::move(offered);
        return orvane::online::download_and_install(download);
    }

    std::vector<json> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Whatever a download left in the downloads folder, finished or not.
    std::vector<fs::path> left_behind()
    {
        std::vector<fs::path> found;
        // With an error code a missing folder yields an empty range instead of an exception, so a
        // run refused before writing counts as leaving nothing.
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(orvane::platform::downloads_dir(), missing))
            if (entry.path().filename().string().starts_with("Orvane_update_"))
                found.push_back(entry.path());
        return found;
    }

    // Declared first because the key pair is created under its root, and so destroyed after the
    // members below.
    TempHome m_home;
    MinisignKeys m_keys{m_home.root()};
    HttpPeer m_peer;
    std::string m_package;
    std::string m_signature;
    std::mutex m_mutex;
    std::vector<json> m_events;  // guarded by m_mutex
};

TEST_F(PackageDownload, ASignedPackageIsVerifiedAndLeftForManualInstallation)
{
    // A published checksum in upper case followed by a file name is accepted.
    serve(m_package, m_signature, sha256_upper(m_package) + "  Orvane_1.0.0_amd64.deb\n");
    const auto answer = run();
    ASSERT_TRUE(answer) << answer.error().text;
    const auto left = left_behind();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(*answer, "下载完成。请手动安装: " + left[0].string());
    // Kept where the user keeps downloads (created when missing), not in a folder cleared at logout.
    EXPECT_EQ(left[0].parent_path(), m_home.home() / "Downloads");
    EXPECT_TRUE(left[0].filename().string().ends_with(".deb"));
    EXPECT_EQ(read_file(left[0]), m_package);

    const auto got = events();
    // The least there can be: the start, the zero report, one piece and the end. The number of
    // pieces can vary, so the last two events are counted from the back.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], json({{"progress", 0}, {"status", "starting"}}));
    EXPECT_EQ(got[1], json({{"downloaded", 0}, {"progress", 0}, {"total", m_package.size()}}));
    EXPECT_EQ(got[got.size() - 2]["progress"], 100);
    EXPECT_EQ(got[got.size() - 2]["downloaded"], m_package.size());
    EXPECT_EQ(got.back()["status"], "manual_required");
    EXPECT_EQ(got.back()["path"], left[0].string());
    EXPECT_EQ(got.back()["progress"], 100);
}

TEST_F(PackageDownload, ATamperedPackageIsRefusedAndDeleted)
{
    auto tampered = m_package;
    // Length and first bytes stay as they were, so the signature is what has to catch the change.
    tampered.back() = 'q';
    serve(tampered, m_signature);
    const auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "安装包签名校验失败: 签名校验失败");
    EXPECT_TRUE(left_behind().empty());
    EXPECT_EQ(events().back(), json({{"error", answer.error().text}, {"progress", -1}}));
}

TEST_F(PackageDownload, APackageWithoutASignatureOrSignedByAnotherKeyIsRefused)
{
    serve(m_package, std::nullopt);
    auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text.starts_with("安装包签名校验失败: 无法获取签名文件")) << answer.error().text;
    EXPECT_TRUE(left_behind().empty());

    const MinisignKeys other(m_home.root(), "other");
    std::ofstream(m_home.root() / "copy.deb", std::ios::binary) << m_package;
    other.sign(m_home.root() / "copy.deb");
    serve(m_package, read_file(m_home.root() / "copy.deb.minisig"));
    answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "安装包签名校验失败: 签名不是由此公钥生成");
    EXPECT_TRUE(left_behind().empty());
}

TEST_F(PackageDownload, AChecksumMismatchIsRefusedAndDeletedAndABlankChecksumIsSkipped)
{
    // Well formed with its 64 digits, but not the package's digest. The valid signature served
    // with it does not make up for that.
    serve(m_package, m_signature, std::string(64, '0'));
    auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text.starts_with("SHA256 校验失败: 期望 " + std::string(64, '0') + " 实际 "))
        << answer.error().text;
    EXPECT_TRUE(left_behind().empty());

    serve(m_package, m_signature, " \n\t ");
    EXPECT_TRUE(run());
}

TEST_F(PackageDownload, AnHtmlPageOrAOneBytePageIsNoPackage)
{
    // The message lists the first four bytes in decimal: < is 60, ! is 33, D is 68, O is 79. The
    // served signature does not fit this body either, so the text also shows that the first bytes
    // are checked before the signature.
    serve("<!DOCTYPE html><html></html>", m_signature);
    auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "下载文件不是合法可执行文件（头部: [60, 33, 68, 79]），请重试");
    EXPECT_TRUE(left_behind().empty());

    serve("M", m_signature);
    answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "下载文件不是合法可执行文件（头部: [77]），请重试");
}

// The downloads folder is the user's: while the checksum is fetched, something else puts a pipe or
// a file far past any package's size at the written package's name. Reading it back neither waits
// for a writer nor reads gigabytes; the download fails and removes what stands there.
TEST_F(PackageDownload, WhatReplacesTheWrittenPackageIsReadBackAsNoPackage)
{
    using orvane::testing::OddFile;
    for (const auto kind : {OddFile::Fifo, OddFile::Sparse}) {
        SCOPED_TRACE(std::string(orvane::testing::odd_file_name(kind)));
        // The checksum is requested after the package is written and before it is read back, so
        // this handler can swap the file in between. The 404 lets the download go on to the
        // reading.
        m_peer.on("GET", std::string(package_path) + ".sha256", [this, kind](const auto&, auto& response) {
            for (const auto& written : left_behind()) {
                fs::remove(written);
                orvane::testing::make_odd_file(kind, written);
            }
            response.status = 404;
        });
        // Opening a pipe for reading normally blocks until a writer appears; the time limit turns
        // such a hang into a failed assertion.
        const auto answer = orvane::testing::answer_within(std::chrono::seconds(30), [this] { return run(); });
        ASSERT_TRUE(answer) << "the read back waited on what replaced the package";
        ASSERT_FALSE(*answer);
        // The sparse file has 2 GiB and one byte: 2147483648 + 1.
        EXPECT_EQ(answer->error().text, kind == OddFile::Fifo ? "读取下载文件失败: 不是普通文件"
                                                             : "读取下载文件失败: 文件过大（2147483649 字节，上限 512 MiB）");
        EXPECT_TRUE(left_behind().empty());
    }
}

TEST_F(PackageDownload, ABodyWithoutAnnouncedLengthSendsNoPieceEvents)
{
    const auto half = m_package.size() / 2;
    // A body sent in chunks carries no length, so total is 0 and no percentage can be worked out.
    // What remains is the start, the zero report and the end.
    m_peer.on("GET", package_path, [this, half](const auto&, auto& response) {
        response.chunks = {m_package.substr(0, half), m_package.substr(half)};
    });
    ASSERT_TRUE(run());
    const auto got = events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], json({{"downloaded", 0}, {"progress", 0}, {"total", 0}}));
    EXPECT_EQ(got[2]["status"], "manual_required");
}

TEST_F(PackageDownload, RefusesAnAddressThatIsNotHttpsBeforeAnyRequest)
{
    auto answer = run("http://example.test/Orvane.deb");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "下载地址必须使用 https: http://example.test/Orvane.deb");
    InstallerDownload empty;
    EXPECT_EQ(orvane::online::download_and_install(empty).error().text, "Download URL is empty");
    EXPECT_TRUE(m_peer.requests().empty());
    // The address is tested before anything is announced, so not even the starting event is sent.
    EXPECT_TRUE(events().empty());
}

// A validly signed package is taken only as the version the check offered: its signed trusted
// comment must name that version (minisign's own comment names the file, which carries it).
TEST_F(PackageDownload, ASignatureForAnotherVersionIsRefusedAndDeleted)
{
    auto answer = run({}, "9.9.9");  // the package was signed as "Orvane 1.0.0"
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "安装包签名校验失败: 签名说明“Orvane 1.0.0”不是版本 9.9.9 的安装包");
    EXPECT_TRUE(left_behind().empty());
    EXPECT_EQ(events().back(), json({{"error", answer.error().text}, {"progress", -1}}));

    // Signed without a comment of its own, the package gets minisign's, which names this file. The
    // path it is served from still says 1.0.0, yet the run succeeds: the signed text counts.
    std::ofstream(m_home.root() / "Orvane_9.9.9_amd64.deb", std::ios::binary) << m_package;
    m_keys.sign(m_home.root() / "Orvane_9.9.9_amd64.deb");
    serve(m_package, read_file(m_home.root() / "Orvane_9.9.9_amd64.deb.minisig"));
    answer = run({}, "9.9.9");
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(left_behind().size(), 1u);
}

// Without an offered version newer than the running program nothing is fetched: a package signed
// for that version is still a downgrade.
TEST_F(PackageDownload, AnUnknownOrNotNewerVersionIsRefusedBeforeAnyRequest)
{
    // The running program is 0.2.1 here. An equal version is refused like an older one, 0.2 counts
    // as older than 0.2.1, and a suffix such as -beta makes the number invalid instead of being
    // cut off.
    for (const auto& [offered, refusal] : std::initializer_list<std::pair<std::string, std::string>>{
             {"", "无法确认安装包的版本: 请先检查更新"},
             {"0.2.1", "拒绝安装: 版本 0.2.1 不比当前版本 0.2.1 新"},
             {"0.1.0", "拒绝安装: 版本 0.1.0 不比当前版本 0.2.1 新"},
             {"0.2", "拒绝安装: 版本 0.2 不比当前版本 0.2.1 新"},
             {"1.0.0-beta", "无法确认安装包的版本: 版本号 1.0.0-beta 无效"}}) {
        SCOPED_TRACE(offered);
        const auto answer = run({}, offered);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, refusal);
    }
    EXPECT_TRUE(m_peer.requests().empty());
    EXPECT_TRUE(left_behind().empty());
}

// The share times 100, cut to a whole number: 2 of 3 is 66.67 and gives 66. There is no ceiling,
// so 5 of 4 gives 125.
TEST(ProgressPercent, IsTruncatedInDoublePrecision)
{
    using orvane::online::progress_percent;
    EXPECT_EQ(progress_percent(1, 3), 33);
    EXPECT_EQ(progress_percent(2, 3), 66);
    EXPECT_EQ(progress_percent(3, 3), 100);
    EXPECT_EQ(progress_percent(29, 100), 28);  // 29 / 100 × 100 is just below 29
    EXPECT_EQ(progress_percent(5, 4), 125);
}

}  // namespace
