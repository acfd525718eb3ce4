// The preview and every install read a package alike: for a set of archives of the shapes users'
// tools make (written here by Python's zipfile, down to raw name bytes, link entries and damaged
// data), the preview and the local, saved, market, hub and install-link roads either all refuse
// with one text or all take the same SKILL.md, and the roads that install write the same tree.
#include "skills/library/installed_skills.h"
#include "skills/market/install_link.h"
#include "skills/market/skill_download.h"
#include "skills/market/skill_endpoints.h"
#include "skills/packages/local_packages.h"
#include "skills/packages/skill_package.h"
#include "skills/packages/skill_preview.h"

#include "../chat/captured_events.h"
#include "core/process/child_process.h"
#include "peers/http_peer.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace {

using namespace orvane;
using namespace orvane::skills;
using orvane::testing::read_file;
namespace fs = std::filesystem;

// Writes one archive per case into argv[1]. Names given as bytes are stored as those bytes
// without the UTF-8 flag (zipfile writes an ASCII stand-in of the same length, replaced after).
constexpr const char* make_packages = R"PY(
import io, os, sys, zipfile
out = sys.argv[1]
LINK = 0o120777 << 16
FOLDER = (0o40755 << 16) | 0x10

def write(name, entries, method=zipfile.ZIP_DEFLATED, damage=None):
    data = io.BytesIO()
    raw = []
    with zipfile.ZipFile(data, 'w', method) as z:
        for entry in entries:
            path, content = entry[0], entry[1]
            attr = entry[2] if len(entry) > 2 else None
            if isinstance(path, bytes):
                stand_in = chr(ord('A') + len(raw)) * len(path)
                raw.append((stand_in.encode(), path))
                path = stand_in
            info = zipfile.ZipInfo(path)
            info.compress_type = method
            if attr is not None:
                info.create_system = 3
                info.external_attr = attr
            else:
                info.external_attr = 0o644 << 16
            z.writestr(info, content)
    bytes_ = data.getvalue()
    for stand_in, path in raw:
        bytes_ = bytes_.replace(stand_in, path)
    if damage:
        bytes_ = bytearray(bytes_)
        bytes_[bytes_.find(damage)] ^= 1
        bytes_ = bytes(bytes_)
    open(os.path.join(out, name + '.zip'), 'wb').write(bytes_)

import warnings
warnings.simplefilter('ignore')  # zipfile warns of a name written twice
write('nested', [('w/sub/SKILL.md', '# 深层\n'), ('w/notes.txt', 'n')])
write('two_top_folders', [('a/SKILL.md', '# A\n'), ('b/SKILL.md', '# B\n')])
write('link_entry', [('pkg/SKILL.md', 'README.md', LINK), ('pkg/README.md', '# 链接\n')])
write('finder_only', [('__MACOSX/pkg/._SKILL.md', '# 簿记\n'), ('pkg/run.py', 'print(1)\n')])
write('other_name', [('pkg/MY_SKILL.md', '# 我的\n')])
write('two_copies', [('pkg/SKILL.md', '# 第一份\n'), ('pkg/SKILL.md', '# 第二份\n'), ('pkg/run.py', '')])
write('lower_case', [('pkg/skill.md', '# 小写\n')])
write('at_the_top', [('SKILL.md', '# 顶层\n\n在最上面\n'), ('scripts/run.py', 'print(1)\n')])
write('top_and_folder', [('pkg/SKILL.md', '# 里层\n'), ('SKILL.md', '# 顶层\n')])
write('backslashes', [('pkg\\SKILL.md', '# 反斜杠\n'), ('pkg\\scripts\\run.py', 'print(1)\n')])
write('no_folder_entries', [('pkg/SKILL.md', '# 无目录项\n'), ('pkg/scripts/run.sh', '#!/bin/sh\n', 0o100755 << 16)])
write('folder_entries', [('pkg/', '', FOLDER), ('pkg/scripts/', '', FOLDER), ('pkg/SKILL.md', '# 有目录项\n'),
                         ('pkg/scripts/run.sh', '#!/bin/sh\n', 0o100755 << 16)])
