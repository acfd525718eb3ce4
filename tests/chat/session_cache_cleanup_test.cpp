/*
 * Tests the cleanup of session files kept under .dizor/agents in the home folder.
 * classify_session_file sorts a name into a kind; the cleanup removes deleted, backup and lock
 * files and the older checkpoints of each session, and the estimate gives the same counts without
 * removing anything. The fixture gives each test a temporary home, filled with files of known size
 * and time, so that counts, bytes and the names left can be compared exactly. The last tests cover
 * symlinks and files that cannot be removed.
 */
#include "chat/loop/session_cache_cleanup.h"

#include "core/json.h"
#include "support/temp_home.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane::chat;

// A session key: 32 bytes before the first ".".
const std::string key = "0123456789abcdef0123456789abcdef";

struct KindCase {
    const char* name;
    std::string file_name;
    // A checkpoint is recognised as one only when this is true; a loose file of that form is
    // ordinary.
    bool in_session;
    SessionFileKind kind;
};
void PrintTo(const KindCase& value, std::ostream* out) { *out << value.name; }
class FileKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(FileKind, FollowsTheFirstMatchingRule)
{
    EXPECT_EQ(classify_session_file(GetParam().file_name, GetParam().in_session), GetParam().kind);
}

// Order decides where a name fits twice: .deleted. wins over .bak, and .bak wins over .checkpoint.
// as in key.checkpoint.3.bak. Letter case must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Names, FileKind,
    ::testing::Values(KindCase{"deleted", key + ".deleted.2026.jsonl", true, SessionFileKind::Deleted},
                      KindCase{"deleted_before_backup", key + ".deleted.x.bak", true, SessionFileKind::Deleted},
                      KindCase{"backup_suffix", key + ".jsonl.bak", true, SessionFileKind::Backup},
                      KindCase{"backup_inside", key + ".bak.1", true, SessionFileKind::Backup},
                      KindCase{"checkpoint_backup_is_a_backup", key + ".checkpoint.3.bak", true, SessionFileKind::Backup},
                      KindCase{"lock", "sessions.json.lock", false, SessionFileKind::Lock},
                      KindCase{"lock_must_end_the_name", "sessions.lock.json", false, SessionFileKind::Ordinary},
                      KindCase{"checkpoint", key + ".checkpoint.1.jsonl", true, SessionFileKind::Checkpoint},
                      KindCase{"loose_checkpoint_is_ordinary", "short.checkpoint.1.jsonl", false,
                               SessionFileKind::Ordinary},
                      KindCase{"case_matters", key + ".JSONL.BAK", true, SessionFileKind::Ordinary}),
    [](const auto& info) { return std::string(info.param.name); });

class SessionCacheCleanup : public ::testing::Test {
protected:
    fs::path agents() const { return m_home.home() / ".dizor" / "agents"; }

    fs::path sessions(const std::string& agent)
    {
        const auto folder = agents() / agent / "sessions";
        fs::create_directories(folder);
        return folder;
    }

