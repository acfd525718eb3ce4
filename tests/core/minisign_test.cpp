#include "core/files/minisign.h"

#include "support/minisign_keys.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvane {
namespace {

using testing::MinisignKeys;

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class MinisignVerify : public ::testing::TestWithParam<MinisignKeys::Format> {};

TEST_P(MinisignVerify, AcceptsWhatMinisignSignedAndNothingElse)
{
    testing::TempHome home;
    const MinisignKeys keys(home.root() / "keys");
    const auto file = home.root() / "message.txt";
    const std::string message = "{\"id\": \"demo\"}\n";
    write_text(file, message);
    keys.sign(file, GetParam());
    const auto signature = read_text(file.string() + ".minisig");

    // The whole ".pub" file and its base64 line alone name the same key.
    const auto key = parse_minisign_public_key(keys.public_key_text()).value();
    const auto text = keys.public_key_text();
    const auto line = text.substr(text.find('\n') + 1);
    EXPECT_EQ(parse_minisign_public_key(line).value().key, key.key);

    ASSERT_TRUE(verify_minisign(key, message, signature));
    // What is answered is the signed trusted comment, minisign's own naming the file.
    EXPECT_NE(verify_minisign(key, message, signature)->find("file:"), std::string::npos);
    EXPECT_EQ(verify_minisign(key, message + " ", signature).error().text, "签名校验失败");

    // The trusted comment is signed too: changing it breaks the signature.
    const auto comment = signature.find("\ntrusted comment: ") + 18;
    const std::string forged = signature.substr(0, comment) + "x" + signature.substr(comment);
    EXPECT_EQ(verify_minisign(key, message, forged).error().text, "签名校验失败");

    const MinisignKeys other(home.root() / "other");
    const auto other_key = parse_minisign_public_key(other.public_key_text()).value();
    EXPECT_EQ(verify_minisign(other_key, message, signature).error().text, "签名不是由此公钥生成");
    // The same key id with another key's bytes still fails on the signature itself.
    auto swapped = other_key;
    swapped.key_id = key.key_id;
    EXPECT_EQ(verify_minisign(swapped, message, signature).error().text, "签名校验失败");
}

INSTANTIATE_TEST_SUITE_P(Formats, MinisignVerify,
                         ::testing::Values(MinisignKeys::Format::Prehashed, MinisignKeys::Format::Legacy),
                         [](const auto& info) {
                             return info.param == MinisignKeys::Format::Prehashed ? "prehashed" : "legacy";
                         });

TEST(Minisign, RefusesMalformedKeysAndSignatures)
{
    EXPECT_EQ(parse_minisign_public_key("").error().text, "公钥格式无效");
    EXPECT_EQ(parse_minisign_public_key("untrusted comment: x\nnot base64!").error().text, "公钥格式无效");
    EXPECT_EQ(parse_minisign_public_key("AAAA").error().text, "公钥格式无效");
    const MinisignPublicKey key;
    EXPECT_EQ(verify_minisign(key, "m", "").error().text, "签名格式无效");
    EXPECT_EQ(verify_minisign(key, "m", "untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n").error().text, "签名格式无效");
}

}  // namespace
}  // namespace orvane

namespace {

// A trusted comment names a version only as a whole one: not inside a longer number, not with
// further parts, a pre-release or build after it.
TEST(Minisign, ATrustedCommentNamesAVersionOnlyWhole)
{
    struct Case {
        const char* comment;
        const char* version;
        bool names;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"Orvane 9.9.9", "9.9.9", true},
             {"timestamp:1765000000\tfile:Orvane_9.9.9_amd64.deb\thashed", "9.9.9", true},
             {"release v9.9.9.", "9.9.9", true},
             {"Orvane 0.1.0", "9.9.9", false},
             {"Orvane 19.9.9", "9.9.9", false},
             {"Orvane 9.9.9.1", "9.9.9", false},
             {"Orvane 9.9.9-rc.1", "9.9.9", false},
             {"Orvane 9.9.9+5", "9.9.9", false},
             {"Orvane 0.3", "0.3", true},
             {"Orvane 0.3.1", "0.3", false},
             {"anything", "", false},
         }) {
        SCOPED_TRACE(std::string(c.comment) + " / " + c.version);
        EXPECT_EQ(orvane::trusted_comment_names_version(c.comment, c.version), c.names);
    }
}

}  // namespace
