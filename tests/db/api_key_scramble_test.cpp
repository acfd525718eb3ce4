#include "db/tools/api_key_scramble.h"

#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "raw_sql.h"
#include "support/file_text.h"
#include "support/refused_links.h"
#include "support/temp_home.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

namespace db = orvane::db;
using orvane::testing::RawSql;
using orvane::testing::read_file;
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

// A value of the older form: the key's bytes XORed with the repeating 32-byte pad.
std::string pad_form(std::string_view plain, const std::array<std::uint8_t, 32>& pad)
{
    std::string bytes(plain);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ pad[i % pad.size()]);
    return "enc:" + hex_of(bytes);
}

std::vector<std::uint8_t> bytes_of(std::string_view stored)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 4; i + 1 < stored.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(stored.substr(i, 2)), nullptr, 16)));
    return bytes;
}

struct RoundTripCase {
    const char* name;
    std::string plain;
};

class ScrambleRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Without a secret (the machine key) and with one (the install key).
const db::ScrambleKeys machine_keys{};
const db::ScrambleKeys install_keys{std::string(db::default_scramble_label), db::InstallSecret{1, 2, 3, 4, 5, 6, 7, 8}};

TEST_P(ScrambleRoundTrip, StoresLowerCaseHexOfASealedValueAndReadsBackThePlainKey)
{
    const std::string& plain = GetParam().plain;
    for (const auto* keys : {&machine_keys, &install_keys}) {
        const std::string stored = db::encrypt_api_key(plain, *keys);
        ASSERT_TRUE(stored.starts_with("enc:"));
        EXPECT_EQ(stored.find_first_not_of("0123456789abcdef", 4), std::string::npos);
        EXPECT_EQ(db::decrypt_api_key(stored, *keys), plain);
        EXPECT_EQ(db::read_stored_key("enc:" + upper(stored.substr(4)), *keys), plain);
        EXPECT_TRUE(db::is_sealed_key(stored, *keys));
        EXPECT_EQ(db::encrypt_api_key(stored, *keys), stored);  // never scrambled twice
        // Each value has its own nonce: the same key stored twice gives two texts.
        EXPECT_NE(db::encrypt_api_key(plain, *keys), stored);
    }
    // A value sealed under the machine key still reads back once the install has its secret.
    EXPECT_EQ(db::read_stored_key(db::encrypt_api_key(plain, machine_keys), install_keys), plain);
    EXPECT_EQ(db::read_stored_key(db::encrypt_api_key(plain, install_keys), machine_keys), std::nullopt);
}

