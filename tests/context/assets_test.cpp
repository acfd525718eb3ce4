/*
 * Checks that an asset table finds, decompresses and serves files with the right status, media
 * type and policy header. The first tests use TestTable, which compresses a few files with Brotli
 * into one blob and describes them with records; site() builds one for the whole run, and each
 * table() call wraps it in a fresh AssetTable. The later tests use the embedded table and
 * recompute its script hashes with OpenSSL.
 */
#include "context/assets.h"

#include "context/app_config.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>

namespace orvane::context {
namespace {

// A small table in the generated layout, built from the files given.
class TestTable {
public:
    // m_pages keeps a pointer into m_index_hashes, so that vector must not change after
    // construction, and a copied TestTable would still point at the hashes of its source.
    TestTable(std::map<std::string, std::string> files, std::vector<std::string_view> script_hashes = {},
              std::vector<std::string_view> index_hashes = {})
        : m_files(std::move(files)), m_script_hashes(std::move(script_hashes)), m_index_hashes(std::move(index_hashes))
    {
        for (const auto& [key, bytes] : m_files) {   // std::map: sorted byte-wise, as the table must be
            std::string stored(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
            // The encoder reads stored_size as the buffer's capacity and overwrites it with the
            // number of bytes written, so only that many are appended below.
            std::size_t stored_size = stored.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()), &stored_size,
                                  reinterpret_cast<std::uint8_t*>(stored.data()));
            // The blob's size before the append is this file's offset. If two files compress to 20
            // and 30 bytes, the offsets are 0 and 20 and the blob ends at 50.
            m_assets.push_back({key, static_cast<std::uint32_t>(m_blob.size()), static_cast<std::uint32_t>(stored_size),
                                static_cast<std::uint32_t>(bytes.size())});
            m_blob.append(stored, 0, stored_size);
        }
        m_pages.push_back({"/index.html", m_index_hashes.data(), m_index_hashes.size()});
    }
    AssetTable table(std::optional<std::string> policy = "script-src 'self'") const
    {
        return AssetTable({m_assets, reinterpret_cast<const unsigned char*>(m_blob.data()), m_script_hashes, m_pages},
                          std::move(policy));
    }

private:
    std::map<std::string, std::string> m_files;
    std::vector<std::string_view> m_script_hashes, m_index_hashes;
    std::vector<RawAsset> m_assets;
    std::vector<RawPageHashes> m_pages;
    std::string m_blob;
};

// /settings and /docs exist only as /settings.html and /docs/index.html, so a request for the
// short form needs a fallback to find them. The script hash applies to every page, the inline hash
// to /index.html alone.
const TestTable& site()
{
    static const TestTable table({
        {"/index.html", "<html>main</html>"},
        {"/settings.html", "<html>settings</html>"},
        {"/docs/index.html", "<html>docs</html>"},
        {"/logos/a b.svg", "<svg/>"},
        {"/assets/index-x.js", "console.log(1)"},
        {"/icons/p.png", std::string("\x89PNG\r\n\x1A\n", 8) + "rest"},
    }, {"'sha256-JS'"}, {"'sha256-INLINE'"});
    return table;
}

struct ServeCase { const char* name; std::string_view path; std::string_view body; std::string_view mime_type; bool policy; };
void PrintTo(const ServeCase& c, std::ostream* out) { *out << c.name; }
class Serve : public ::testing::TestWithParam<ServeCase> {};

// A path that matches nothing is still a 200, since the main page answers for it: /chat/42 and the
// wrongly cased /Settings.html both get the body of /index.html.
TEST_P(Serve, FindsTheFileOrFallsBack)
{
    auto served = site().table().serve(GetParam().path);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, GetParam().body);
    EXPECT_EQ(served.mime_type, GetParam().mime_type);
    EXPECT_EQ(served.content_security_policy.has_value(), GetParam().policy);
}

