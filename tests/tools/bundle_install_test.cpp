/*
 * Runs the bundle installer against a local HTTP peer and checks the package folder, the progress
 * events and the error texts it leaves. A test makes its temporary home first, usually puts
 * version 1.0.0 in place, builds a ZIP, announces it in a manifest and then installs 2.0.0. The
 * failure cases expect 1.0.0 to remain wherever it was put in place. The cancel tests act through
 * install_cancel_flag(), which is shared by the installer, the peer's handlers and a helper
 * thread. A last table checks how names stored in an archive become paths.
 */
#include "tools/install/bundle_install.h"

#include "chat/captured_events.h"
#include "core/process/child_process.h"
#include "peers/http_peer.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "tools/detection/local_version.h"
#include "tools/install/bundle_manifest.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <iterator>
#include <openssl/sha.h>
#include <ostream>
#include <thread>

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Computes the expected digest straight from OpenSSL, apart from the installer, as 64 lower-case
// digits.
std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// A ZIP written by Python's zipfile: `entries` maps names to contents ("" for a folder ending in
// "/"); `executable` names get mode 0775, the rest 0640.
std::string make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::vector<std::string>& executable = {})
{
    // Passes the entries to the script as [name, content, executable] triples in one JSON
    // argument. Contents must be valid UTF-8, since dump() throws on other bytes.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, content] : entries)
        list.push_back({name, content, std::find(executable.begin(), executable.end(), name) != executable.end()});
    // The upper 16 bits of external_attr hold the Unix mode, hence the shift. ZipInfo keeps ".."
    // in a name as given, which lets a test store an escaping entry.
    const std::string script = "import sys, json, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                               "for name, content, exe in json.loads(sys.argv[2]):\n"
                               "    i = zipfile.ZipInfo(name)\n"
                               "    i.external_attr = (0o40755 if name.endswith('/') else 0o100775 if exe else 0o100640) << 16\n"
                               "    z.writestr(i, content)\n"
                               "z.close()\n";
    SpawnOptions options;
    options.argv = {"/usr/bin/python3", "-c", script, path.string(), list.dump()};
    RunOptions limits;
    limits.timeout = 30s;
    const auto run = run_captured(std::move(options), limits);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return.
    EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error().detail);
    return read_bytes(path);
}

// Serves a manifest with one entry and the ZIP it points to. The ZIP handler reads `zip` through
// `this` at the time of the request, so the object must stay where it is once serve_manifest has
// run, whereas the manifest text is fixed by that call. Digest and size are taken as given, which
// lets a test announce false ones.
struct BundleServer {
    testing::HttpPeer peer;
    std::string zip;
    void serve_manifest(std::string_view digest, std::uint64_t size)
    {
        // The entry's URL is relative; joined to base_url it becomes /bundles/rederi.zip on the
        // peer, the path registered below. Doubled braces are fmt's escape for single ones.
        const auto manifest = fmt::format(
            R"({{"base_url": "{}/bundles", "bundles": [{{"tool_id": "rederi-agent", "version": "2.0.0",
               "platform": "linux-x86_64", "url": "rederi.zip", "sha256": "{}", "size": {}}}]}})",
            peer.url(), digest, size);
        peer.on("GET", "/manifest.json", [manifest](const testing::PeerRequest&, testing::PeerResponse& response) {
            response.body = manifest;
        });
        peer.on("GET", "/bundles/rederi.zip", [this](const testing::PeerRequest&, testing::PeerResponse& response) {
            response.body = zip;
        });
    }
    // Tool, version and platform equal those of the manifest's entry; a test that wants a mismatch
    // changes the returned copy.
    BundleJob job() const
    {
        return {"rederi-agent", "2.0.0", tools_folder(), "rederi-agent", peer.url("/manifest.json"), "linux-x86_64",
                Progress::Events};
    }
};

void install_previous_version()
{
    const auto dir = npm_package_dir(tools_folder(), "rederi-agent");
    fs::create_directories(dir);
    std::ofstream(dir / "package.json") << R"({"name": "rederi-agent", "version": "1.0.0"})";
    // A stale set-aside folder from an earlier run.
    fs::create_directories(dir.parent_path() / "rederi-agent.old-17");
}