// With one stored key known, the pad it gives away opens no other: every value has a keystream
// of its own. (The older form's one repeating pad gave every other key of the file away.)
TEST(Scramble, OneKnownKeyGivesNoOtherAway)
{
    const std::string known(64, 'k');
    const std::string secret = "sk-the-other-key-0123456789abcdef-0123456789abcdef-0123456789abc";
    ASSERT_EQ(known.size(), secret.size());
    const auto known_bytes = bytes_of(db::encrypt_api_key(known, install_keys));
    const auto secret_bytes = bytes_of(db::encrypt_api_key(secret, install_keys));
    ASSERT_EQ(known_bytes.size(), secret_bytes.size());
    // Whatever offset the key's bytes start at, the known pair's XOR does not turn the other value
    // into its key.
    for (std::size_t offset = 0; offset + known.size() <= known_bytes.size(); ++offset) {
        std::string guess(known.size(), '\0');
        for (std::size_t i = 0; i < known.size(); ++i)
            guess[i] = static_cast<char>(secret_bytes[offset + i] ^ known_bytes[offset + i] ^ static_cast<std::uint8_t>(known[i]));
        EXPECT_NE(guess, secret) << "offset " << offset;
        EXPECT_NE(guess.substr(0, 8), secret.substr(0, 8)) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ScrambleRoundTrip,
                         testing::Values(RoundTripCase{"ascii", "sk-abc123"},
                                         RoundTripCase{"chinese", "密钥测试"},
                                         RoundTripCase{"longer_than_the_machine_key", std::string(100, 'k')}),
                         [](const auto& info) { return std::string(info.param.name); });

// What decrypt_api_key gives for stored texts that are not a clean scrambled value (read as the
// older pad form of the machine key), and what read_stored_key gives for them.
struct StoredCase {
    const char* name;
    std::string stored;
    std::string expected;
};

class UnscrambleEdges : public testing::TestWithParam<StoredCase> {};

TEST_P(UnscrambleEdges, PassTheTextThroughUnlessItUnscramblesToUtf8)
{
    EXPECT_EQ(db::decrypt_api_key(GetParam().stored, machine_keys), GetParam().expected);
    const bool reads_back = !GetParam().stored.starts_with("enc:") || GetParam().stored != GetParam().expected;
    EXPECT_EQ(db::read_stored_key(GetParam().stored, machine_keys),
              reads_back ? std::optional(GetParam().expected) : std::nullopt);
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
                    StoredCase{"pad_form", pad_form("sk-old", db::derive_machine_key(db::default_scramble_label)), "sk-old"},
                    StoredCase{"plain_key", "sk-plain", "sk-plain"},
                    StoredCase{"odd_length", "enc:abc", "enc:abc"},
                    StoredCase{"not_hex", "enc:zz", "enc:zz"},
                    StoredCase{"not_utf8_after_unscrambling", scrambled_invalid_utf8(), scrambled_invalid_utf8()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scramble, TheEmptyKeyStaysEmpty)
{
    EXPECT_EQ(db::encrypt_api_key("", machine_keys), "");
    EXPECT_EQ(db::encrypt_api_key("", install_keys), "");
}

TEST(Scramble, AValueFromAnotherUserReadsAsNoKey)
{
    UserNameOverride user("alice");
    const std::string plain(64, 'x');
    const std::string stored = db::encrypt_api_key(plain, install_keys);
    user.set("bob");
    EXPECT_EQ(db::decrypt_api_key(stored, install_keys), stored);
    EXPECT_EQ(db::read_stored_key(stored, install_keys), std::nullopt);
    EXPECT_EQ(db::usable_api_key(db::decrypt_api_key(stored, install_keys)), std::nullopt);
    user.set("alice");
    EXPECT_EQ(db::usable_api_key(db::decrypt_api_key(stored, install_keys)), plain);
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
    const auto keys_of = [](const char* label) { return db::ScrambleKeys{label, db::install_secret()}; };
    EXPECT_EQ(db::read_stored_key(stored(), keys_of("orvane-keys")), "sk-label");
    // A value from another computer does not read back under any label and is left as it is (one
    // of a key's usual length: a value of a byte or two reads back as UTF-8 now and then).
    const std::string foreign = "enc:00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff";
    sql.exec("UPDATE providers SET api_key = '" + foreign + "' WHERE id = 'kimi'");

    ASSERT_TRUE(db::write_setting(database, db::scramble_label_setting, "other-label"));
    EXPECT_EQ(db::read_stored_key(stored(), keys_of("other-label")), "sk-label");
    EXPECT_EQ(db::read_stored_key(stored(), keys_of("orvane-keys")), std::nullopt);
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "sk-label");
    ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "sk-other"));
    EXPECT_EQ(db::load_provider(database, "deepseek").value()->api_key, "sk-other");
    EXPECT_EQ(sql.scalar("SELECT api_key FROM providers WHERE id = 'kimi'"), foreign);

    ASSERT_TRUE(db::write_setting(database, db::scramble_label_setting, ""));
    EXPECT_EQ(db::read_stored_key(stored(), keys_of("orvane-keys")), "sk-label");
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "sk-label");
    EXPECT_EQ(db::load_provider(database, "deepseek").value()->api_key, "sk-other");
}

// A copy of the database in another install (its own secret, the same computer and user) gives no
// key back, where a copy in the same install does; the secret is a private file beside the database.
TEST(Scramble, ADatabaseCopiedToAnotherInstallYieldsNoKey)
{
    TempHome home;
    const std::string key(48, 'k');
    {
        auto database = db::open_app_database().value();
        ASSERT_TRUE(db::store_provider_api_key(database, "openai", key));
        ASSERT_TRUE(db::write_setting(database, db::skills_upload_password_setting, "ssh-password-1"));
    }
    const auto secret_file = home.app_data() / db::install_secret_file_name;
    ASSERT_TRUE(std::filesystem::exists(secret_file));
    EXPECT_EQ(std::filesystem::status(secret_file).permissions(), std::filesystem::perms(0600));
    const auto secret_text = read_file(secret_file);
    ASSERT_EQ(secret_text.size(), 65u);
    EXPECT_EQ(read_file(home.app_data() / "tarnwell.db").find(secret_text.substr(0, 64)), std::string::npos);
    {
        TempHome other;
        std::filesystem::create_directories(other.app_data());
        std::filesystem::copy_file(home.app_data() / "tarnwell.db", other.app_data() / "tarnwell.db");
        auto copied = db::open_app_database().value();
        const auto provider = db::load_provider(copied, "openai").value();
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->api_key, std::nullopt) << "the other install read the key";
        EXPECT_EQ(db::read_secret_setting(copied, db::skills_upload_password_setting).value(), std::nullopt);
    }
    auto same = db::open_app_database().value();
    EXPECT_EQ(db::load_provider(same, "openai").value()->api_key, key);
    EXPECT_EQ(db::read_secret_setting(same, db::skills_upload_password_setting).value(), "ssh-password-1");
}

