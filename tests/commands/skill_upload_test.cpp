// A skill package handed over as bytes (a browser tab's picker gives no path): previewed and
// installed like one named by its path, bounded in size, and kept on disk only while the command
// runs.
#include "commands/extensions/skill_commands.h"

#include "core/files/zip_archive.h"
#include "core/json.h"
#include "core/text/base64.h"
#include "platform/paths.h"
#include "skills/library/installed_skills.h"
#include "skills/packages/uploaded_package.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using orvane::json;
using namespace orvane::commands;
namespace fs = std::filesystem;

// The package is one file, SKILL.md at the top level of the ZIP, so a test steers the preview by
// the text alone.
std::string zip_of(std::string readme)
{
    return orvane::write_zip_bytes(
               std::vector<orvane::ZipEntry>{{"SKILL.md", orvane::ZipEntryKind::File, 0644, std::move(readme)}})
        .value();
}

// The null zipPath is what makes the commands turn to fileName and data. The bytes travel as
// Base64 because a JSON string holds text. The slug is the same for each package, so saving two of
// them collides.
json bytes_args(const std::string& file_name, const std::string& bytes)
{
    return json{{"zipPath", nullptr}, {"fileName", file_name}, {"data", orvane::encode_base64(bytes)}, {"slug", "up"}};
}

// What the uploads left in the private temporary folder.
std::vector<std::string> leftovers()
{
    std::vector<std::string> names;
    std::error_code error;
    // The error code keeps a folder that does not exist from throwing: the iterator is then
    // already at its end and the list comes back empty. The prefix picks out the uploads from
    // whatever else the folder holds.
    for (const auto& entry : fs::directory_iterator(orvane::platform::private_temp_dir().value(), error))
        if (entry.path().filename().string().starts_with("skill_upload_"))
            names.push_back(entry.path().filename().string());
    return names;
}

// Each test gets its own home, so a skill saved as 'up' by one is unknown to the next.
class SkillUpload : public testing::Test {
protected:
    orvane::testing::TempHome m_home;
    Context m_context;
};

TEST_F(SkillUpload, BytesArePreviewedSavedAndInstalledLikeAPathAndLeaveNothingBehind)
{
    // Without a heading the preview names the package after the file the user picked.
    auto preview = preview_local_skill(m_context, bytes_args("C:\\Users\\me\\天气助手.zip", zip_of("查天气\n")));
    ASSERT_TRUE(preview) << preview.error().text;
    // Both the backslash folders and the .zip ending are gone from the name, on whatever system
    // the test runs.
    EXPECT_EQ((*preview)["name"], "天气助手");

    auto saved = upload_skill_local(m_context, bytes_args("up.zip", zip_of("# Up\n")));
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, "技能 'up' 已保存到本地 skills 目录");
    // Uploading only saves the skill; saved_only tells it from an installed one.
    EXPECT_TRUE(orvane::skills::get_installed_skills().value().at(0).saved_only);
    // The slug was taken by the upload above. This refusal comes with a readable package in hand,
    // so the leftovers check below covers a failed command as well as the two that succeeded.
    EXPECT_EQ(install_local_skill(m_context, bytes_args("up.zip", zip_of("# Up\n"))).error().text,
              "技能 'up' 已存在，请先卸载或换一个 slug");
    EXPECT_TRUE(leftovers().empty());

    // The ZIP's own checks still hold for bytes.
    auto page = preview_local_skill(m_context, bytes_args("x.zip", "<html>login</html>"));
    ASSERT_FALSE(page);
    // Only the start is compared, as the rest of the message is the ZIP reader's own reason.
    EXPECT_TRUE(page.error().text.starts_with("无效的 ZIP 文件")) << page.error().text;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SkillUpload, RefusesWhatIsNoPackageBeforeWritingAnything)
{
    struct Case {
        const char* what;
        json args;
        std::string text;
    };
    // Three bytes over the cap always make the Base64 text four characters longer. A single extra
    // byte could vanish in the padding, and a limit judged by the encoded length would not see it.
    const std::string too_big(orvane::skills::max_uploaded_package_bytes + 3, 'x');
    // "%%%%" has a valid Base64 length, four, so it is the characters that get it refused.
    const Case cases[] = {
        {"neither a path nor bytes", json{{"zipPath", nullptr}, {"fileName", nullptr}, {"data", nullptr}}, "请选择 ZIP 文件"},
        {"not Base64", json{{"zipPath", nullptr}, {"fileName", "a.zip"}, {"data", "%%%%"}},
         "文件内容无法读取: 不是有效的 Base64 数据"},
        {"past the cap", bytes_args("big.zip", too_big), "技能包过大（超过 32 MB），无法上传"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = preview_local_skill(m_context, c.args);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, c.text);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST(UploadedPackageName, KeepsOnlyAPlainLastComponent)
{
    using orvane::skills::uploaded_package_name;
    // The length 12 takes in the NUL and the five characters after it; a plain literal would end
    // at "ok.zip". The last case is 199 bytes plus a three-byte character: a cut at the 200-byte
    // limit would split it, so the whole character goes and 199 bytes stay. Names with nothing
    // usable left become package.zip.
    const std::pair<std::string, std::string> cases[] = {
        {"my-skill.zip", "my-skill.zip"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\a\\b.zip", "b.zip"},
        {std::string("ok.zip\0/../x", 12), "ok.zip"},
        {"..", "package.zip"},
        {"dir/", "package.zip"},
        {"", "package.zip"},
        {std::string(300, 'a'), std::string(200, 'a')},
        {std::string(199, 'a') + "技", std::string(199, 'a')},
    };
    for (const auto& [given, kept] : cases)
        EXPECT_EQ(uploaded_package_name(given), kept) << given;
}

TEST(UploadedPackage, IsPrivateWhileItLivesAndGoneAfterwards)
{
    orvane::testing::TempHome home;
    // Declared outside the block so that the path can still be checked once the stored package is
    // destroyed.
    fs::path file;
    {
        auto stored = orvane::skills::UploadedPackage::store("../p.zip", "bytes");
        ASSERT_TRUE(stored) << stored.error().text;
        file = stored->path();
        EXPECT_EQ(file.filename(), "p.zip");
        // The mask leaves the nine permission bits, so the file must be exactly 0600 and its
        // folder 0700.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "bytes");
    }
    // Leaving the block ran the destructor, which has to take the folder away and not just the
    // file in it.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

}  // namespace