write('byte_order_mark', [('pkg/SKILL.md', '\ufeff# 记事本\r\n\r\n用记事本写的\r\n')])
write('readme_beside', [('README.md', '# 说明书\n'), ('pkg/SKILL.md', '# 旁边\n'), ('pkg/run.py', '')])
write('assets_beside', [('pkg/SKILL.md', '# 图标\n'), ('pkg/logo', '../assets/logo.txt', LINK),
                        ('assets/logo.txt', 'logo')])
write('chinese_windows', [('中文技能\\SKILL.md'.encode('gbk'), '# 中文\n'), ('中文技能\\说明.txt'.encode('gbk'), '说明')])
write('dos_names', [('SKILL.md', '# DOS\n'), ('caf\u00e9.txt'.encode('cp437'), 'dos')])
write('unsafe_skill_md', [('../SKILL.md', '# 越界\n'), ('pkg/run.py', '')])
write('dot_folder', [('./pkg/SKILL.md', '# 点\n'), ('./pkg/a.txt', 'a')])
write('link_after_file', [('pkg/SKILL.md', '# 文件\n'), ('pkg/SKILL.md', '/etc/passwd', LINK)])
write('skill_md_folder', [('pkg/SKILL.md/', '', FOLDER), ('pkg/run.py', '')])
write('file_and_folder', [('pkg/SKILL.md', '# 冲突\n'), ('pkg/a', '1'), ('pkg/a/b', '2')])
write('damaged_entry', [('pkg/SKILL.md', '# 坏项\n'), ('pkg/data.bin', 'd' * 100000)], zipfile.ZIP_STORED, b'dddd')
write('damaged_skill_md', [('pkg/SKILL.md', '# 坏说明\n' + 'm' * 5000), ('pkg/a.txt', 'a')], zipfile.ZIP_STORED, b'mmmm')
write('not_utf8', [('pkg/SKILL.md', '# 国标\n'.encode('gbk')), ('pkg/a.txt', 'a')])
write('oversized_entry', [('pkg/SKILL.md', '# 大\n'), ('pkg/zeros.bin', b'\0' * ((64 << 20) + 1))])
)PY";

