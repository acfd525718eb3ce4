// The start-up steps over a real database file and a shell over the browser bridge: what each step
// leaves behind, the order that a failure shows, and the provider the gateway is started for.
#include "app/setup.h"

#include "app/url_scheme.h"
#include "context/app_context.h"
#include "core/logging.h"
#include "core/task_runtime.h"
#include "db/raw_sql.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "gateway/gateway_state.h"
#include "platform/private_temp.h"
#include "shell/bridge/shell.h"
#include "shell/bridge/shell_settings.h"
#include "shell/front_ends/browser_front_end.h"
#include "skills/packages/install_leftovers.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/stalled_mount.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using orvane::testing::read_file;

void make_file(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

const char* const cache_folders[] = {"EBWebView", "Cache", "Code Cache", "GPUCache", "WebKit"};

TEST(WebviewCacheWipe, RemovesTheFoldersOnceAndWritesTheMarker)
{
    testing::TempHome home;
    const fs::path folder = home.app_data();
    for (const char* name : cache_folders)
        make_file(folder / name / "entry");
    wipe_webview_cache_once(folder);
    for (const char* name : cache_folders)
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / ".webview_cache_cleared"));

    // With the marker in place nothing is touched again.
    make_file(folder / "Cache" / "entry");
    wipe_webview_cache_once(folder);
    EXPECT_TRUE(fs::exists(folder / "Cache" / "entry"));
}

TEST(WebviewCacheWipe, AFileWhereAFolderWouldBeStaysAndTheRestGoes)
{
    testing::TempHome home;
    const fs::path folder = home.app_data();
    make_file(folder / "Cache");
    make_file(folder / "GPUCache" / "entry");
    wipe_webview_cache_once(folder);
    EXPECT_TRUE(fs::is_regular_file(folder / "Cache"));
    EXPECT_FALSE(fs::exists(folder / "GPUCache"));
    EXPECT_TRUE(fs::exists(folder / ".webview_cache_cleared"));
}

TEST(WebviewCacheWipe, AFreshInstallationKeepsWhatItsFirstStartStores)
{
    testing::TempHome home;
    wipe_webview_cache_once(home.app_data());
    EXPECT_TRUE(fs::exists(home.app_data() / ".webview_cache_cleared"));
    // The first start's web view data (local storage among it) survives the second start.
    make_file(home.app_data() / "WebKit" / "localstorage");
    wipe_webview_cache_once(home.app_data());
    EXPECT_TRUE(fs::exists(home.app_data() / "WebKit" / "localstorage"));
}

// A shell over the bridge, not running: setup runs on this thread before the loop, as in `run`.
class Setup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As `run` does before any thread starts: setup's tasks log while it switches the sinks.
        drop_logs_until_setup();
        ASSERT_TRUE(app_context);
        auto bridge = shell::make_browser_front_end({0, [](const std::string&) {}});
        ASSERT_TRUE(bridge);
        shell = std::make_unique<shell::Shell>(shell::shell_settings_from(*app_context), std::move(*bridge),
                                               shell::CommandHandler{});
    }
    // Start-up leaves background work (the job loading among it) that logs; let it end before the
    // process tears its logger down.
    void TearDown() override
    {
        (void)testing::eventually(3s, [] { return TaskRuntime::shared().running_tasks() == 0; });
    }
    Result<> run_setup(std::optional<std::string> link = std::nullopt)
    {
        return setup_app(*shell, context, app_context->default_window_icon, std::move(link));
    }
    std::string log_text() { return read_file(home.app_data() / "logs" / "orvane.log"); }

    testing::TempHome home;
    Result<context::AppContext> app_context = context::build_app_context();
    std::unique_ptr<shell::Shell> shell;
    commands::Context context;
};

TEST_F(Setup, ADatabaseThatCannotOpenEndsStartUpBeforeAnySettingOrLog)
{
    fs::create_directories(home.app_data() / "tarnwell.db");  // a folder where the file belongs
    auto setup = run_setup();
    ASSERT_FALSE(setup);
    EXPECT_TRUE(setup.error().text.starts_with("Failed to open database")) << setup.error().text;
    // The steps before it ran; none after it did.
    EXPECT_TRUE(fs::exists(home.app_data() / ".webview_cache_cleared"));
    EXPECT_TRUE(fs::exists(home.data() / "applications" / url_handler_entry_name));
    EXPECT_FALSE(context.db);
    EXPECT_FALSE(context.gateway);
    EXPECT_FALSE(context.mcp);
    EXPECT_FALSE(fs::exists(home.app_data() / "logs"));
}