    // A file of `size` bytes last written at `seconds` after the epoch.
    static void make_file(const fs::path& path, std::size_t size, std::int64_t seconds = 1'700'000'000)
    {
        // The temporary stream is closed at the end of this statement, so no later write can
        // replace the time set below.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        // Access time comes first, modification time second; both get the same value.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // One agent: loose files, and a session with an ordinary file, five checkpoints (newest is 5),
    // a backup and a deleted file.
    fs::path fill_main_agent()
    {
        const auto folder = sessions("main");
        make_file(folder / "sessions.json", 1000);
        make_file(folder / "sessions.json.lock", 10);
        // No session key stands before the first dot, so this counts as ordinary and stays.
        make_file(folder / "short.checkpoint.1.jsonl", 100);
        make_file(folder / (key + ".jsonl"), 2000);
        // Number and time rise together, so checkpoint 5 is the newest by either.
        for (int index = 1; index <= 5; ++index)
            make_file(folder / fmt::format("{}.checkpoint.{}.jsonl", key, index), 300, 1'700'000'000 + index);
        // Counts as a backup despite its number 9, so it does not take the place of checkpoint 5
        // as the one to keep.
        make_file(folder / (key + ".checkpoint.9.jsonl.bak"), 40);
        make_file(folder / (key + ".deleted.1.jsonl"), 50);
        return folder;
    }

    static std::set<std::string> names(const fs::path& folder)
    {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.insert(entry.path().filename().string());
        return out;
    }

    orvane::testing::TempHome m_home;
};

TEST_F(SessionCacheCleanup, KeepingNoCheckpointIsRefusedBeforeAnythingIsTouched)
{
    const auto folder = fill_main_agent();
    const auto before = names(folder);
    const auto result = cleanup_sessions_cache(0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "至少保留 1 个 checkpoint");
    EXPECT_EQ(names(folder), before);
}

TEST_F(SessionCacheCleanup, WithoutAnAgentsFolderBothAnswerZeros)
{
    // The parent folder exists but agents does not: that gives an empty result, not an error.
    fs::create_directories(m_home.home() / ".dizor");
    EXPECT_EQ(cleanup_sessions_cache(std::nullopt).value(), SessionCleanupResult{});
    EXPECT_EQ(estimate_cleanable_space().value(), SessionCleanupResult{});
    EXPECT_TRUE(list_agent_session_dirs().empty());
}

TEST_F(SessionCacheCleanup, EstimateRemovesNothingAndMatchesTheCleanupKeepingOne)
{
    const auto folder = fill_main_agent();
    const auto before = names(folder);
    const auto estimate = estimate_cleanable_space().value();
    EXPECT_EQ(names(folder), before);

    SessionCleanupResult expected;
    expected.deleted_files = 7;  // lock, backup, deleted and four checkpoints
    expected.freed_bytes = 10 + 40 + 50 + 4 * 300;
    expected.kept_checkpoints = 1;
    expected.removed_checkpoints = 4;
    expected.removed_deleted = 1;
    expected.removed_bak = 1;
    expected.removed_lock = 1;
    expected.current_session_size_mb = 0.0;  // 3100 bytes stay
    EXPECT_EQ(estimate, expected);

    // Without a number, one checkpoint per session is kept. The estimate has to come before this
    // call, which removes the files it counted.
    EXPECT_EQ(cleanup_sessions_cache(std::nullopt).value(), expected);
    EXPECT_EQ(names(folder), (std::set<std::string>{"sessions.json", "short.checkpoint.1.jsonl", key + ".jsonl",
                                                     key + ".checkpoint.5.jsonl"}));
    // Fixes the order of the fields in the JSON and that a size of zero is written as 0.0.
    EXPECT_EQ(orvane::dump_json(orvane::ordered_json(expected)),
              R"({"deleted_files":7,"freed_bytes":1300,"kept_checkpoints":1,"removed_checkpoints":4,)"
              R"("removed_deleted":1,"removed_bak":1,"removed_lock":1,"current_session_size_mb":0.0})");
}

TEST_F(SessionCacheCleanup, KeepsTheNewestCheckpointsOfEachSession)
{
    const auto folder = fill_main_agent();
    const auto other = sessions("helper");
    const std::string second_key(40, 'f');
    // A 40-byte key makes a session as well: were this file loose, the count of kept checkpoints
    // below would be 2.
    make_file(other / (second_key + ".checkpoint.only.jsonl"), 5);

    // The limit applies to each session on its own: main has five checkpoints and loses 3, helper
    // has one and loses none.
    const auto result = cleanup_sessions_cache(2).value();
    EXPECT_EQ(result.removed_checkpoints, 3u);
    EXPECT_EQ(result.kept_checkpoints, 3u);  // two of the main session and the helper's only one
    EXPECT_TRUE(fs::exists(folder / (key + ".checkpoint.4.jsonl")));
    EXPECT_TRUE(fs::exists(folder / (key + ".checkpoint.5.jsonl")));
    EXPECT_FALSE(fs::exists(folder / (key + ".checkpoint.3.jsonl")));
    EXPECT_TRUE(fs::exists(other / (second_key + ".checkpoint.only.jsonl")));
}

struct SizeCase {
    const char* name;
    std::size_t bytes;
    double megabytes;
};
void PrintTo(const SizeCase& value, std::ostream* out) { *out << value.name; }
class RemainingSize : public SessionCacheCleanup, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RemainingSize, IsMebibytesToOneDecimal)
{
    const auto folder = sessions("main");
    // resize_file needs an existing file; it then sets the length without the test having to write
    // the bytes.
    std::ofstream(folder / "sessions.json").close();
    fs::resize_file(folder / "sessions.json", GetParam().bytes);
    EXPECT_EQ(estimate_cleanable_space().value().current_session_size_mb, GetParam().megabytes);
}

// The result turns from 0.0 to 0.1 at 0.05 MiB, which is 52,428.8 bytes, so 52,428 falls below and
// 52,429 above. 1,100,000 bytes are about 1.049 MiB and give 1.0.
INSTANTIATE_TEST_SUITE_P(Sizes, RemainingSize,
                         ::testing::Values(SizeCase{"one_and_a_half", 1'572'864, 1.5},
                                           SizeCase{"just_over_one", 1'100'000, 1.0},
                                           SizeCase{"half_a_tenth_rounds_down", 52'428, 0.0},
                                           SizeCase{"half_a_tenth_rounds_up", 52'429, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Links out of the agents' folders are never followed: not a symlinked agent, not a symlinked
// sessions folder, not a symlink inside a sessions folder.
TEST_F(SessionCacheCleanup, FollowsNoSymlinkOut)
{
    const auto outside = m_home.root() / "outside";
    fs::create_directories(outside / "sessions");
    make_file(outside / "sessions" / "precious.lock", 10);
    make_file(outside / "target.lock", 10);

    const auto folder = sessions("main");
    make_file(folder / "real.lock", 10);
    // Its name alone would make it a lock file, so it must be left out for being a link.
    fs::create_symlink(outside / "target.lock", folder / "pointer.lock");
    // Two different detours lead to precious.lock: here the agent's folder is itself the link,
    // while below a real agent's folder holds a linked sessions folder.
    fs::create_directory_symlink(outside, agents() / "linked_agent");
    fs::create_directories(agents() / "linked_sessions");
    fs::create_directory_symlink(outside / "sessions", agents() / "linked_sessions" / "sessions");

    EXPECT_EQ(list_agent_session_dirs(), std::vector<fs::path>{folder});
    const auto result = cleanup_sessions_cache(std::nullopt).value();
    EXPECT_EQ(result.removed_lock, 1u);
    EXPECT_FALSE(fs::exists(folder / "real.lock"));
    // is_symlink looks at the link itself, while exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(folder / "pointer.lock"));
    EXPECT_TRUE(fs::exists(outside / "target.lock"));
    EXPECT_TRUE(fs::exists(outside / "sessions" / "precious.lock"));
}

// Marks a file immutable, so that even root cannot remove it, and lifts the mark again.
class Immutable {
public:
    explicit Immutable(const fs::path& path) : m_path(path) { m_set = change(true); }
    ~Immutable()
    {
        // Lifted only if this object set it. The objects are locals of the test, so this runs
        // before the fixture's temporary home is destroyed, while a file still marked could not be
        // deleted.
        if (m_set)
            change(false);
    }
    bool set() const { return m_set; }

private:
    bool change(bool on)
    {
        // Read-only access is enough for the flag calls, and an immutable file could not be opened
        // for writing when the mark is to be lifted.
        const int file = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
        // Changes one bit of the flags just read, so the file's other flags are kept.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(file);
        return done;
    }
    fs::path m_path;
    bool m_set = false;
};

TEST_F(SessionCacheCleanup, AFileThatCannotBeRemovedIsNotCountedAsFreed)
{
    const auto folder = sessions("main");
    make_file(folder / "held.lock", 1'572'864);
    make_file(folder / "gone.lock", 7);
    make_file(folder / (key + ".checkpoint.1.jsonl"), 300, 1'700'000'001);
    make_file(folder / (key + ".checkpoint.2.jsonl"), 300, 1'700'000'002);
    // The files must be complete by now: once marked, they can be neither written nor given
    // another time.
    const Immutable held_lock(folder / "held.lock");
    const Immutable held_checkpoint(folder / (key + ".checkpoint.1.jsonl"));
    // Leaving here still runs both destructors, so if only one mark succeeded it is lifted again.
    if (!held_lock.set() || !held_checkpoint.set())
        GTEST_SKIP() << "this file system or user cannot mark files immutable (needs CAP_LINUX_IMMUTABLE)";

    // Keeping one checkpoint would remove number 1, but it is held, so it counts as kept and makes
    // 2. Only gone.lock goes, which frees 7 bytes.
    const auto result = cleanup_sessions_cache(std::nullopt).value();
    EXPECT_EQ(result.removed_lock, 1u);
    EXPECT_EQ(result.deleted_files, 1u);
    EXPECT_EQ(result.freed_bytes, 7u);
    EXPECT_EQ(result.removed_checkpoints, 0u);
    EXPECT_EQ(result.kept_checkpoints, 2u);
    // The two checkpoints add 600 bytes, too few to change the rounded value.
    EXPECT_EQ(result.current_session_size_mb, 1.5);  // the lock that stayed
    EXPECT_TRUE(fs::exists(folder / "held.lock"));
    EXPECT_FALSE(fs::exists(folder / "gone.lock"));
}

}  // namespace