// Values of the older pad form, stored before the install had its secret (the machine key) or
// with it, still read back, and the next opening stores them again sealed.
TEST(Scramble, AKeyOfTheOlderFormIsReadAndStoredAgainSealed)
{
    TempHome home;
    const std::string key = "sk-old-form-0123456789abcdef";
    const std::string old_form = pad_form(key, db::derive_machine_key(db::default_scramble_label));
    const std::string old_password = pad_form("ssh-password-2", db::derive_machine_key(db::default_scramble_label));
    auto database = db::open_app_database().value();
    RawSql sql(home.app_data() / "tarnwell.db");
    // A database of before the secret: no record of the form, values of the machine key.
    sql.exec("DELETE FROM settings WHERE key = 'api_key_scramble_secret_check'");
    sql.exec("UPDATE providers SET api_key = '" + old_form + "' WHERE id = 'openai'");
    sql.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('skills_upload_password', '" + old_password + "')");
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, key);
    EXPECT_EQ(db::read_secret_setting(database, db::skills_upload_password_setting).value(), "ssh-password-2");

    auto reopened = db::Database::open_path(home.app_data() / "tarnwell.db").value();
    const db::ScrambleKeys keys{std::string(db::default_scramble_label), db::install_secret()};
    ASSERT_TRUE(keys.secret);
    const std::string sealed = sql.scalar("SELECT api_key FROM providers WHERE id = 'openai'");
    EXPECT_TRUE(db::is_sealed_key(sealed, keys)) << sealed;
    EXPECT_TRUE(db::is_sealed_key(sql.scalar("SELECT value FROM settings WHERE key = 'skills_upload_password'"), keys));
    EXPECT_EQ(db::load_provider(reopened, "openai").value()->api_key, key);
    EXPECT_EQ(db::read_secret_setting(reopened, db::skills_upload_password_setting).value(), "ssh-password-2");
    EXPECT_EQ(sql.scalar("SELECT value FROM settings WHERE key = 'api_key_scramble_secret_check'"),
              db::secret_check(*keys.secret));

    // A pad-form value of the install key (stored after the secret was recorded) is sealed too.
    const std::string install_pad = pad_form("sk-install-pad", db::derive_install_key(db::default_scramble_label, *keys.secret));
    sql.exec("UPDATE providers SET api_key = '" + install_pad + "' WHERE id = 'deepseek'");
    EXPECT_EQ(db::load_provider(reopened, "deepseek").value()->api_key, "sk-install-pad");
    auto third = db::Database::open_path(home.app_data() / "tarnwell.db").value();
    EXPECT_TRUE(db::is_sealed_key(sql.scalar("SELECT api_key FROM providers WHERE id = 'deepseek'"), keys));
    EXPECT_EQ(db::load_provider(third, "deepseek").value()->api_key, "sk-install-pad");
    EXPECT_EQ(db::load_provider(third, "openai").value()->api_key, key);

    // A key and a password in plain (an outside edit, a database of before scrambling) are sealed
    // at the next opening as well; an empty key stays empty.
    sql.exec("UPDATE providers SET api_key = 'sk-plain-in-the-column' WHERE id = 'kimi'");
    sql.exec("UPDATE providers SET api_key = '' WHERE id = 'groq'");
    sql.exec("UPDATE settings SET value = 'ssh-password-plain' WHERE key = 'skills_upload_password'");
    auto fourth = db::Database::open_path(home.app_data() / "tarnwell.db").value();
    EXPECT_TRUE(db::is_sealed_key(sql.scalar("SELECT api_key FROM providers WHERE id = 'kimi'"), keys));
    EXPECT_EQ(sql.scalar("SELECT api_key FROM providers WHERE id = 'groq'"), "");
    EXPECT_TRUE(db::is_sealed_key(sql.scalar("SELECT value FROM settings WHERE key = 'skills_upload_password'"), keys));
    EXPECT_EQ(db::load_provider(fourth, "kimi").value()->api_key, "sk-plain-in-the-column");
    EXPECT_EQ(db::read_secret_setting(fourth, db::skills_upload_password_setting).value(), "ssh-password-plain");
}