// A start after a kill -9 in the middle of a local skill install: its half-unpacked tree and the
// uploaded copy are gone before the first command can run.
TEST_F(Setup, SweepsWhatAKilledSkillInstallLeftBehind)
{
    const fs::path staging = skills::skill_staging_dir() / "pkg-Ab12Cd";
    fs::create_directories(staging / "skill");
    std::ofstream(staging / "skill" / "SKILL.md") << "half";
    const fs::path upload = platform::create_private_temp_folder(skills::upload_folder_prefix).value();
    std::ofstream(upload / "package.zip") << "zip";
    ASSERT_TRUE(run_setup());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(upload));
}

// The temporary siblings of the data folder's atomic writes and the draft of the install secret,
// left by a kill, are gone after the next start; what is not a leftover of ours stays.
TEST_F(Setup, SweepsWhatAKilledWriteLeftInTheDataFolder)
{
    const fs::path data = home.app_data();
    for (const char* name : {"mcp_synced_servers.tmp", "tarnwell.tmp", "browser-port.tmp", "install_secret.Ab12Cd"})
        make_file(data / name);
    fs::create_directories(data / "folder.tmp");
    make_file(data / "install_secret.long-suffix");
    make_file(data / "keep.json");
    fs::create_symlink(data / "keep.json", data / "link.tmp");
    ASSERT_TRUE(run_setup());
    for (const char* name : {"mcp_synced_servers.tmp", "tarnwell.tmp", "browser-port.tmp", "install_secret.Ab12Cd"})
        EXPECT_FALSE(fs::exists(data / name)) << name;
    for (const char* name : {"folder.tmp", "install_secret.long-suffix", "keep.json", "install_secret"})
        EXPECT_TRUE(fs::exists(data / name)) << name;
    EXPECT_TRUE(fs::is_symlink(data / "link.tmp"));
}

// The temporary siblings the program's other atomic writes leave outside its data folder, and an
// update package still under its ".part" name, are gone after the next start; what is not a
// leftover of ours stays.
TEST_F(Setup, SweepsWhatAKilledWriteLeftBesideTheProgramsOtherFiles)
{
    const fs::path downloads = home.home() / "Downloads";
    const std::vector<fs::path> leftovers{
        home.data() / "applications" / "com.orvane.app-url-handler.tmp",
        home.home() / "CLAUDE.tmp",
        home.home() / ".claude" / "MEMORY.tmp",
        home.home() / ".openclaw" / "SOUL.tmp",
        home.app_data() / "skills" / "pdf" / ".npm.tmp",
        home.home() / ".grok" / "bin" / "grok.tmp",
        home.home() / ".grok" / "bin" / "agent.tmp",
        downloads / "Orvane_update_1765000000000.deb.part",
    };
    for (const auto& path : leftovers)
        make_file(path);
    const std::vector<fs::path> kept{home.home() / "notes.tmp", downloads / "other.deb.part",
                                     home.app_data() / "skills" / "pdf" / "SKILL.md"};
    for (const auto& path : kept)
        make_file(path);
    fs::create_directories(home.home() / ".openclaw" / "AGENTS.tmp");  // no file of ours
    ASSERT_TRUE(run_setup());
    // Outside the data folder they go in a task of the start.
    EXPECT_TRUE(testing::eventually(5s, [] { return TaskRuntime::shared().running_tasks() == 0; }));
    for (const auto& path : leftovers)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_directory(home.home() / ".openclaw" / "AGENTS.tmp"));
}