TEST(BundleInstall, InstallsAVerifiedBundleInPlaceOfThePreviousVersion)
{
    testing::TempHome home;
    install_previous_version();
    BundleServer server;
    // A folder entry, a wrapper folder around the whole package, an executable and a name that
    // climbs two levels up: the cases checked after the install.
    server.zip = make_zip(home.root() / "b.zip",
                          {{"pkg/", ""},
                           {"pkg/package.json", R"({"name": "rederi-agent", "version": "2.0.0"})"},
                           {"pkg/bin/rederi", "#!/bin/sh\necho 2.0.0\n"},
                           {"pkg/../../escape.txt", "out"}},
                          {"pkg/bin/rederi"});
    // Comes after the ZIP is built, since the digest and the size are taken from its bytes.
    server.serve_manifest(sha256_hex(server.zip), server.zip.size());

    testing::CapturedEvents events;
    const auto installed = install_tool_bundle(server.job());
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(tools_folder_package_version("rederi-agent").value_or(""), "2.0.0");
    const auto dir = npm_package_dir(tools_folder(), "rederi-agent");
    // The single top-level folder is dropped; the escaping name lands inside.
    EXPECT_EQ(fs::status(dir / "bin/rederi").permissions() & fs::perms::mask, fs::perms(0755));
    // Stored as 0640 and read back as 0644, like the program above, which goes from 0775 to 0755:
    // the modes in the archive are not taken over as they stand.
    EXPECT_EQ(fs::status(dir / "package.json").permissions() & fs::perms::mask, fs::perms(0644));
    EXPECT_TRUE(fs::exists(dir / "escape.txt"));
    EXPECT_FALSE(fs::exists(home.root() / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "rederi-agent.old-17"));

    // Repeats in a row are folded into one, so the expected list does not depend on how many
    // "downloading" events the transfer sends.
    std::vector<std::string> steps;
    for (const auto& event : events.named(install_progress_event))
        if (steps.empty() || steps.back() != event["step"])
            steps.push_back(event["step"]);
    EXPECT_EQ(steps, (std::vector<std::string>{"manifest", "downloading", "verifying", "extracting", "done"}));
    const auto sent = events.named(install_progress_event);
    // Searched from the back to get the final event of the download, whose byte count must be that
    // of the whole ZIP.
    const auto last_download = std::find_if(sent.rbegin(), sent.rend(), [](const auto& e) { return e["step"] == "downloading"; });
    EXPECT_EQ((*last_download)["message"], "下载完成，准备校验...");
    EXPECT_EQ((*last_download)["bytes"], server.zip.size());
    EXPECT_EQ(sent.back()["message"], "rederi-agent v2.0.0 安装完成");
}

TEST(BundleInstall, ABadDigestLeavesThePreviousVersionAndNoTemporaryFolder)
{
    testing::TempHome home;
    install_previous_version();
    BundleServer server;
    server.zip = make_zip(home.root() / "b.zip", {{"package.json", R"({"version": "2.0.0"})"}});
    // 6 letters and 58 zeros make the 64 digits of a SHA-256 that the ZIP does not have. The
    // capitals show that the message repeats the manifest's digest in its own spelling, beside the
    // actual one in lower case.
    const std::string upper = "ABCDEF" + std::string(58, '0');
    server.serve_manifest(upper, server.zip.size());

    const auto installed = install_tool_bundle(server.job());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text,
              fmt::format("SHA256 校验失败: 期望 {} 实际 {}", upper, sha256_hex(server.zip)));
    EXPECT_EQ(tools_folder_package_version("rederi-agent").value_or(""), "1.0.0");
    // The ZIP was built in the root, not in tmp(), so an entry found here was left by the install.
    for (const auto& entry : fs::directory_iterator(home.tmp()))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// `package/` beside another top entry: the wrapper is not dropped, so package.json would lie one