// One row for each archive that make_packages writes. A row with a refusal leaves readme and tree
// empty, since the refusal branches don't look at them.
struct Case {
    // Serves as the archive's file stem, the request path, the tail of each slug and the
    // GoogleTest name. Keep it to letters, digits and underscores: slugs carry "_" as "-", and
    // serve_package turns each "-" back into "_", so a name with its own hyphen would look for the
    // wrong file.
    const char* name;
    // Both refuse with this text, or (when empty) both take this SKILL.md and install `tree`.
    std::string refusal;
    // Holds the bytes as stored, including a byte order mark and CRLF. The test does not compare
    // it with the preview directly, but through the name and description that
    // skill_entry_from_readme draws from it.
    std::string readme;
    // Paths are relative to the installed skill's folder, so the wrapping folder is gone:
    // pkg/scripts/run.py appears as "scripts/" and "scripts/run.py". The map is compared whole, so
    // an extra or absent item fails the case.
    std::map<std::string, std::string> tree;  // the installed files (folders end in "/") and contents
    // The count given to skipped_entries_note for the end of the success text. In assets_beside it
    // is 2: assets/logo.txt lies outside pkg, and pkg/logo is a link.
    std::size_t skipped = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string missing() { return std::string(missing_skill_md_text); }

// The rows fix how SKILL.md is chosen. It counts at the archive's root or directly inside a top
// folder, so w/sub/SKILL.md is refused, as are two top folders that each hold one. The root wins
// whatever the order: top_and_folder lists pkg/SKILL.md first, yet installs the root one and keeps
// pkg as a subfolder. Of two regular copies the later wins, while a link written after the file is
// skipped and the file stays.
const std::vector<Case>& cases()
{
    // The two damaged rows are stored uncompressed so the script can find the content and flip one
    // bit, turning a "d" into an "e", which breaks the checksum. damaged_entry shows that damage
    // outside SKILL.md also refuses the whole package. oversized_entry holds 64 MiB plus one byte
    // of zeros, which deflate to a small archive, so the refusal rests on the unpacked size.
    static const std::vector<Case> table = {
        {"nested", missing(), "", {}, 0},
        {"two_top_folders", missing(), "", {}, 0},
        {"link_entry", missing(), "", {}, 0},
        {"finder_only", missing(), "", {}, 0},
        {"other_name", missing(), "", {}, 0},
        {"two_copies", "", "# 第二份\n", {{"SKILL.md", "# 第二份\n"}, {"run.py", ""}}, 0},
        {"lower_case", missing(), "", {}, 0},
        {"at_the_top", "", "# 顶层\n\n在最上面\n",
         {{"SKILL.md", "# 顶层\n\n在最上面\n"}, {"scripts/", ""}, {"scripts/run.py", "print(1)\n"}}, 0},
        {"top_and_folder", "", "# 顶层\n", {{"SKILL.md", "# 顶层\n"}, {"pkg/", ""}, {"pkg/SKILL.md", "# 里层\n"}}, 0},
        {"backslashes", "", "# 反斜杠\n", {{"SKILL.md", "# 反斜杠\n"}, {"scripts/", ""}, {"scripts/run.py", "print(1)\n"}}, 0},
        {"no_folder_entries", "", "# 无目录项\n",
         {{"SKILL.md", "# 无目录项\n"}, {"scripts/", ""}, {"scripts/run.sh", "#!/bin/sh\n"}}, 0},
        {"folder_entries", "", "# 有目录项\n",
         {{"SKILL.md", "# 有目录项\n"}, {"scripts/", ""}, {"scripts/run.sh", "#!/bin/sh\n"}}, 0},
        {"byte_order_mark", "", "\xEF\xBB\xBF# 记事本\r\n\r\n用记事本写的\r\n",
         {{"SKILL.md", "\xEF\xBB\xBF# 记事本\r\n\r\n用记事本写的\r\n"}}, 0},
        {"readme_beside", "", "# 旁边\n", {{"SKILL.md", "# 旁边\n"}, {"run.py", ""}}, 1},
        {"assets_beside", "", "# 图标\n", {{"SKILL.md", "# 图标\n"}}, 2},
        {"chinese_windows", "", "# 中文\n", {{"SKILL.md", "# 中文\n"}, {"说明.txt", "说明"}}, 0},
        // "é" in CP437 is a GBK lead byte that "." cannot follow: the name is not CP936 either.
        {"dos_names", "", "# DOS\n", {{"SKILL.md", "# DOS\n"}, {"caf\u00e9.txt", "dos"}}, 0},
        {"unsafe_skill_md", missing(), "", {}, 0},
        {"dot_folder", "", "# 点\n", {{"SKILL.md", "# 点\n"}, {"a.txt", "a"}}, 0},
        {"link_after_file", "", "# 文件\n", {{"SKILL.md", "# 文件\n"}}, 1},
        {"skill_md_folder", missing(), "", {}, 0},
        {"file_and_folder", package_conflict_text("a"), "", {}, 0},
        {"damaged_entry", "无效的 ZIP 文件: 校验和错误，文件已损坏", "", {}, 0},
        {"damaged_skill_md", "无效的 ZIP 文件: 校验和错误，文件已损坏", "", {}, 0},
        {"not_utf8", std::string(skill_md_not_utf8_text), "", {}, 0},
        {"oversized_entry", "压缩包过大", "", {}, 0},
    };
    return table;
}

// The files and folders below `folder` with the content of each file.
std::map<std::string, std::string> tree_of(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    // The iteration order is unspecified, and the map sorts it out. This overload throws when the
    // folder does not exist, so a caller expecting no install checks fs::exists instead.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const auto name = fs::relative(item.path(), folder).string();
        // The trailing "/" tells a folder from an empty file, as both have empty content:
        // "scripts/" against "run.py" in the expected trees.
        if (item.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = read_file(item.path());
    }
    return tree;
}

// The slug of a case on one road: each road installs into a folder of its own.
std::string slug(std::string_view road, std::string_view name)
{
    // "market" and "two_copies" give "market-two-copies". Road names must contain no hyphen,
    // because the hub route takes what follows the first one as the case name.
    std::string out = fmt::format("{}-{}", road, name);
    std::ranges::replace(out, '_', '-');
    return out;
}

// The archives are written once for the suite and then just read, while the home folder and HTTP
// peer are new for each case, so installs and routes do not carry over from one case to the next.
class PackageAgreement : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        s_home = new orvane::testing::TempHome;
        s_packages = new fs::path(s_home->tmp() / "packages");
        fs::create_directories(*s_packages);
        SpawnOptions options;
        // With -c, Python puts the argument after the script into sys.argv[1], which is where the
        // script takes its output folder from.
        options.argv = {"/usr/bin/python3", "-c", make_packages, s_packages->string()};
        auto run = run_captured(options);
        // Two failures are told apart: a child that ran but failed shows its stderr, and one that
        // could not be run shows the error's detail.
        ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error().detail);
    }
    static void TearDownTestSuite()
    {
        delete s_packages;
        delete s_home;
    }

    PackageAgreement()
    {
        // Members are built before this body runs, so the peer already has its URL. The variable
        // is process-wide; the destructor clears it while the peer still exists, so it does not
        // outlive the address it holds.
        setenv(skillhub_url_variable, m_peer.url().c_str(), 1);
        // The hub serves the case its slug names; a market download and a record name it by path.
        m_peer.on("GET", "/api/v1/download", [](const orvane::testing::PeerRequest& request, orvane::testing::PeerResponse& response) {
            // A query ending in "hub-two-copies" leaves "two-copies", since the cut is at the
            // first hyphen. This relies on the slug being the last thing in the query and on no
            // hyphen coming before it.
            const auto name = request.query.substr(request.query.find('-') + 1);
            serve_package(name, response);
        });
    }
    ~PackageAgreement() override { unsetenv(skillhub_url_variable); }

    // Static, so route handlers can call it without holding the fixture. The name is taken by
    // value because it is edited below.
    static void serve_package(std::string name, orvane::testing::PeerResponse& response)
    {
        // Accepts both spellings: "two-copies" from a hub slug becomes "two_copies", and the
        // "two_copies" of a /pkg/ path passes unchanged.
        std::ranges::replace(name, '-', '_');
        response.headers = {{"Content-Type", "application/zip"}};
        response.body = read_file(*s_packages / (name + ".zip"));
    }
    fs::path zip() const { return *s_packages / (std::string(GetParam().name) + ".zip"); }

    static inline orvane::testing::TempHome* s_home = nullptr;
    static inline fs::path* s_packages = nullptr;
    orvane::testing::TempHome m_home;  // the skills folder of this case alone
    orvane::testing::HttpPeer m_peer;
};

