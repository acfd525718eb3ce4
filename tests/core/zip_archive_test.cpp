#include "core/files/zip_archive.h"

#include "core/process/child_process.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Names as other systems store them without the UTF-8 flag: Explorer on Chinese Windows in GBK,
// old DOS tools in CP437, Linux and macOS tools in UTF-8. Python's zipfile writes each name as an
// ASCII stand-in of the same length (so without the flag), then the test puts the raw bytes there.
TEST(ZipArchive, NamesWithoutTheUtf8FlagDecodeAsUtf8ThenCp936ThenCp437)
{
    TempHome home;
    const auto file = home.tmp() / "names.zip";
    python("import zipfile, io\n"
           "names = ['中文技能\\\\说明.txt'.encode('gbk'), 'caf\\u00e9.txt'.encode('cp437'), 'naïve.txt'.encode(),\n"
           "         '\\u00e4\\u00f6\\u00fc.txt'.encode('cp437')]\n"
           "b = io.BytesIO()\n"
           "with zipfile.ZipFile(b, 'w') as z:\n"
           "    for i, raw in enumerate(names):\n"
           "        z.writestr(chr(ord('a') + i) * len(raw), 'x%d' % i)\n"
           "    z.writestr('flagged/数据.txt', 'u')\n"
           "data = b.getvalue()\n"
           "for i, raw in enumerate(names):\n"
           "    data = data.replace((chr(ord('a') + i) * len(raw)).encode(), raw)\n"
           "open('" + file.string() + "', 'wb').write(data)\n");
    const auto entries = read_zip_file(file);
    ASSERT_TRUE(entries) << entries.error().detail;
    std::vector<std::string> names;
    for (const auto& entry : *entries)
        names.push_back(entry.name);
    // In CP437 "é" is 0x82, a GBK lead byte that "." cannot follow; "äöü" is 0x84 0x94 0x81, whose
    // last byte leads a GBK character that "." cannot end.
    EXPECT_EQ(names, (std::vector<std::string>{"中文技能\\说明.txt", "café.txt", "naïve.txt", "äöü.txt", "flagged/数据.txt"}));
    EXPECT_EQ(entries->at(0).bytes, "x0");
}

// An entry read alone: the reader passes over the others unread, and a caller may stop inside one.
TEST(ZipArchive, AReaderStreamsOneEntryAndPassesOverTheRest)
{
    const std::string big(8 << 20, 'z');
    const auto bytes = write_zip_bytes(std::vector<ZipEntry>{{"big.bin", ZipEntryKind::File, 0644, big},
                                                             {"small.txt", ZipEntryKind::File, 0644, "small"},
                                                             {"more.bin", ZipEntryKind::File, 0644, big}})
                           .value();
    ZipLimits limits;
    limits.max_entry_bytes = 1 << 20;  // the big entries pass it, but are never read whole
    auto reader = ZipReader::open_bytes(bytes, limits).value();
    auto first = reader.next().value();
    ASSERT_TRUE(first);
    char some[100];
    EXPECT_EQ(reader.read(some).value(), sizeof some);
    auto second = reader.next().value();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "small.txt");
    EXPECT_EQ(reader.index(), 1u);
    std::string content;
    ASSERT_TRUE(reader.read_rest(content));
    EXPECT_EQ(content, "small");
    ASSERT_TRUE(reader.next().value());
    EXPECT_EQ(reader.read_rest(content).error().text, "压缩包过大");

    // Two readers over one descriptor do not move each other.
    TempHome home;
    const auto file = home.tmp() / "two.zip";
    std::ofstream(file, std::ios::binary) << bytes;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto one = ZipReader::open_descriptor(fd).value();
    auto two = ZipReader::open_descriptor(fd).value();
    ASSERT_TRUE(one.next().value());
    ASSERT_TRUE(two.next().value());
    ASSERT_TRUE(two.next().value());
    std::string from_two, from_one;
    ASSERT_TRUE(two.read_rest(from_two));
    EXPECT_EQ(one.read(some).value(), sizeof some);
    EXPECT_EQ(std::string(some, sizeof some), std::string(sizeof some, 'z'));
    EXPECT_EQ(from_two, "small");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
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
