#include "core/files/zip_archive.h"

#include "core/process/child_process.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using orvane::testing::TempHome;

namespace orvane {
namespace {

std::string slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs Debian's python3 with `script`; the archive it writes is the one under test.
void python(const std::string& script)
{
    SpawnOptions options;
    options.argv = {"/usr/bin/python3", "-c", script};
    auto run = run_captured(options);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error().detail);
}

TEST(ZipArchive, WrittenEntriesReadBackWithKindModeAndBytes)
{
    const std::vector<ZipEntry> written = {
        {"skill/", ZipEntryKind::Directory, 0755, ""},
        {"skill/SKILL.md", ZipEntryKind::File, 0644, "# 技能\n"},
        {"skill/run.sh", ZipEntryKind::File, 0755, "#!/bin/sh\necho hi\n"},
        {"skill/empty.txt", ZipEntryKind::File, 0600, ""},
        {"skill/link", ZipEntryKind::Symlink, 0777, "run.sh"},
        {"skill/数据.bin", ZipEntryKind::File, 0644, std::string("\0\x01\xff", 3)},
    };
    auto bytes = write_zip_bytes(written);
    ASSERT_TRUE(bytes) << bytes.error().detail;
    auto read = read_zip_bytes(*bytes);
    ASSERT_TRUE(read) << read.error().detail;
    ASSERT_EQ(read->size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].name);
        EXPECT_EQ((*read)[i].name, written[i].name);
        EXPECT_EQ((*read)[i].kind, written[i].kind);
        EXPECT_EQ((*read)[i].bytes, written[i].bytes);
        if (written[i].kind != ZipEntryKind::Symlink) {
            EXPECT_EQ((*read)[i].mode, written[i].mode);
        }
    }
}

TEST(ZipArchive, ReadsArchivesOfOtherMakersWithEachCompressionMethod)
{
    TempHome home;
    const auto dir = home.tmp();
    std::filesystem::create_directories(dir);
    python("import zipfile,sys\n"
           "for name, method in [('stored', zipfile.ZIP_STORED), ('deflate', zipfile.ZIP_DEFLATED),\n"
           "                     ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:\n"
           "    with zipfile.ZipFile('" + dir.string() + "/' + name + '.zip', 'w', method) as z:\n"
           "        z.writestr('a/b.txt', 'hello ' * 1000)\n"
           "        z.writestr('a/', '')\n");
    // Info-ZIP's zip as a user runs it: a folder with a file.
    std::filesystem::create_directories(dir / "src/a");
    std::ofstream(dir / "src/a/b.txt") << std::string("x", 1);
    SpawnOptions zip;
    zip.argv = {"zip", "-qr", (dir / "infozip.zip").string(), "a"};
    zip.working_directory = dir / "src";
    auto zipped = run_captured(zip);
    ASSERT_TRUE(zipped && zipped->status.success());

    for (const char* name : {"stored", "deflate", "bzip2", "lzma"}) {
        SCOPED_TRACE(name);
        auto entries = read_zip_file(dir / (std::string(name) + ".zip"));
        ASSERT_TRUE(entries) << entries.error().detail;
        ASSERT_EQ(entries->size(), 2u);
        EXPECT_EQ((*entries)[0].name, "a/b.txt");
        EXPECT_EQ((*entries)[0].bytes.size(), 6000u);
        EXPECT_EQ((*entries)[1].kind, ZipEntryKind::Directory);
    }
    auto infozip = read_zip_bytes(slurp(dir / "infozip.zip"));
    ASSERT_TRUE(infozip) << infozip.error().detail;
    ASSERT_EQ(infozip->size(), 2u);
    EXPECT_EQ((*infozip)[0].kind, ZipEntryKind::Directory);
    EXPECT_EQ((*infozip)[1].bytes, "x");
}

