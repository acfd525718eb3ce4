/*
 * Tests the upload of the skills index against a real sshd, and the loading of its settings from
 * the database. The SftpUpload fixture makes keys, writes a configuration, starts the server and
 * hands out a matching UploadTarget, which each test then changes in the one respect it is about.
 * The outcome is read from three places: the returned text, the files in the server's www folder
 * and the local file, which must vanish on success and stay on failure. The SftpUploadTarget tests
 * need no server.
 */
#include "skills/market/skills_upload.h"

#include "core/process/child_process.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/api_key_scramble.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using orvane::testing::read_file;

void write_text(const fs::path& file, std::string_view text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Throws instead of returning an error, so a helper such as make_key cannot go on with a key that
// was not made.
std::string run(std::vector<std::string> argv)
{
    SpawnOptions options;
    options.argv = std::move(argv);
    auto done = run_captured(options);
    if (!done || !done->status.success())
        throw std::runtime_error("command failed: " + options.argv.front());
    return done->stdout_text;
}

// An ed25519 key pair made by ssh-keygen; answers the private key's path.
fs::path make_key(const fs::path& file)
{
    // The empty passphrase after -N keeps ssh-keygen from prompting and lets the key be used
    // unattended.
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "orvane-test", "-f", file.string()});
    return file;
}

// "SHA256:…" of a public key file, as ssh-keygen prints it.
std::string fingerprint_of(const fs::path& public_key)
{
    // The printed line starts with the key size and then the fingerprint, so the second word is
    // the one wanted.
    std::istringstream words(run({"ssh-keygen", "-l", "-E", "sha256", "-f", public_key.string()}));
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

// Binds to port 0, which lets the kernel choose, and reads the choice back with getsockname. The
// socket is closed before returning, so sshd can bind the port, or a test can count on nobody
// listening there.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Proves only that something completes a TCP connection on the port; no SSH is spoken.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A real OpenSSH server on a loopback port with its own ed25519 host key and configuration, for
// this test only: the test user logs in with a client key (or tries a password), SFTP is sshd's own.
class SftpUpload : public ::testing::Test {
protected:
    // The order matters: the configuration names the keys and the port, so these come first, and
    // the local index is written only once the server answers. A machine without sshd, or where it
    // does not come up, skips the tests instead of failing them.
    void SetUp() override
    {
        if (!fs::exists("/usr/sbin/sshd"))
            GTEST_SKIP() << "sshd is not installed (Debian package openssh-server)";
        folder = home.root() / "sshd";
        fs::create_directories(folder / "www");
        host_key = make_key(folder / "host_key");
        client_key = make_key(folder / "client_key");
        // Authorizes the client key by making its public half the whole authorized_keys file.
        fs::copy_file(folder / "client_key.pub", folder / "authorized_keys");
        if (::geteuid() == 0)
            fs::create_directories("/run/sshd");  // sshd's privilege separation folder
        port = free_port();
        // StrictModes is off because sshd would otherwise check the ownership and modes of the
        // files and folders leading to authorized_keys, which here lie in a temporary folder.
        // VERBOSE makes the log record refused keys too, which the host key test relies on when it
        // searches for "Failed".
        write_text(folder / "sshd_config",
                   fmt::format("ListenAddress 127.0.0.1\nPort {}\nHostKey {}\nPidFile {}\nAuthorizedKeysFile {}\n"
                               "PermitRootLogin yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                               "UsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\nLogLevel VERBOSE\n",
                               port, host_key.string(), (folder / "sshd.pid").string(),
                               (folder / "authorized_keys").string()));
        SpawnOptions options;
        // With -D sshd stays in the foreground, so the spawned process is the server itself and
        // TearDown can stop it. With -E its messages go to the file that log() names.
        options.argv = {"/usr/sbin/sshd", "-D", "-f", (folder / "sshd_config").string(), "-E", log().string()};
        options.stdout_mode = Stdio::Null;
        options.stderr_mode = Stdio::Null;
        auto started = ChildProcess::spawn(options);
        ASSERT_TRUE(started) << started.error().text;
        sshd.emplace(std::move(*started));
        if (!orvane::testing::eventually(10s, [&] { return accepts(port); }))
            GTEST_SKIP() << "sshd did not start here: " << read_file(log());
        local = home.root() / "skills_upload.json";
        write_text(local, R"({"total": 1, "skills": [{"slug": "a", "name": "A"}]})");
    }
    // Runs after a skipped or failed SetUp as well, when sshd may never have been started.
    void TearDown() override
    {
        if (sshd)
            sshd->kill_tree(2000ms);
    }

    fs::path log() const { return folder / "sshd.log"; }

    // Describes a working upload: right key, right pin, existing folder. Each call builds a new
    // value, so a test can spoil one field without touching the others.
    skills::UploadTarget target() const
    {
        skills::UploadTarget target;
        target.host = "127.0.0.1";
        target.port = port;
        // The server runs as the test's own user, and that is the account to log in to.
        target.user = ::getpwuid(::geteuid())->pw_name;
        target.key_file = client_key.string();
        target.host_key = fingerprint_of(fs::path(host_key.string() + ".pub"));
        target.remote_path = (folder / "www" / "skills.json").string();
        target.session_timeout = 10s;
        return target;
    }

    std::vector<std::string> www() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / "www"))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to be comparable.
        std::ranges::sort(names);
        return names;
    }

    // Declared first and so destroyed last: the folders live under it, and sshd's handle goes
    // before them.
    orvane::testing::TempHome home;
    fs::path folder, host_key, client_key, local;
    int port = 0;
    std::optional<ChildProcess> sshd;
};

