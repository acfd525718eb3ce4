#include "core/files/regular_file.h"

#include "core/files/atomic_write.h"
#include "core/files/mounts.h"
#include "core/files/read_to_end.h"
#include "support/file_text.h"
#include "support/odd_files.h"
#include "support/stalled_mount.h"
#include "support/temp_home.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::FileError;
using orvane::Links;
using orvane::WriteOpen;
using orvane::testing::OddFile;
using orvane::testing::TempHome;
using orvane::testing::answer_within;

int code_of(const auto& answer)
{
    return answer ? 0 : answer.error().code;
}

bool is_named_pipe(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// What each open answers for each odd thing at the path, links followed and refused. The slow path
// ruled out is a wait without end (a pipe, a device) or a read of gigabytes: every answer comes at
// once, and a pipe with a reader gets nothing written.
class OddPath : public testing::TestWithParam<OddFile> {};

TEST_P(OddPath, IsRefusedAtOnceByEveryOpen)
{
    TempHome home;
    const auto path = home.tmp() / "file";
    const OddFile kind = GetParam();
    make_odd_file(kind, path);
    const bool folder = kind == OddFile::Folder || kind == OddFile::LinkToFolder;
    const bool sparse = kind == OddFile::Sparse;
    const int followed = folder ? EISDIR : sparse ? 0 : orvane::not_regular_file;
    const int refused = orvane::testing::is_link(kind) ? ELOOP : followed;

    for (const auto links : {Links::Follow, Links::Refuse}) {
        const int expected = links == Links::Follow ? followed : refused;
        SCOPED_TRACE(links == Links::Follow ? "links followed" : "links refused");
        const auto read = answer_within(10s, [&] { return orvane::read_regular_file(path, 1u << 20, links); });
        ASSERT_TRUE(read) << "the read did not answer";
        EXPECT_EQ(code_of(*read), sparse ? EFBIG : expected);
        if (sparse) {
            EXPECT_EQ(read->error().size, orvane::testing::oversized_file_bytes);
            EXPECT_EQ(orvane::file_error_text(read->error()), "文件过大（2147483649 字节，上限 1 MiB）");
        }
        for (const auto how : {WriteOpen::Replace, WriteOpen::Append}) {
            const auto written = answer_within(10s, [&] {
                return code_of(orvane::open_regular_file_for_writing(path, how, 0600, links));
            });
            ASSERT_TRUE(written) << "the write's open did not answer";
            EXPECT_EQ(*written, expected);
        }
    }
    const auto replaceable = answer_within(10s, [&] { return code_of(orvane::check_replaceable(path)); });
    ASSERT_TRUE(replaceable);
    EXPECT_EQ(*replaceable, followed);
    if (sparse) {
        EXPECT_EQ(fs::file_size(path), orvane::testing::oversized_file_bytes) << "an open for writing changes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddPath, testing::ValuesIn(orvane::testing::every_odd_file),
                         [](const auto& info) { return std::string(odd_file_name(info.param)); });

TEST(RegularFile, ReadsAWholeFileUpToItsBoundAndRefusesOneThatGrowsPastIt)
{
    TempHome home;
    const auto path = home.tmp() / "big";
    std::string content(200 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 251);
    std::ofstream(path, std::ios::binary) << content;

    EXPECT_EQ(orvane::read_regular_file(path, content.size()).value(), content);
    const auto cut = orvane::read_regular_file(path, content.size() - 1);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, EFBIG);
    EXPECT_EQ(orvane::file_error_text(cut.error()), fmt::format("文件过大（{} 字节，上限 {} 字节）", content.size(),
                                                                 content.size() - 1));

    // Grown after the open: the read stops at the bound.
    auto opened = orvane::open_regular_file(path, 200 * 1024 + 50);
    ASSERT_TRUE(opened);
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'x');
    std::string out;
    const auto read = orvane::read_rest(*opened, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, EFBIG);
    EXPECT_EQ(read.error().size, content.size() + 100);
    EXPECT_EQ(orvane::file_error_text(read.error()), fmt::format("文件过大（{} 字节，上限 {} 字节）", content.size() + 100, 200 * 1024 + 50));

    EXPECT_EQ(code_of(orvane::read_regular_file(home.tmp() / "missing", 10)), ENOENT);
    EXPECT_EQ(orvane::file_error_text(FileError{ENOENT}), "没有那个文件或目录");
    EXPECT_EQ(orvane::file_error_text(FileError{orvane::not_regular_file}), "不是普通文件");
}