TEST(ZipArchive, LimitsHoldAgainstWhatTheArchiveUnpacksTo)
{
    // Ten megabytes of zeros compress to a few kilobytes: the limit must apply to the unpacked size.
    const std::vector<ZipEntry> bomb = {{"zeros", ZipEntryKind::File, 0644, std::string(10 << 20, '\0')}};
    auto bomb_bytes = write_zip_bytes(bomb).value();
    ASSERT_LT(bomb_bytes.size(), 100'000u);

    ZipLimits small;
    small.max_entry_bytes = 1 << 20;
    auto too_big = read_zip_bytes(bomb_bytes, small);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().text, "压缩包过大");

    const std::vector<ZipEntry> two = {{"a", ZipEntryKind::File, 0644, std::string(600, 'a')},
                                       {"b", ZipEntryKind::File, 0644, std::string(600, 'b')}};
    auto two_bytes = write_zip_bytes(two).value();
    ZipLimits total;
    total.max_total_bytes = 1000;
    EXPECT_EQ(read_zip_bytes(two_bytes, total).error().text, "压缩包过大");
    ZipLimits count;
    count.max_entries = 1;
    EXPECT_EQ(read_zip_bytes(two_bytes, count).error().text, "压缩包内文件过多");
    EXPECT_TRUE(read_zip_bytes(two_bytes));
}

TEST(ZipArchive, DamagedOrForeignBytesFailWithAReason)
{
    auto good = write_zip_bytes(std::vector<ZipEntry>{{"a.txt", ZipEntryKind::File, 0644, std::string(5000, 'q')}})
                    .value();
    for (const std::string& bytes : {std::string("<html>502 Bad Gateway</html>"), std::string(),
                                     good.substr(0, good.size() / 2)}) {
        auto read = read_zip_bytes(bytes);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().text.starts_with("无法读取压缩包")) << read.error().text;
    }
    TempHome home;
    EXPECT_FALSE(read_zip_file(home.tmp() / "missing.zip"));
}

TEST(ZipArchive, WritesAFileThatReadsBack)
{
    TempHome home;
    const auto file = home.tmp() / "out" / "x.zip";
    ASSERT_TRUE(write_zip_file(file, std::vector<ZipEntry>{{"x", ZipEntryKind::File, 0644, "1"}}));
    auto read = read_zip_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(0).bytes, "1");
}

// An unpacked entry keeps only whether it is executable, past any umask, replaces a file at its
// place and is never written through a link; failures start with the caller's texts.
TEST(ZipArchive, AnEntryFileTakesItsModeAndFollowsNoLink)
{
    TempHome home;
    namespace fs = std::filesystem;
    const UnpackTexts texts{.create = "建不成", .write = "写不成"};
    const mode_t old_mask = ::umask(077);
    for (const auto& [mode, expected] : {std::pair{0775u, 0755u}, {0700u, 0755u}, {0640u, 0644u}, {0600u, 0644u}}) {
        const auto file = home.tmp() / fmt::format("f{:o}", mode);
        ASSERT_TRUE(write_zip_entry_file(file, {"x", ZipEntryKind::File, mode, "new"}, texts));
        EXPECT_EQ(unsigned(fs::status(file).permissions() & fs::perms::mask), expected) << std::oct << mode;
    }
    ::umask(old_mask);

    const auto kept = home.tmp() / "kept";
    std::ofstream(home.tmp() / "f600") << "a longer old content";
    std::ofstream(kept) << "outside";
    ASSERT_TRUE(write_zip_entry_file(home.tmp() / "f600", {"x", ZipEntryKind::File, 0644, "new"}, texts));
    EXPECT_EQ(slurp(home.tmp() / "f600"), "new");

    fs::create_symlink(kept, home.tmp() / "link");
    auto through_link = write_zip_entry_file(home.tmp() / "link", {"x", ZipEntryKind::File, 0644, "new"}, texts);
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(through_link.error().text.starts_with("建不成: ")) << through_link.error().text;
    EXPECT_EQ(slurp(kept), "outside");
}

}  // namespace
}  // namespace orvane