// The key's Base64, the second word of its .pub line.
std::string second_word(const std::string& line)
{
    std::istringstream words(line);
    std::string type, key;
    words >> type >> key;
    return key;
}

TEST_F(SftpUpload, ReplacesThePublishedFileThroughThePinnedHostKeyAndRemovesTheLocalOne)
{
    // A file is already published, so the upload has to replace it and not merely create it.
    write_text(folder / "www" / "skills.json", "the published index");
    const auto uploaded = skills::upload_skills_file(target(), local);
    ASSERT_TRUE(uploaded) << uploaded.error().text;
    EXPECT_EQ(*uploaded, "上传成功！");
    EXPECT_EQ(read_file(folder / "www" / "skills.json"), R"({"total": 1, "skills": [{"slug": "a", "name": "A"}]})");
    EXPECT_EQ(www(), std::vector<std::string>{"skills.json"});  // no temporary name left beside it
    EXPECT_FALSE(fs::exists(local));

    // The first upload removed the local file, so the same call now finds nothing to send.
    const auto again = skills::upload_skills_file(target(), local);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "未找到 skills_upload.json，请先添加/删除技能");

    // The key itself, as its .pub line or its bare Base64 (the line's second word), pins it as well
    // as its fingerprint.
    const auto pub_line = read_file(fs::path(host_key.string() + ".pub"));
    const auto bare_key = second_word(pub_line);
    // The third form wraps the bare key in blanks and a newline, which must be ignored.
    for (const auto& pinned : {pub_line, bare_key, "  " + bare_key + "\n"}) {
        SCOPED_TRACE(pinned);
        // Written anew for each form because a successful upload deletes it. The text contains the
        // form, so a leftover from the previous round cannot pass for this one.
        write_text(local, "again: " + pinned);
        auto by_key = target();
        by_key.host_key = pinned;
        const auto uploaded_again = skills::upload_skills_file(by_key, local);
        ASSERT_TRUE(uploaded_again) << uploaded_again.error().text;
        EXPECT_EQ(read_file(folder / "www" / "skills.json"), "again: " + pinned);
    }
}

// The highest resident memory this process has had, in bytes.
std::size_t peak_resident_bytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the factor 1024.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A large index goes up whole and the same, read a piece at a time: the upload never holds it
// whole, so the process's peak grows by far less than the file.
TEST_F(SftpUpload, ALargeFileGoesUpWholeWithoutBeingHeldInMemory)
{
    // Forty pieces of 1 MiB make a 40 MiB file, well above the 16 MiB by which the peak may grow.
    constexpr std::size_t pieces = 40;
    {
        // The inner block closes the stream, so all bytes are in the file before the upload opens
        // it.
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        std::string piece(1u << 20, '\0');
        for (std::size_t i = 0; i < pieces; ++i) {
            // Each piece is filled with one letter, a to z and then a again (piece 26 is like
            // piece 0), so neighbouring pieces differ and a swapped, lost or repeated one shows.
            std::fill(piece.begin(), piece.end(), static_cast<char>('a' + i % 26));
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }
    // The peak never falls, so the difference of the two readings cannot be negative. The
    // published file is read back only after the second reading, to keep that work out of the
    // measurement.
    const std::size_t peak_before = peak_resident_bytes();
    const auto uploaded = skills::upload_skills_file(target(), local);
    const std::size_t peak_after = peak_resident_bytes();
    ASSERT_TRUE(uploaded) << uploaded.error().text;
    EXPECT_LT(peak_after, peak_before + (16u << 20)) << "the upload held " << ((peak_after - peak_before) >> 20) << " MiB more";
    std::ifstream published(folder / "www" / "skills.json", std::ios::binary);
    std::string piece(1u << 20, '\0');
    for (std::size_t i = 0; i < pieces; ++i) {
        ASSERT_TRUE(published.read(piece.data(), static_cast<std::streamsize>(piece.size()))) << "piece " << i;
        ASSERT_EQ(piece, std::string(piece.size(), static_cast<char>('a' + i % 26))) << "piece " << i;
    }
    // Nothing may follow the fortieth piece.
    EXPECT_EQ(published.get(), EOF);
}

TEST_F(SftpUpload, AnUnpinnedOrDifferentHostKeyIsRefusedBeforeAnyCredentialIsSent)
{
    // A genuine key that is not the server's, so the pins below are well formed and fail only by
    // comparison.
    const auto other = make_key(home.root() / "other_key");
    auto unpinned = target();
    unpinned.host_key.clear();
    auto wrong = target();
    wrong.host_key = fingerprint_of(fs::path(other.string() + ".pub"));
    auto wrong_line = target();
    wrong_line.host_key = read_file(fs::path(other.string() + ".pub"));
    auto wrong_key = target();
    wrong_key.host_key = second_word(wrong_line.host_key);

    const auto refused = skills::upload_skills_file(unpinned, local);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("未配置服务器主机密钥")) << refused.error().text;
    // The refusal quotes the fingerprint the server presented, so a user can compare it and put it
    // in the setting.
    EXPECT_NE(refused.error().text.find(target().host_key), std::string::npos) << refused.error().text;
    for (const auto& pinned : {wrong, wrong_line, wrong_key}) {
        const auto failed = skills::upload_skills_file(pinned, local);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().text.starts_with("服务器主机密钥不匹配")) << failed.error().text;
        // It says what the setting takes.
        EXPECT_NE(failed.error().text.find("SHA256 指纹（ssh-keygen -lf 所示）、公钥本身的 Base64、.pub 文件的一行或 known_hosts 的一行"),
                  std::string::npos)
            << failed.error().text;
    }
    EXPECT_TRUE(fs::exists(local));
    EXPECT_TRUE(www().empty());
    // sshd writes "Accepted" or "Failed" for a login attempt it has judged. Neither word in the
    // log means that the client broke off before offering a key or password.
    const auto sshd_log = read_file(log());
    EXPECT_EQ(sshd_log.find("Accepted"), std::string::npos) << sshd_log;
    EXPECT_EQ(sshd_log.find("Failed"), std::string::npos) << sshd_log;
}