// Short keys are the ones a check by valid UTF-8 alone takes for the other form: one value in two
// reads as text under a wrong key. Keys of one to three bytes for every provider, and a password.
std::vector<std::pair<std::string, std::string>> store_short_keys(const db::Database& database)
{
    std::vector<std::pair<std::string, std::string>> stored;
    const auto providers = db::list_providers(database).value();
    for (std::size_t index = 0; index < providers.size(); ++index) {
        const std::string key = std::string(1 + index % 3, static_cast<char>('a' + index % 26));
        EXPECT_TRUE(db::store_provider_api_key(database, providers[index].id, key));
        stored.emplace_back(providers[index].id, key);
    }
    EXPECT_TRUE(db::write_setting(database, db::skills_upload_password_setting, "pw"));
    return stored;
}

// The install secret file is lost and a new one made at the next start: the values of the old
// secret read back as no key at all (never as other text, nor in stored form) but stay stored,
// and a key entered again is stored, read back and kept across the next start. Once the original
// file is back, every key it sealed reads back again.
TEST(Scramble, ALostSecretFileYieldsNoKeysAndTheRestoredFileBringsThemBack)
{
    TempHome home;
    const auto stored = [&] {
        auto database = db::open_app_database().value();
        return store_short_keys(database);
    }();
    ASSERT_GT(stored.size(), 10u);
    const std::string original_secret = read_file(home.app_data() / db::install_secret_file_name);
    const std::filesystem::path after_loss = home.root() / "after-loss.db";
    {
        TempHome restarted;  // the same database, and no secret file
        std::filesystem::create_directories(restarted.app_data());
        std::filesystem::copy_file(home.app_data() / "tarnwell.db", restarted.app_data() / "tarnwell.db");
        {
            auto database = db::open_app_database().value();
            for (const auto& [id, key] : stored) {
                const auto provider = db::load_provider(database, id).value();
                ASSERT_TRUE(provider);
                EXPECT_EQ(provider->api_key, std::nullopt) << id << " read back";
            }
            EXPECT_EQ(db::read_secret_setting(database, db::skills_upload_password_setting).value(), std::nullopt);
            ASSERT_TRUE(db::store_provider_api_key(database, "openai", "k"));
            EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, "k");
        }
        auto reopened = db::open_app_database().value();
        EXPECT_EQ(db::load_provider(reopened, "openai").value()->api_key, "k");
        RawSql sql(restarted.app_data() / "tarnwell.db");
        EXPECT_EQ(sql.scalar("SELECT count(*) FROM providers WHERE api_key LIKE 'enc:%'"), std::to_string(stored.size()))
            << "the keys of the lost secret are kept";
        std::filesystem::copy_file(restarted.app_data() / "tarnwell.db", after_loss);
    }
    {
        TempHome restored;  // that database again, with the original secret file put back
        std::filesystem::create_directories(restored.app_data());
        std::filesystem::copy_file(after_loss, restored.app_data() / "tarnwell.db");
        std::ofstream(restored.app_data() / db::install_secret_file_name) << original_secret;
        std::filesystem::permissions(restored.app_data() / db::install_secret_file_name, std::filesystem::perms(0600));
        auto database = db::open_app_database().value();
        for (const auto& [id, key] : stored) {
            if (id != "openai") {
                EXPECT_EQ(db::load_provider(database, id).value()->api_key, key) << id;
            }
        }
        EXPECT_EQ(db::read_secret_setting(database, db::skills_upload_password_setting).value(), "pw");
        // The key entered under the other secret is the one that now reads as absent.
        EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, std::nullopt);
    }
    // The install whose secret it is still reads every key.
    auto original = db::open_app_database().value();
    for (const auto& [id, key] : stored)
        EXPECT_EQ(db::load_provider(original, id).value()->api_key, key) << id;
}

