#include "db/tools/api_key_scramble.h"

#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace db = orvane::db;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// Sets USERNAME for one test and restores it afterwards.
class UserNameOverride {
public:
    explicit UserNameOverride(const char* name)
    {
        if (const char* value = std::getenv("USERNAME"))
            m_saved = value;
        setenv("USERNAME", name, 1);
    }
    ~UserNameOverride()
    {
        if (m_saved)
            setenv("USERNAME", m_saved->c_str(), 1);
        else
            unsetenv("USERNAME");
    }
    void set(const char* name) { setenv("USERNAME", name, 1); }

private:
    std::optional<std::string> m_saved;
};

std::string hex_of(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char byte : bytes) {
        out += digits[static_cast<unsigned char>(byte) >> 4];
        out += digits[static_cast<unsigned char>(byte) & 0x0F];
    }
    return out;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct RoundTripCase {
    const char* name;
    std::string plain;
};

class ScrambleRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ScrambleRoundTrip, StoresLowerCaseHexOfTheBytesAndReadsBackThePlainKey)
{
    const std::string& plain = GetParam().plain;
    const std::string stored = db::encrypt_api_key(plain);
    ASSERT_TRUE(stored.starts_with("enc:"));
    EXPECT_EQ(stored.size(), 4 + 2 * plain.size());
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ(db::decrypt_api_key(stored), plain);
    EXPECT_EQ(db::decrypt_api_key("enc:" + upper(stored.substr(4))), plain);
    EXPECT_EQ(db::encrypt_api_key(stored), stored);  // never scrambled twice
}

INSTANTIATE_TEST_SUITE_P(Keys, ScrambleRoundTrip,
                         testing::Values(RoundTripCase{"ascii", "sk-abc123"},
                                         RoundTripCase{"chinese", "密钥测试"},
                                         RoundTripCase{"longer_than_the_machine_key", std::string(100, 'k')}),
                         [](const auto& info) { return std::string(info.param.name); });

// What decrypt_api_key gives for stored texts that are not a clean scrambled value.
struct StoredCase {
    const char* name;
    std::string stored;
    std::string expected;
};

class UnscrambleEdges : public testing::TestWithParam<StoredCase> {};

TEST_P(UnscrambleEdges, PassTheTextThroughUnlessItUnscramblesToUtf8)
{
    EXPECT_EQ(db::decrypt_api_key(GetParam().stored), GetParam().expected);
}

std::string scrambled_invalid_utf8()
{
    const auto key = db::derive_machine_key(db::default_scramble_label);
    return "enc:" + hex_of(std::string(1, static_cast<char>(0xFF ^ key[0])));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnscrambleEdges,
    testing::Values(StoredCase{"empty", "", ""},
                    StoredCase{"prefix_alone", "enc:", ""},
                    StoredCase{"plain_key", "sk-plain", "sk-plain"},
                    StoredCase{"odd_length", "enc:abc", "enc:abc"},
                    StoredCase{"not_hex", "enc:zz", "enc:zz"},
                    StoredCase{"not_utf8_after_unscrambling", scrambled_invalid_utf8(), scrambled_invalid_utf8()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scramble, TheEmptyKeyStaysEmpty)
{
    EXPECT_EQ(db::encrypt_api_key(""), "");
}

TEST(Scramble, AValueFromAnotherUserIsHandedOutAsStoredAndIsNoUsableKey)
{
    UserNameOverride user("alice");
    const std::string plain(64, 'x');
    const std::string stored = db::encrypt_api_key(plain);
    user.set("bob");
    EXPECT_EQ(db::decrypt_api_key(stored), stored);
    EXPECT_EQ(db::usable_api_key(db::decrypt_api_key(stored)), std::nullopt);
    user.set("alice");
    EXPECT_EQ(db::usable_api_key(db::decrypt_api_key(stored)), plain);
    EXPECT_EQ(db::usable_api_key(std::string()), std::nullopt);
    EXPECT_EQ(db::usable_api_key(std::nullopt), std::nullopt);
}

TEST(Scramble, ChangingTheLabelScramblesTheStoredKeysAgainAndEmptyMeansTheBuiltInOne)
{
    TempHome home;
    auto database = db::open_app_database().value();
    RawSql sql(home.app_data() / "tarnwell.db");
    ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-label"));
    const auto stored = [&] { return sql.scalar("SELECT api_key FROM providers WHERE id = 'openai'"); };
    EXPECT_EQ(stored(), db::encrypt_api_key("sk-label", db::default_scramble_label));
    // A value from another computer does not read back under any label and is left as it is.
    const std::string foreign = "enc:00ff";
    sql.exec("UPDATE providers SET api_key = '" + foreign + "' WHERE id = 'kimi'");

    ASSERT_TRUE(db::write_setting(database, db::scramble_label_setting, "other-label"));
    EXPECT_EQ(stored(), db::encrypt_api_key("sk-label", "other-label"));
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "sk-label");
    ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "sk-other"));
    EXPECT_EQ(db::load_provider(database, "deepseek").value()->api_key, "sk-other");
    EXPECT_EQ(sql.scalar("SELECT api_key FROM providers WHERE id = 'kimi'"), foreign);

    ASSERT_TRUE(db::write_setting(database, db::scramble_label_setting, ""));
    EXPECT_EQ(stored(), db::encrypt_api_key("sk-label", db::default_scramble_label));
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "sk-label");
    EXPECT_EQ(db::load_provider(database, "deepseek").value()->api_key, "sk-other");
}

}  // namespace