// The reads run on threads kept for the next one, not on a thread started for each: 500 reads in a
// row start a few threads (the kernel's last given id moves by one for each thread or process
// started on the machine, so it bounds them from above), and every read answers.
TEST(RegularFile, ReadsInARowReuseTheirThreads)
{
    TempHome home;
    const auto path = home.tmp() / "small";
    std::ofstream(path) << "text";
    // Counted by the reads themselves: the machine's process ids also move with every other
    // process that starts meanwhile.
    const auto before = orvane::bounded_read_workers_started();
    for (int round = 0; round < 500; ++round)
        ASSERT_EQ(orvane::read_regular_file(path, 100).value(), "text");
    EXPECT_LT(orvane::bounded_read_workers_started() - before, 10u);
}

// A regular file whose read never returns (a stalled mount, where O_NONBLOCK is ignored): the whole
// read gives up once no byte has come for the bound, and every later read or open on that mount
// answers at once, through a link too, until the waiting read has returned; a file elsewhere reads
// as ever meanwhile.
TEST(RegularFile, AReadThatNeverReturnsIsGivenUpAndItsMountAnswersAtOnceAfterwards)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    const auto local = home.tmp() / "local.txt";
    std::ofstream(local) << "local";
    orvane::testing::StalledMount mount(home.tmp() / "mount");
    fs::create_symlink(mount.file(), home.tmp() / "link.md");

    const auto started = std::chrono::steady_clock::now();
    const auto first = answer_within(orvane::stalled_read_limit + 10s, [&] { return orvane::read_regular_file(mount.file(), 1u << 20); });
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(first) << "the read waits for good";
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().code, EAGAIN);
    EXPECT_EQ(orvane::file_error_text(first->error()), "文件暂时无法读取");
    EXPECT_GE(waited, orvane::stalled_read_limit - 50ms);

    const auto again = std::chrono::steady_clock::now();
    const auto through_link = answer_within(10s, [&] { return orvane::read_regular_file(home.tmp() / "link.md", 1u << 20); });
    const auto opened = answer_within(10s, [&] { return code_of(orvane::open_regular_file(mount.file(), 1u << 20)); });
    ASSERT_TRUE(through_link && opened);
    EXPECT_EQ(code_of(*through_link), EAGAIN);
    EXPECT_EQ(*opened, EAGAIN);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
    EXPECT_EQ(orvane::read_regular_file(local, 100).value(), "local");
}

// A mount that stops answering at the look-up, before any read (a dead sshfs or NFS mount): the
// first read there gives up after the bound and marks that file system, found by the mount table
// (which never touches it; a blank in the mount point's name among its escapes), so every later read
// there, a link onto it too, answers at once instead of waiting out the bound again.
TEST(RegularFile, ALookUpThatNeverAnswersMarksItsMountForTheReadsAfterIt)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    const auto folder = home.tmp() / "mount with blank";
    orvane::testing::StalledMount mount(folder);
    fs::create_symlink(folder / "settings.json", home.tmp() / "settings.json");

    const auto mounted = orvane::mount_holding(folder / "settings.json");
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->point, folder.string());
    EXPECT_TRUE(orvane::remote_file_system_type(mounted->type)) << mounted->type;
    const auto here = orvane::mount_holding(home.tmp() / "local.txt");
    ASSERT_TRUE(here);
    EXPECT_NE(here->point, folder.string());

    const auto started = std::chrono::steady_clock::now();
    const auto first = answer_within(orvane::stalled_read_limit + 10s, [&] {
        return orvane::read_regular_file(home.tmp() / "settings.json", 1u << 20);
    });
    ASSERT_TRUE(first) << "the look-up waits for good";
    EXPECT_EQ(code_of(*first), EAGAIN);
    EXPECT_GE(std::chrono::steady_clock::now() - started, orvane::stalled_read_limit - 50ms);

    const auto again = std::chrono::steady_clock::now();
    for (const auto& path : {folder / "other.json", folder / "deeper" / "notes.md", mount.answering_file()}) {
        const auto later = answer_within(10s, [&] { return orvane::read_regular_file(path, 1u << 20); });
        ASSERT_TRUE(later) << path;
        EXPECT_EQ(code_of(*later), EAGAIN) << path;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

// A write into a folder on a mount that stopped answering (a dead sshfs mount, where the look-up of
// the new name waits for good) is refused after the bound instead of holding its caller there, an
// atomic write through a link and an open for writing alike; elsewhere writes go on.
TEST(RegularFile, AWriteIntoAFolderOnAStalledMountIsRefusedAfterTheBound)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    orvane::testing::StalledMount mount(home.tmp() / "mount");
    fs::create_symlink(home.tmp() / "mount" / "config.json", home.tmp() / "config.json");
    const auto atomic = answer_within(orvane::stalled_read_limit + 10s, [&] {
        return orvane::write_file_atomically(home.tmp() / "config.json", "{}");
    });
    ASSERT_TRUE(atomic) << "the atomic write waits for good";
    ASSERT_FALSE(*atomic);
    EXPECT_NE(atomic->error().text.find("文件暂时无法读取"), std::string::npos) << atomic->error().text;
    const auto opened = answer_within(10s, [&] {
        return code_of(orvane::open_regular_file_for_writing(home.tmp() / "mount" / "notes.md", WriteOpen::Replace, 0600));
    });
    ASSERT_TRUE(opened) << "the open for writing waits for good";
    EXPECT_EQ(*opened, EAGAIN);
    EXPECT_TRUE(orvane::write_file_atomically(home.tmp() / "local.json", "{}"));
    EXPECT_EQ(orvane::testing::read_file(home.tmp() / "local.json"), "{}");
}