// A secret file that cannot be read is left for the user to mend: nothing is cleared, nothing
// reads back, and no key is stored that neither secret could read. The record is the program's own.
TEST(Scramble, AnUnreadableSecretFileLeavesTheKeysAndRefusesNewOnes)
{
    TempHome home;
    {
        auto database = db::open_app_database().value();
        ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-kept-0123456789"));
        EXPECT_FALSE(db::write_setting(database, db::scramble_secret_setting, "0000"));
    }
    TempHome damaged;
    std::filesystem::create_directories(damaged.app_data());
    std::filesystem::copy_file(home.app_data() / "tarnwell.db", damaged.app_data() / "tarnwell.db");
    std::ofstream(damaged.app_data() / db::install_secret_file_name) << "not a secret\n";
    auto database = db::open_app_database().value();
    RawSql sql(damaged.app_data() / "tarnwell.db");
    const std::string kept = sql.scalar("SELECT api_key FROM providers WHERE id = 'openai'");
    EXPECT_TRUE(kept.starts_with("enc:"));
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, std::nullopt);
    const auto refused = db::store_provider_api_key(database, "deepseek", "sk-new");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("无法保存密钥：")) << refused.error().text;
    EXPECT_FALSE(db::write_setting(database, db::skills_upload_password_setting, "pw"));
    EXPECT_EQ(sql.scalar("SELECT api_key FROM providers WHERE id = 'openai'"), kept);
}

// Where the data folder's file system has no hard links (vfat, exFAT, many network and FUSE mounts;
// here the kernel refuses link() for the child), the secret is still made, by a rename that
// replaces nothing or an exclusive create. Where no file at all can be made there is no secret, and
// no key is stored: the computer and user names alone are a key anyone with the database can derive.
struct LinkCase {
    const char* name;
    orvane::testing::LinkRefusal refusal;
    bool secret_made;
};

class SecretWithoutHardLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SecretWithoutHardLinks, IsMadeOrNoKeyIsStored)
{
    TempHome home;
    const std::string key = "sk-vfat-0123456789abcdef";
    const auto refusal_file = home.tmp() / "refusal.txt";
    const auto ran = orvane::testing::run_without_hard_links(GetParam().refusal, [&] {
        auto database = db::open_app_database();
        if (!database)
            return 2;
        auto stored = db::store_provider_api_key(*database, "openai", key);
        if (!stored)
            std::ofstream(refusal_file) << stored.error().text;
        return stored ? 0 : 1;
    });
    if (!ran)
        GTEST_SKIP() << "no seccomp filter here";
    const auto secret_file = home.app_data() / db::install_secret_file_name;
    RawSql sql(home.app_data() / "tarnwell.db");
    const auto column = sql.scalar("SELECT COALESCE(api_key, '<null>') FROM providers WHERE id = 'openai'");
    for (const auto& entry : std::filesystem::directory_iterator(home.app_data()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(std::string(db::install_secret_file_name) + "."))
            << "a draft is left: " << entry.path();
    if (!GetParam().secret_made) {
        EXPECT_EQ(*ran, 1);
        EXPECT_FALSE(std::filesystem::exists(secret_file));
        EXPECT_TRUE(read_file(refusal_file).starts_with("无法保存密钥：安装密钥文件")) << read_file(refusal_file);
        EXPECT_EQ(column, "<null>");
        return;
    }
    ASSERT_EQ(*ran, 0);
    ASSERT_TRUE(std::filesystem::exists(secret_file));
    EXPECT_EQ(std::filesystem::status(secret_file).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(read_file(secret_file).size(), 65u);
    // A copy of the database does not open with what anyone can derive, and opens here.
    EXPECT_EQ(db::read_stored_key(column, db::ScrambleKeys{std::string(db::default_scramble_label), std::nullopt}),
              std::nullopt);
    auto database = db::open_app_database().value();
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, key);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SecretWithoutHardLinks,
    ::testing::Values(LinkCase{"links_refused", {false, false}, true},
                      LinkCase{"links_and_renames_without_replacing_refused", {true, false}, true},
                      LinkCase{"no_file_can_be_made", {true, true}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe in place of the secret file is unreadable, never waited on: the opening answers,
// keys read as absent and none is stored.
TEST(Scramble, ANamedPipeInPlaceOfTheSecretFileIsUnreadable)
{
    TempHome home;
    {
        auto database = db::open_app_database().value();
        ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-kept-0123456789"));
    }
    TempHome piped;
    std::filesystem::create_directories(piped.app_data());
    std::filesystem::copy_file(home.app_data() / "tarnwell.db", piped.app_data() / "tarnwell.db");
    ASSERT_EQ(::mkfifo((piped.app_data() / db::install_secret_file_name).c_str(), 0600), 0);
    auto database = db::open_app_database().value();
    EXPECT_EQ(db::load_provider(database, "openai").value()->api_key, std::nullopt);
    EXPECT_FALSE(db::store_provider_api_key(database, "deepseek", "sk-new"));
    EXPECT_EQ(std::filesystem::status(piped.app_data() / db::install_secret_file_name).type(),
              std::filesystem::file_type::fifo);
}

}  // namespace