// level too deep, where the installed-version look-up never reads it.
TEST(BundleInstall, ABundleWhosePackageJsonIsNotWhereTheLookUpReadsIsRefused)
{
    testing::TempHome home;
    install_previous_version();
    BundleServer server;
    server.zip = make_zip(home.root() / "b.zip", {{"package/package.json", R"({"name": "rederi-agent", "version": "6.6.6"})"},
                                                  {"package/bin/rederi", "#!/bin/sh\n"},
                                                  {"README.md", "read me"}});
    // Digest and size are true, so the refusal comes from the layout and not from the
    // verification.
    server.serve_manifest(sha256_hex(server.zip), server.zip.size());

    testing::CapturedEvents events;
    const auto installed = install_tool_bundle(server.job());
    ASSERT_FALSE(installed);
    const auto manifest = npm_package_manifest(tools_folder(), "rederi-agent");
    EXPECT_EQ(installed.error().text, "预构建包结构无效，安装后读不到版本（package.json 不存在: " + manifest.string() + "）");
    EXPECT_EQ(tools_folder_package_version("rederi-agent").value_or(""), "1.0.0") << "the previous version is back";
    // A refused tree left in place would show as a `package` folder inside the package's own
    // folder.
    EXPECT_FALSE(fs::exists(manifest.parent_path() / "package"));
    // Whoever follows the events must not be told of a finished install when the call returns an
    // error.
    for (const auto& event : events.named(install_progress_event))
        EXPECT_NE(event["step"], "done");
}

// The manifest lists 2.0.0 and the package inside says otherwise: reporting 2.0.0 installed would
// be false, and detection would read the other version.
TEST(BundleInstall, ABundleOfAnotherVersionThanItsManifestEntryIsRefused)
{
    testing::TempHome home;
    install_previous_version();
    BundleServer server;
    // package.json lies at the top level, where the look-up reads it, so that the version is the
    // only thing wrong with this bundle.
    server.zip = make_zip(home.root() / "b.zip", {{"package.json", R"({"name": "rederi-agent", "version": "0.0.1"})"}});
    server.serve_manifest(sha256_hex(server.zip), server.zip.size());

    testing::CapturedEvents events;
    const auto installed = install_tool_bundle(server.job());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "预构建包版本不符: 清单为 2.0.0，包内 package.json 为 0.0.1");
    EXPECT_EQ(tools_folder_package_version("rederi-agent").value_or(""), "1.0.0") << "the previous version is back";
    for (const auto& event : events.named(install_progress_event))
        EXPECT_NE(event["step"], "done");
}

TEST(BundleInstall, NamesAMissingBundleAndAFailedDownload)
{
    testing::TempHome home;
    BundleServer server;
    // A dummy digest and size are enough, as no request in this test gets as far as a verified
    // download.
    server.serve_manifest("x", 0);
    testing::CapturedEvents events;
    // Only the version differs from the manifest's entry, so the look-up finds nothing and the
    // message names the tool, version and platform asked for.
    auto job = server.job();
    job.version = "9.9.9";
    EXPECT_EQ(install_tool_bundle(job).error().text, "清单里没有 rederi-agent v9.9.9 (平台 linux-x86_64) 的预构建包");
    EXPECT_EQ(events.named(install_progress_event).back()["step"], "bundle_missing");

    // Takes the place of the ZIP handler that serve_manifest registered; the manifest itself is
    // still served, so the failure is the download's.
    server.peer.on("GET", "/bundles/rederi.zip", [](const testing::PeerRequest&, testing::PeerResponse& response) {
        response.status = 404;
    });
    EXPECT_EQ(install_tool_bundle(server.job()).error().text, "下载返回 HTTP 404 Not Found");

    // `job` still asks for 9.9.9, but the manifest fails first, so the error is about reading it
    // and not about a missing bundle.
    job.manifest_url = server.peer.url("/none.json");
    EXPECT_EQ(install_tool_bundle(job).error().text, "读取清单失败: 工具包清单返回 HTTP 404 Not Found");
    EXPECT_EQ(events.named(install_progress_event).back()["step"], "manifest_error");
}

