/*
 * Checks the per-user temporary folder and the files made inside it. The folder tests cover where
 * it is created, that a second use accepts it, and that a folder with the wrong mode, type or
 * owner is refused. The file tests then check names, modes and the treatment of links, reading
 * modes straight from the file system. The cases work inside a temporary home, so the real runtime
 * folder is not involved.
 */
#include "platform/private_temp.h"

#include "platform/paths.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace platform = orvane::platform;

// Uses lstat, so a link reports itself and not its target. The mask drops the file type but keeps
// the setuid, setgid and sticky bits, so a stray one fails the comparison. If lstat fails, the
// zeroed struct gives mode 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The name carries the effective uid: user 1000 gets orvane-1000 under either base.
fs::path own_name(const fs::path& base)
{
    return base / ("orvane-" + std::to_string(::geteuid()));
}

TEST(PrivateTempDir, IsCreatedOwnerOnlyUnderTheRuntimeFolderElseTmpdir)
{
    orvane::testing::TempHome home;
    const auto in_runtime = platform::private_temp_dir();
    ASSERT_TRUE(in_runtime) << in_runtime.error().detail;
    EXPECT_EQ(*in_runtime, own_name(home.root() / "run"));
    EXPECT_EQ(mode_of(*in_runtime), 0700u);
    EXPECT_EQ(platform::private_temp_dir().value(), *in_runtime);  // a second use accepts it

    unsetenv("XDG_RUNTIME_DIR");
    const auto in_tmp = platform::private_temp_dir();
    ASSERT_TRUE(in_tmp);
    EXPECT_EQ(*in_tmp, own_name(home.tmp()));
}

// `prepare` puts something untrustworthy at the folder's name.
struct UnsafeCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> prepare;
    // Giving a folder to another owner takes root, so such a case is skipped for ordinary users.
    bool needs_root;
};
void PrintTo(const UnsafeCase& value, std::ostream* out) { *out << value.name; }

class PrivateTempDirRefuses : public testing::TestWithParam<UnsafeCase> {};

TEST_P(PrivateTempDirRefuses, AFolderOthersCouldTouch)
{
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another owner";
    orvane::testing::TempHome home;
    const fs::path folder = own_name(home.root() / "run");
    // Runs before the first call of private_temp_dir, while the name is still free to be taken.
    GetParam().prepare(folder, home.root() / "elsewhere");
    const auto result = platform::private_temp_dir();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "临时目录不安全");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PrivateTempDirRefuses,
    testing::Values(UnsafeCase{"wider_mode",
                               [](const fs::path& folder, const fs::path&) {
                                   // The mode given at creation depends on the umask; the chmod
                                   // that follows makes it exact.
                                   fs::create_directory(folder);
                                   ::chmod(folder.c_str(), 0755);
                               },
                               false},
                    UnsafeCase{"symlink_to_own_folder",
                               [](const fs::path& folder, const fs::path& elsewhere) {
                                   // The target is an own folder with mode 0700, so the link
                                   // itself is the one thing left to refuse.
                                   fs::create_directory(elsewhere);
                                   ::chmod(elsewhere.c_str(), 0700);
                                   fs::create_directory_symlink(elsewhere, folder);
                               },
                               false},
                    UnsafeCase{"another_owner",
                               [](const fs::path& folder, const fs::path&) {
                                   fs::create_directory(folder);
                                   ::chmod(folder.c_str(), 0700);
                                   // The mode is already 0700, so the owner alone differs. A
                                   // failed ASSERT leaves just this lambda, and the test carries
                                   // on.
                                   ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                               },
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateTempFiles, AreUniqueOwnerOnlyAndNeverFollowALink)
{
    orvane::testing::TempHome home;
    const auto first = platform::create_private_temp_file("capture-", ".png");
    const auto second = platform::create_private_temp_file("capture-", ".png");
    ASSERT_TRUE(first && second);
    // Prefix and suffix are the same in both calls, so the difference must come from the generated
    // middle part.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), platform::private_temp_dir().value());
    EXPECT_EQ(first->extension(), ".png");
    EXPECT_EQ(mode_of(*first), 0600u);

    const auto folder = platform::create_private_temp_folder("unpack-");
    ASSERT_TRUE(folder);
    EXPECT_EQ(mode_of(*folder), 0700u);

    // Success hands back an open descriptor, which the caller has to close.
    const auto log = platform::open_private_temp_file("debug.log", O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_TRUE(log);
    ::close(*log);
    EXPECT_EQ(mode_of(platform::private_temp_dir().value() / "debug.log"), 0600u);

    // The link dangles: an open with O_CREAT that followed it would create the victim file, which
    // the existence check below would reveal.
    fs::create_symlink(home.root() / "victim", platform::private_temp_dir().value() / "linked.log");
    EXPECT_FALSE(platform::open_private_temp_file("linked.log", O_WRONLY | O_APPEND | O_CREAT));
    EXPECT_FALSE(fs::exists(home.root() / "victim"));
    EXPECT_FALSE(platform::open_private_temp_file("../escape.log", O_WRONLY | O_CREAT));
}

}  // namespace