TEST_P(PackageAgreement, PreviewAndEveryInstallReadThePackageAlike)
{
    const auto& want = GetParam();
    const auto name = std::string(want.name);
    const std::string note = skipped_entries_note(want.skipped);
    // The market and link roads both download from this route. The handler copies the name because
    // the peer keeps it beyond this statement.
    m_peer.on("GET", "/pkg/" + name + ".zip", [name](const auto&, auto& response) { serve_package(name, response); });

    // The preview.
    const auto preview = preview_local_skill(zip());
    if (!want.refusal.empty()) {
        ASSERT_FALSE(preview) << preview->name;
        EXPECT_EQ(preview.error().text, want.refusal);
    } else {
        ASSERT_TRUE(preview) << preview.error().text;
        // Both sides go through the project's own readme parsing, so this checks which SKILL.md
        // the preview chose rather than how one is parsed.
        EXPECT_EQ(preview->name, skill_entry_from_readme("x", want.readme).name);
        EXPECT_EQ(preview->description, skill_entry_from_readme("x", want.readme).description);
    }

    // Each road that requires SKILL.md, with its success text; the market, hub and link roads
    // replace a version installed before, which a refusal keeps.
    struct Road {
        // One way to install, reduced to a call that takes a slug and yields either the success
        // text or an error, so a single loop can hold all of them to the same row.
        std::string road;
        std::function<Result<std::string>(const std::string& slug)> install;
        std::string success;  // "{}" the slug
        // When set, the loop installs an old version first, and a refusal must leave it untouched.
        // Otherwise a refusal must leave no folder at all.
        bool replaces = false;
    };
    // The lambdas capture by reference, which holds because they are called within this test body.
    const std::vector<Road> roads = {
        {"local", [&](const std::string& s) { return install_local_skill(zip(), s); }, "技能 '{}' 安装成功", false},
        {"market",
         [&](const std::string& s) { return install_skill_from_market(s, s, m_peer.url() + "/pkg/" + name + ".zip"); },
         "已安装: {}", true},
        {"hub", [&](const std::string& s) { return install_skill(s); }, "已安装: {}", true},
        {"link",
         [&](const std::string& s) {
             // The link road looks up a record first and then downloads, so its route must be in
             // place before the install starts. The handler copies s and name, since it stays
             // registered after this lambda returns.
             m_peer.on("GET", "/wp-json/kwol/v1/skills/" + s, [this, s, name](const auto&, auto& response) {
                 response.headers = {{"Content-Type", "application/json"}};
                 // Doubled braces are literal ones to fmt. For two_copies the record carries the
                 // slug link-two-copies and a download_url ending in /pkg/two_copies.zip, which
                 // leads back to the route registered above.
                 response.body = fmt::format(R"({{"slug":"{}","name":"{}","download_url":"{}/pkg/{}.zip"}})", s, s,
                                             m_peer.url(), name);
             });
             request_link_install(s);
             return install_requested_skill(m_peer.url(), s);
         },
         "已安装: {}", true},
    };
    // Its text differs from every readme in the table, so the tree comparison shows whether the
    // old or the new version is on disk.
    const auto old = write_zip_bytes(std::vector<ZipEntry>{{"SKILL.md", ZipEntryKind::File, 0644, "# 旧版\n"}}).value();
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        const auto s = slug(road.road, name);
        if (road.replaces) {
            ASSERT_TRUE(unpack_skill_zip(s, old));
        }
        // Created before the install so that it catches events sent during it, and anew for each
        // road so that back() cannot pick up another road's toast.
        orvane::testing::CapturedEvents events;
        const auto installed = road.install(s);
        if (!want.refusal.empty()) {
            // A failed ASSERT leaves the whole test, so the remaining roads and the saved check do
            // not run for this case.
            ASSERT_FALSE(installed) << *installed;
            EXPECT_EQ(installed.error().text, want.refusal);
            if (road.road == "link") {
                // This road also reports through a toast, which must carry the same refusal text
                // after its prefix.
                EXPECT_EQ(events.named("tarnwell-toast").back()["message"], "安装失败: " + want.refusal);
            }
            if (road.replaces) {
                EXPECT_EQ(tree_of(skills_dir() / s), (std::map<std::string, std::string>{{"SKILL.md", "# 旧版\n"}}));
            } else {
                // Not even an empty or half-written folder may remain after a refusal.
                EXPECT_FALSE(fs::exists(skills_dir() / s));
            }
            continue;
        }
        ASSERT_TRUE(installed) << installed.error().text;
        // fmt::runtime is needed because the format string comes from a field, not a compile-time
        // constant. On the hub road two_copies expects "已安装: hub-two-copies" followed by the note.
        EXPECT_EQ(*installed, fmt::format(fmt::runtime(road.success), s) + note);
        EXPECT_EQ(tree_of(skills_dir() / s), want.tree);
    }

    // Saved only, which requires no SKILL.md: it saves what a refusal for SKILL.md alone would
    // refuse, and the later install refuses it; every other refusal is the same.
    const auto saved = slug("saved", name);
    const auto kept = upload_skill_local(zip(), saved);
    // not_utf8 is therefore saved and then refused on install. damaged_skill_md is refused at
    // once, since its refusal is the checksum text even though the damage sits in SKILL.md.
    const bool for_skill_md = want.refusal == missing() || want.refusal == skill_md_not_utf8_text;
    if (!want.refusal.empty() && !for_skill_md) {
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().text, want.refusal);
    } else {
        ASSERT_TRUE(kept) << kept.error().text;
        // Compares only whether the install succeeds, not its refusal text: true for rows without
        // a refusal, false for those saved in spite of one.
        EXPECT_EQ(install_saved_skill(saved).has_value(), want.refusal.empty());
        if (want.refusal.empty()) {
            EXPECT_EQ(tree_of(skills_dir() / saved), want.tree);
            EXPECT_EQ(*kept, fmt::format("技能 '{}' 已保存到本地 skills 目录{}", saved, note));
        }
    }
}

// The lambda names each test after its row, so row names must be unique as well as valid in a
// GoogleTest name.
INSTANTIATE_TEST_SUITE_P(Packages, PackageAgreement, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