// A folder's listing names each entry's kind, a link as a link; on a mount whose listing never
// answers it gives up after the bound like a read, and a folder elsewhere lists meanwhile.
TEST(RegularFile, AListingNamesKindsAndGivesUpOnAMountThatDoesNotAnswer)
{
    TempHome home;
    const auto folder = home.tmp() / "folder";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "file.txt") << "x";
    fs::create_symlink(folder / "file.txt", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    auto listed = orvane::list_folder(folder);
    ASSERT_TRUE(listed);
    std::map<std::string, orvane::FolderEntry::Kind> kinds;
    for (const auto& entry : *listed)
        kinds[entry.name] = entry.kind;
    using Kind = orvane::FolderEntry::Kind;
    EXPECT_EQ(kinds, (std::map<std::string, Kind>{{"file.txt", Kind::File}, {"link", Kind::Link},
                                                  {"pipe", Kind::Other}, {"sub", Kind::Folder}}));
    EXPECT_EQ(code_of(orvane::list_folder(folder / "file.txt")), ENOTDIR);

    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    orvane::testing::StalledMount mount(home.tmp() / "mount");
    fs::create_symlink(home.tmp() / "mount", home.tmp() / "mount-link");
    const auto stalled = answer_within(orvane::stalled_read_limit + 10s, [&] {
        return code_of(orvane::list_folder(home.tmp() / "mount-link"));
    });
    ASSERT_TRUE(stalled) << "the listing waits for good";
    EXPECT_EQ(*stalled, EAGAIN);
    EXPECT_TRUE(orvane::list_folder(folder));
}

// A file on a FUSE or network file system is read by a helper process: its content arrives whole,
// in pieces, by path or as a descriptor, and the bounds hold as for any other file.
TEST(RegularFile, AFileOnAFuseMountReadsWholeThroughItsHelper)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    orvane::testing::StalledMount mount(home.tmp() / "mount");
    const auto expected = orvane::testing::StalledMount::answering_content();
    EXPECT_EQ(orvane::read_regular_file(mount.answering_file(), 1u << 20).value(), expected);
    auto opened = orvane::open_regular_file(mount.answering_file(), 1u << 20);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size, expected.size());
    std::string out;
    ASSERT_TRUE(orvane::read_rest(*opened, out));
    EXPECT_EQ(out, expected);
    const auto cut = orvane::read_regular_file(mount.answering_file(), 1000);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, EFBIG);
    EXPECT_EQ(cut.error().size, expected.size());
    fs::create_symlink(mount.answering_file(), home.tmp() / "link");
    EXPECT_EQ(code_of(orvane::read_regular_file(home.tmp() / "link", 1u << 20, Links::Refuse)), ELOOP);
    EXPECT_EQ(orvane::read_regular_file(home.tmp() / "link", 1u << 20).value(), expected);
}