INSTANTIATE_TEST_SUITE_P(Paths, Serve, ::testing::Values(
    ServeCase{"root", "/", "<html>main</html>", "text/html", true},
    ServeCase{"empty", "", "<html>main</html>", "text/html", true},
    ServeCase{"html_appended", "/settings", "<html>settings</html>", "text/html", true},
    ServeCase{"folder_index", "/docs/", "<html>docs</html>", "text/html", true},
    ServeCase{"route_gets_main_page", "/chat/42", "<html>main</html>", "text/html", true},
    ServeCase{"script_without_policy", "/assets/index-x.js", "console.log(1)", "text/javascript", false},
    ServeCase{"encoded_space", "/logos/a%20b.svg", "<svg/>", "image/svg+xml", false},
    ServeCase{"picture_by_signature", "/icons/p.png", std::string_view("\x89PNG\r\n\x1A\nrest", 12), "image/png", false},
    ServeCase{"key_case_matters", "/Settings.html", "<html>main</html>", "text/html", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetTable, PolicyOfAPageListsScriptHashesThenItsInlineHashes)
{
    auto served = site().table().serve("/");
    EXPECT_EQ(served.content_security_policy, "script-src 'self' 'sha256-JS' 'sha256-INLINE'; ");
    // Another page has only the script hashes.
    EXPECT_EQ(site().table().serve("/settings").content_security_policy, "script-src 'self' 'sha256-JS'; ");
}

TEST(AssetTable, NoPolicyConfiguredNoHeader)
{
    EXPECT_FALSE(site().table(std::nullopt).serve("/").content_security_policy);
}

// With no /index.html there is nothing to fall back on, so a miss becomes a 404.
TEST(AssetTable, WithoutIndexAnUnknownPathFails)
{
    TestTable bare(std::map<std::string, std::string>{{"/a.js", "1"}});
    auto served = bare.table().serve("/missing");
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(bare.table().serve("/a.js").status, 200);
}

TEST(AssetTable, LookupIsExact)
{
    auto table = site().table();
    EXPECT_EQ(table.lookup("/settings.html"), "<html>settings</html>");
    EXPECT_FALSE(table.lookup("/settings"));
    EXPECT_FALSE(table.lookup("settings.html"));
}

// The table compiled from the built page.
std::string sha256_base64(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    // Base64 turns each group of up to 3 bytes into 4 characters, so a 32-byte digest gives 4 * 11
    // = 44. The extra byte holds the NUL that EVP_EncodeBlock writes, and resizing to its return
    // value, 44, drops it.
    std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
    encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(size)));
    return encoded;
}

class EmbeddedTable : public ::testing::Test {
protected:
    AssetTable table = AssetTable::embedded(build_app_config().value().content_security_policy);
};

TEST_F(EmbeddedTable, EveryEntryDecompressesSortedAndScriptsAreHashed)
{
    std::size_t scripts = 0;
    std::string_view previous;
    for (const auto& entry : table.entries()) {
        // Strictly less, so this catches duplicate keys as well as wrong order.
        EXPECT_LT(previous, entry.key);
        previous = entry.key;
        auto bytes = table.lookup(entry.key);
        ASSERT_TRUE(bytes) << entry.key;
        EXPECT_EQ(bytes->size(), entry.size);
        if (entry.key.ends_with(".js")) {
            ++scripts;
            // /none is no page with inline hashes, so only the script hashes come back. The size
            // check after the loop ties their number to the number of .js files.
            auto hashes = table.page_csp_hashes("/none");
            EXPECT_NE(std::find(hashes.begin(), hashes.end(), CspSourceHash{HashKind::Script, "'sha256-" + sha256_base64(*bytes) + "'"}),
                      hashes.end()) << entry.key;
        }
    }
    EXPECT_GE(scripts, 1u);
    EXPECT_EQ(table.page_csp_hashes("/none").size(), scripts);
}

TEST_F(EmbeddedTable, MainPageCarriesThePolicyWithTheInlineScriptHashLast)
{
    auto served = table.serve("/");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.mime_type, "text/html");
    ASSERT_TRUE(served.content_security_policy);
    const auto& header = *served.content_security_policy;

    // 8 is the length of <script>. Matching the tag without attributes skips scripts loaded by
    // src, so the text up to </script> is the inline code.
    auto open = served.body.find("<script>") + 8;
    auto inline_script = served.body.substr(open, served.body.find("</script>", open) - open);
    auto hashes = table.page_csp_hashes("/index.html");
    ASSERT_EQ(hashes.back().source, "'sha256-" + sha256_base64(inline_script) + "'");

    std::string script_src = "script-src 'self' 'unsafe-inline' 'unsafe-eval'";
    for (const auto& hash : hashes)
        script_src += " " + hash.source;
    // The trailing "; " pins the end of the directive: a source after the last hash would break
    // the match.
    EXPECT_NE(header.find(script_src + "; "), std::string::npos) << header;
    EXPECT_TRUE(header.starts_with("default-src 'self'; ")) << header;
    EXPECT_TRUE(header.ends_with("frame-src 'self' http://localhost:* http://127.0.0.1:* https://localhost:*; ")) << header;
}

TEST_F(EmbeddedTable, MainScriptIsServedAsJavascriptWithoutPolicy)
{
    auto served = table.serve("/");
    auto src = served.body.find("src=\"./assets/");
    ASSERT_NE(src, std::string::npos);
    // 5 is the length of src=", so the cut starts at the dot and stops before the closing quote.
    // Dropping the dot below leaves a path from the root.
    auto path = served.body.substr(src + 5, served.body.find('"', src + 5) - src - 5);   // "./assets/index-….js"
    auto script = table.serve(path.substr(1));
    EXPECT_EQ(script.mime_type, "text/javascript");
    EXPECT_FALSE(script.content_security_policy);
    EXPECT_EQ(table.serve("/some/route").body, served.body);
}

}  // namespace
}  // namespace orvane::context