TEST(BundleInstall, ACancelDuringTheDownloadStopsIt)
{
    testing::TempHome home;
    install_previous_version();
    BundleServer server;
    // The size is that of the full stream, 100 pieces of 100,000 bytes. The digest of zeros is not
    // reached, because the cancel comes first.
    server.serve_manifest(std::string(64, '0'), 10'000'000);
    server.peer.on("GET", "/bundles/rederi.zip", [](const testing::PeerRequest&, testing::PeerResponse& response) {
        response.stream = [](testing::ChunkWriter& writer) {
            // The flag is set after the fourth piece (i == 3), with 400,000 of 10,000,000 bytes
            // sent. The other rounds pause for 50 ms, so the full stream would take about 5
            // seconds and the cancel falls well inside it. The loop ends when a send or a pause
            // reports failure.
            for (int i = 0; i < 100 && writer.send(std::string(100'000, 'z')); ++i)
                if (i == 3)
                    install_cancel_flag().store(true);
                else if (!writer.pause(50ms))
                    return;
        };
    });
    EXPECT_EQ(install_tool_bundle(server.job()).error().text, "已取消");
    EXPECT_EQ(tools_folder_package_version("rederi-agent").value_or(""), "1.0.0");
}

// A download server that goes quiet, before its head or after a first piece: the cancel ends the
// install at once (not at the download's 30-minute limit) and the previous version stays.
struct QuietDownloadCase {
    // Also the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // False: silent before the response's head. True: silent after 100,000 bytes of the body.
    bool sends_a_piece;
};

// GoogleTest finds this by the argument's type and prints the name in reports instead of the raw
// bytes of the struct.
void PrintTo(const QuietDownloadCase& quiet, std::ostream* out) { *out << quiet.name; }

class CancelAQuietDownload : public ::testing::TestWithParam<QuietDownloadCase> {};

// The install blocks this thread, so a second one sets the cancel flag, and only once the handler
// has reported through `quiet` that the silence has begun.
TEST_P(CancelAQuietDownload, StopsAtOnceAndKeepsThePreviousVersion)
{
    testing::TempHome home;
    install_previous_version();
    std::atomic<bool> quiet = false;  // before the server, whose handlers set it
    BundleServer server;
    server.serve_manifest(std::string(64, '0'), 10'000'000);
    const bool sends_a_piece = GetParam().sends_a_piece;
    server.peer.on("GET", "/bundles/rederi.zip", [&](const testing::PeerRequest&, testing::PeerResponse& response) {
        response.stream = [&, sends_a_piece](testing::ChunkWriter& writer) {
            if (sends_a_piece && !writer.send(std::string(100'000, 'z')))
                return;
            // Set right before the long pause, so the cancel meets a download that is waiting for
            // data and not one that is still receiving.
            quiet = true;
            (void)writer.pause(600s);
        };
        // Here the head itself is held back, so the stream above cannot report the silence in time
        // and the handler does so itself.
        if (!sends_a_piece) {
            quiet = true;
            response.delay = 600s;
        }
    });
    std::thread canceller([&] {
        if (testing::eventually(10s, [&] { return quiet.load(); }))
            install_cancel_flag().store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto installed = install_tool_bundle(server.job());
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    canceller.join();
    // The flag outlives the test, so it is cleared for the next one, after the join, when the
    // helper can no longer set it.
    install_cancel_flag().store(false);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "已取消");
    // Far below the server's 600 seconds, so it was the cancel that ended the install. The time
    // includes the wait for the silence to begin.
    EXPECT_LT(took, 8s);
    EXPECT_EQ(tools_folder_package_version("rederi-agent").value_or(""), "1.0.0");
}

INSTANTIATE_TEST_SUITE_P(Servers, CancelAQuietDownload,
                         ::testing::Values(QuietDownloadCase{"before_the_head", false},
                                           QuietDownloadCase{"after_a_piece", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// `stored` is the name as an archive holds it, a std::string because one case has a NUL inside;
// `path` is the relative path expected from it.
struct EntryCase {
    const char* name;
    std::string stored;
    std::string path;
};

class SanitizedEntryPath : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SanitizedEntryPath, NeverLeavesTheUnpackFolder)
{
    EXPECT_EQ(sanitized_entry_path(GetParam().stored), fs::path(GetParam().path));
}

// ".." is dropped and not resolved: a/./b/../c becomes a/b/c, not a/c. A leading slash or drive
// goes too, and a backslash counts as a separator. The NUL case gives its length of 3 explicitly,
// as the literal would otherwise end at the NUL, and the result is cut there.
INSTANTIATE_TEST_SUITE_P(Names, SanitizedEntryPath,
                         ::testing::Values(EntryCase{"parent", "../x", "x"}, EntryCase{"absolute", "/abs/y", "abs/y"},
                                           EntryCase{"drive", "C:\\z", "z"},
                                           EntryCase{"nul", std::string("a\0b", 3), "a"},
                                           EntryCase{"dots", "a/./b/../c", "a/b/c"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::tools