// Many reads at once on a mount that stopped answering hold no thread beyond their bound: a file
// elsewhere still reads after them, on the file system that answered before and on another.
TEST(RegularFile, ManyReadsOnAStalledMountLeaveEveryOtherFileReadable)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    const auto local = home.tmp() / "local.txt";
    std::ofstream(local) << "local";
    ASSERT_EQ(orvane::read_regular_file(local, 100).value(), "local");
    orvane::testing::StalledMount mount(home.tmp() / "mount");

    std::vector<std::future<std::optional<int>>> reads;
    for (int read = 0; read < 40; ++read)
        reads.push_back(std::async(std::launch::async, [&, read] {
            return answer_within(orvane::stalled_read_limit + 10s, [&, read] {
                return code_of(orvane::read_regular_file(home.tmp() / "mount" / fmt::format("file-{}", read), 1u << 20));
            });
        }));
    for (auto& read : reads) {
        const auto answer = read.get();
        ASSERT_TRUE(answer) << "a read waits for good";
        EXPECT_EQ(*answer, EAGAIN);
    }
    const auto after = answer_within(10s, [&] { return orvane::read_regular_file(local, 100); });
    ASSERT_TRUE(after);
    EXPECT_EQ(code_of(*after), 0);
    const auto elsewhere = answer_within(10s, [] { return code_of(orvane::read_regular_file("/proc/self/status", 1u << 20)); });
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(*elsewhere, 0);
}

// A read in flight on a stalled FUSE mount keeps no thread of the process in the kernel's wait
// (which nothing, SIGKILL neither, ends while the mount's server holds the request), so SIGTERM ends
// the process at once.
TEST(RegularFile, AProcessWithAReadInFlightOnAStalledMountEndsOnSigterm)
{
    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    auto mount = std::make_unique<orvane::testing::StalledMount>(home.tmp() / "mount");
    const auto target = mount->file();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([target] { (void)orvane::read_regular_file(target, 1u << 20); }).detach();
        std::thread([target] { (void)orvane::open_regular_file(target.parent_path() / "missing", 1u << 20); }).detach();
        std::this_thread::sleep_for(500ms);
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    for (const auto until = std::chrono::steady_clock::now() + 5s; !ended && std::chrono::steady_clock::now() < until;) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended)
            std::this_thread::sleep_for(20ms);
    }
    mount.reset();  // what still waits there ends
    if (!ended)
        ::waitpid(child, &status, 0);
    EXPECT_TRUE(ended) << "the process stays in the mount's wait";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A search's reads of paths a walk resolved: read directly where the file system is this machine's
// and has answered, with the refusals of any read and a link that turns up there refused; on a
// mount that stops answering, bounded as any other read.
TEST(RegularFile, ALinkFreeReadRefusesWhatAnyReadRefusesAndWaitsNoLongerOnAStalledMount)
{
    TempHome home;
    const auto file = home.tmp() / "file.txt";
    std::ofstream(file) << "text";
    for (int round = 0; round < 2; ++round)  // the first answers by the bounded path, the second directly
        EXPECT_EQ(orvane::read_link_free_file(file, 100).value(), "text") << round;
    fs::create_symlink(file, home.tmp() / "link.txt");
    fs::create_directories(home.tmp() / "folder");
    ASSERT_EQ(::mkfifo((home.tmp() / "pipe").c_str(), 0600), 0);
    const struct {
        fs::path path;
        int code;
    } refused[] = {{home.tmp() / "link.txt", ELOOP}, {home.tmp() / "folder", EISDIR},
                   {home.tmp() / "pipe", orvane::not_regular_file}, {home.tmp() / "missing", ENOENT}};
    for (const auto& [path, code] : refused) {
        const auto read = answer_within(10s, [&] { return code_of(orvane::read_link_free_file(path, 100)); });
        ASSERT_TRUE(read) << path;
        EXPECT_EQ(*read, code) << path;
    }
    const auto big = orvane::read_link_free_file(file, 3);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, EFBIG);
    EXPECT_EQ(big.error().size, 4u);

    if (const auto why = orvane::testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    orvane::testing::StalledMount mount(home.tmp() / "mount");
    const auto stalled = answer_within(orvane::stalled_read_limit + 10s, [&] {
        return code_of(orvane::read_link_free_file(mount.file(), 1u << 20));
    });
    ASSERT_TRUE(stalled) << "the read waits for good";
    EXPECT_EQ(*stalled, EAGAIN);
}