// The tools' folders may lie on a mount that stopped answering (links into a dead sshfs mount,
// whose look-ups and listings wait for good): the start looks there in a task and comes up without
// waiting for it, its log and database as ever.
TEST_F(Setup, StartsWhileTheToolsFoldersLieOnAMountThatDoesNotAnswer)
{
    if (const auto why = testing::StalledMount::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    auto mount = std::make_unique<testing::StalledMount>(home.root() / "mount");
    for (const char* folder : {".claude", ".codex", ".gemini", ".grok", "Downloads"})
        fs::create_symlink(home.root() / "mount", home.home() / folder);
    {
        auto database = db::open_app_database().value();
        ASSERT_TRUE(db::write_setting(database, "tool_switch_layout", "1"));  // a switch is due
    }
    std::atomic<bool> done = false;
    std::optional<Result<>> setup;
    std::thread start([&] {
        setup = run_setup();
        done = true;
    });
    const bool came_up = testing::eventually(5s, [&] { return done.load(); });
    mount.reset();  // whatever still waits there ends
    start.join();
    EXPECT_TRUE(came_up) << "the start waits on the mount";
    ASSERT_TRUE(setup && *setup);
    EXPECT_TRUE(context.db && context.gateway && context.mcp);
    EXPECT_TRUE(fs::exists(home.app_data() / "logs" / "orvane.log"));
}

TEST_F(Setup, WritesTheStartSettingsResetsOnceAndSkipsTheGatewayWithoutAProvider)
{
    {
        auto database = db::open_app_database().value();
        ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "once"));
    }
    ASSERT_TRUE(run_setup());
    ASSERT_TRUE(context.db && context.gateway && context.mcp);
    EXPECT_EQ(db::read_setting(*context.db, "last_version").value(), "0.2.1");
    const auto timestamp = db::read_setting(*context.db, "last_build_timestamp").value();
    ASSERT_TRUE(timestamp);
    EXPECT_EQ(*timestamp, context::build_timestamp());
    EXPECT_EQ(timestamp->size(), 10u);
    EXPECT_EQ(db::read_setting(*context.db, "harness_permission_mode").value(), "ask");

    const std::string log = log_text();
    EXPECT_NE(log.find("[gateway] no enabled provider found, skipping auto-start"), std::string::npos) << log;
    // Made before logging was set up, so dropped.
    EXPECT_EQ(log.find("app_data_dir"), std::string::npos) << log;
    EXPECT_EQ(log.find("[harness]"), std::string::npos) << log;
    EXPECT_FALSE(context.gateway->running.get());
    EXPECT_EQ(context.gateway->app_data_dir.get(), home.app_data().string());
}

TEST_F(Setup, StartsTheGatewayForTheFirstEnabledProviderWithAKeyEvenAnEmptyOne)
{
    {
        auto database = db::open_app_database().value();
        struct Row { const char* id; const char* url; int enabled; std::optional<const char*> key; };
        const Row rows[] = {{"disabled-with-key", "https://one.test/v1", 0, "sk-one"},
                            {"enabled-null-key", "https://two.test/v1", 1, std::nullopt},
                            {"enabled-empty-key", "https://three.test/api/", 1, ""},
                            {"enabled-with-key", "https://four.test/v1", 1, "sk-four"}};
        int order = -10;
        for (const Row& row : rows) {
            ASSERT_TRUE(db::insert_provider(database, row.id, row.id, row.url, "", "test"));
            if (row.key) {
                ASSERT_TRUE(db::store_provider_api_key(database, row.id, *row.key));
            }
            testing::RawSql(home.app_data() / "tarnwell.db")
                .exec(fmt::format("UPDATE providers SET enabled = {}, sort_order = {} WHERE id = '{}'", row.enabled,
                                  order++, row.id));
        }
    }
    ASSERT_TRUE(run_setup());
    // The upstream and key are written before the bind, so another holder of the port changes nothing here.
    ASSERT_TRUE(testing::eventually(5s, [&] { return context.gateway->upstream.get().origin == "https://three.test"; }));
    EXPECT_EQ(context.gateway->upstream.get().path_prefix, "/api");
    EXPECT_EQ(context.gateway->upstream.get().api_key, "");
    EXPECT_EQ(context.gateway->port.get(), 7899);

    // Start-up has the gateway follow that provider: moved and given a key, it takes both at once.
    ASSERT_TRUE(db::update_provider_address(*context.db, "enabled-empty-key", "moved", "https://moved.test/v2/", {}));
    ASSERT_TRUE(db::store_provider_api_key(*context.db, "enabled-empty-key", "sk-moved"));
    const auto upstream = context.gateway->upstream.get();
    EXPECT_EQ(upstream.origin, "https://moved.test");
    EXPECT_EQ(upstream.path_prefix, "/v2");
    EXPECT_EQ(upstream.api_key, "sk-moved");
}

}  // namespace
}  // namespace orvane::app