TEST_F(SftpUpload, AWrongPasswordOrAMissingFolderFailsAndKeepsTheLocalFile)
{
    auto by_password = target();
    // Without a key file the password is what the login is tried with.
    by_password.key_file.clear();
    by_password.password = "not-the-password-9";
    const auto denied = skills::upload_skills_file(by_password, local);
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().text.starts_with("SSH认证失败: [")) << denied.error().text;
    // The error text must not repeat the password.
    EXPECT_EQ(denied.error().text.find("not-the-password-9"), std::string::npos);

    // Here the login works and only the remote folder is absent, so the failure comes from
    // creating the file.
    auto nowhere = target();
    nowhere.remote_path = (folder / "missing" / "skills.json").string();
    const auto failed = skills::upload_skills_file(nowhere, local);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("创建远程文件失败: [")) << failed.error().text;

    EXPECT_TRUE(fs::exists(local));
    EXPECT_TRUE(www().empty());
}

TEST(SftpUploadTarget, ARefusedConnectionAndUnsetServerFailBeforeAnySsh)
{
    orvane::testing::TempHome home;
    const auto local = home.root() / "skills_upload.json";
    write_text(local, "{}");
    skills::UploadTarget target;
    target.host = "127.0.0.1";
    // Nothing listens on the port just released, so the connection is refused. The target has no
    // host key either, yet the connection error is the one reported.
    target.port = free_port();
    const auto refused = skills::upload_skills_file(target, local);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "连接服务器失败: 连接被拒绝");

    auto database = db::open_app_database().value();
    EXPECT_EQ(skills::load_upload_target(database).error().text, "未配置上传服务器（设置 skills_upload_host）");
    ASSERT_TRUE(db::write_setting(database, skills::upload_host_setting, "example.invalid"));
    // Trailing characters make the port invalid; "22x" must not be read as 22.
    ASSERT_TRUE(db::write_setting(database, skills::upload_port_setting, "22x"));
    EXPECT_EQ(skills::load_upload_target(database).error().text, "上传端口无效: 22x");
}

// The password is stored scrambled, reads back in plain, and survives a change of the label.
TEST(SftpUploadTarget, ThePasswordSettingIsStoredScrambled)
{
    orvane::testing::TempHome home;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, skills::upload_host_setting, "127.0.0.1"));
    ASSERT_TRUE(db::write_setting(database, db::skills_upload_password_setting, "s3cret-Pass"));
    // read_setting returns the stored form, not the plain password, which only load_upload_target
    // gives back.
    const auto stored = db::read_setting(database, db::skills_upload_password_setting).value().value();
    EXPECT_TRUE(stored.starts_with("enc:")) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(skills::load_upload_target(database).value().password, "s3cret-Pass");

    ASSERT_TRUE(db::write_setting(database, db::scramble_label_setting, "another-label"));
    // Writing the label also rewrites the stored password under the new label: the text differs
    // from before while the password read below stays the same.
    EXPECT_NE(db::read_setting(database, db::skills_upload_password_setting).value().value(), stored);
    const auto target = skills::load_upload_target(database).value();
    EXPECT_EQ(target.password, "s3cret-Pass");
    // Only the host and the password were set, so port, user and remote path show their defaults.
    EXPECT_EQ(target.port, 22);
    EXPECT_EQ(target.user, "root");
    EXPECT_EQ(target.remote_path, skills::default_upload_remote_path);
}

}  // namespace