// A regular file that has nothing to read yet (/proc/kmsg until the kernel logs; only root may
// open it) is unavailable, not a read that waits for the kernel.
TEST(RegularFile, AFileWithNothingToReadYetIsUnavailable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may read /proc/kmsg";
    const auto read = answer_within(10s, [] { return orvane::read_regular_file("/proc/kmsg", 64u << 20); });
    ASSERT_TRUE(read) << "the read of /proc/kmsg waits for the kernel";
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error().code, EAGAIN);
    EXPECT_EQ(orvane::file_error_text(read->error()), "文件暂时无法读取");
}

TEST(RegularFile, ReadToEndStopsAtTheLimitKeepingWhatCameBefore)
{
    TempHome home;
    const auto path = home.tmp() / "data";
    std::ofstream(path, std::ios::binary) << std::string(100 * 1024, 'a');
    const orvane::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string out = "ab";
    EXPECT_EQ(orvane::read_to_end(fd.get(), out, 1000), EFBIG);
    EXPECT_EQ(out, "ab");
}

// A write opens what is there for writing without emptying it (the caller replaces it in place),
// creates what is missing, through a dangling link when links are followed, and appends.
TEST(RegularFile, OpensForWritingCreatingOrKeepingTheFile)
{
    TempHome home;
    const auto existing = home.tmp() / "existing";
    std::ofstream(existing) << "old";
    {
        auto file = orvane::open_regular_file_for_writing(existing, WriteOpen::Replace, 0600);
        ASSERT_TRUE(file);
        EXPECT_EQ(orvane::testing::read_file(existing), "old");
        EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0) << "blocking again once checked";
    }
    {
        auto file = orvane::open_regular_file_for_writing(existing, WriteOpen::Append, 0600);
        ASSERT_TRUE(file);
        ASSERT_EQ(::write(file->get(), "+new", 4), 4);
    }
    EXPECT_EQ(orvane::testing::read_file(existing), "old+new");

    const auto created = home.tmp() / "created";
    ASSERT_TRUE(orvane::open_regular_file_for_writing(created, WriteOpen::Replace, 0640, Links::Refuse));
    EXPECT_TRUE(fs::is_regular_file(created));

    const auto link = home.tmp() / "dangling";
    fs::create_symlink("landed", link);
    EXPECT_EQ(code_of(orvane::open_regular_file_for_writing(link, WriteOpen::Replace, 0600, Links::Refuse)), ELOOP);
    EXPECT_FALSE(fs::exists(home.tmp() / "landed"));
    ASSERT_TRUE(orvane::open_regular_file_for_writing(link, WriteOpen::Replace, 0600, Links::Follow));
    EXPECT_TRUE(fs::is_regular_file(home.tmp() / "landed"));
    EXPECT_TRUE(fs::is_symlink(link));
}

// A pipe that has a reader would take the bytes: the writer refuses it all the same.
TEST(RegularFile, AWriteNeverReachesAPipeThatHasAReader)
{
    TempHome home;
    const auto pipe = home.tmp() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const orvane::Descriptor reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    EXPECT_EQ(code_of(orvane::open_regular_file_for_writing(pipe, WriteOpen::Replace, 0600)), orvane::not_regular_file);
    char byte = 0;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "no writer ever opened the pipe";
}

// The atomic writer's rename would put a regular file in place of a pipe, a socket or a device (as
// root, /dev/null itself through a link): each is refused and stays as it was.
TEST(RegularFile, AnAtomicWriteRefusesToReplaceWhatIsNoRegularFile)
{
    TempHome home;
    for (const auto kind : orvane::testing::every_odd_file) {
        if (kind == OddFile::Sparse)
            continue;
        SCOPED_TRACE(std::string(odd_file_name(kind)));
        const auto path = home.tmp() / std::string(odd_file_name(kind)) / "config.json";
        make_odd_file(kind, path);
        const auto written = orvane::write_file_atomically(path, "{}");
        ASSERT_FALSE(written);
        const bool folder = kind == OddFile::Folder || kind == OddFile::LinkToFolder;
        EXPECT_EQ(written.error().text, folder ? "重命名文件失败: 是一个目录" : "重命名文件失败: 不是普通文件");
        EXPECT_EQ(fs::is_symlink(path), orvane::testing::is_link(kind));
        if (kind == OddFile::Fifo || kind == OddFile::LinkToFifo) {
            EXPECT_TRUE(is_named_pipe(kind == OddFile::Fifo ? path : fs::path(path.string() + ".target")));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(orvane::atomic_temp_path(path))));
    }
}

}  // namespace
