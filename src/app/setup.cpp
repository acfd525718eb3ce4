#include "app/setup.h"

#include "app/install_link.h"
#include "app/tray.h"
#include "app/url_scheme.h"
#include "context/app_config.h"
#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/logging.h"
#include "core/task_runtime.h"
#include "db/agent/chat_sessions.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/install_secret.h"
#include "db/tools/providers.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "harness/permission_mode.h"
#include "mcp/registry.h"
#include "mcp/server_process.h"
#include "platform/paths.h"
#include "shell/bridge/shell.h"
#include "memory/tool_memory_files.h"
#include "skills/library/installed_skills.h"
#include "skills/packages/install_leftovers.h"
#include "tools/config/config_writer.h"
#include "tools/config/switch_again.h"
#include "tools/install/grok_installer.h"
#include "tools/install/package_backup.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"
#include "tools/tool_table.h"
#include "workspace/cron_scheduler.h"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::app {

namespace {

constexpr const char* webview_cache_folders[] = {"EBWebView", "Cache", "Code Cache", "GPUCache", "WebKit"};
constexpr const char* webview_cache_marker = ".webview_cache_cleared";

}  // namespace

void sweep_interrupted_writes(const std::filesystem::path& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const bool secret_draft = name.size() == std::string_view(db::install_secret_file_name).size() + 7 &&
                                  name.starts_with(std::string(db::install_secret_file_name) + ".");
        if (name.ends_with(".tmp") || secret_draft)
            remove_interrupted_write(entry->path());
    }
}

void sweep_temporary_siblings()
{
    namespace fs = std::filesystem;
    // The URL handler's entry, written at every start.
    remove_interrupted_write(atomic_temp_path(platform::data_home() / "applications" / url_handler_entry_name));
    // The package name an npm skill keeps in its folder.
    std::error_code error;
    for (fs::directory_iterator entry(skills::skills_dir(), error), end; !error && entry != end; entry.increment(error))
        remove_interrupted_write(atomic_temp_path(entry->path() / ".npm"));
}

void sweep_temporary_siblings_outside()
{
    namespace fs = std::filesystem;
    const fs::path home = platform::home_dir();
    // The managed tools' memory files the page saves.
    for (const auto& tool : tools::managed_tools())
        if (const auto files = memory::list_tool_memory_files(tool.id))
            for (const auto& file : *files)
                remove_interrupted_write(atomic_temp_path(file.path));
    // Grok Build's programs, copied into place.
    if (!home.empty()) {
        const fs::path grok = tools::grok_exe_path(home);
        remove_interrupted_write(atomic_temp_path(grok));
        remove_interrupted_write(atomic_temp_path(grok.parent_path() / "agent"));
    }
    // An update package still under its ".part" name in the downloads folder.
    static const RE2& update_part = *new RE2(R"(Orvane_update_\d+\.deb\.part)");
    std::error_code error;
    for (fs::directory_iterator entry(platform::downloads_dir(), error), end; !error && entry != end; entry.increment(error))
        if (RE2::FullMatch(entry->path().filename().string(), update_part))
            remove_interrupted_write(entry->path());
}

void wipe_webview_cache_once(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder / webview_cache_marker, error))
        return;
    // A fresh installation has no stale cache to clear. Its marker is written now, so the next start
    // does not wipe the web view data (the page's stored choices among it) that this start creates.
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    for (const char* name : webview_cache_folders) {
        const std::filesystem::path path = folder / name;
        // Only a folder is the webview's: anything else of that name stays, as a failed removal.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
            std::filesystem::remove_all(path, error);
    }
    // A folder that still cannot be made leaves the marker unwritten, and the wipe runs again next time.
    // A pipe in the marker's place is refused rather than waited on: the start goes on.
    (void)open_regular_file_for_writing(folder / webview_cache_marker, WriteOpen::Append, 0644);
}

Result<> setup_app(shell::Shell& shell, commands::Context& context, const context::IconImage& tray_icon,
                   std::optional<std::string> pending_install_link)
{
    wipe_webview_cache_once(platform::app_data_dir());
    register_url_scheme();
    sweep_interrupted_writes(platform::app_data_dir());
    sweep_temporary_siblings();
    skills::sweep_skill_install_leftovers();
    // A tool whose upgrade was killed gets its previous version back before anything looks for it.
    (void)tools::restore_interrupted_packages(tools::npm_modules_dir(tools::tools_folder()));
    if (pending_install_link)
        handle_install_link(*pending_install_link);

    db::Database database = TRY(db::open_app_database());
    harness::reset_once_permission_mode(database);
    if (auto closed = db::close_interrupted_answers(database); !closed)
        spdlog::warn("[setup] 无法标记中断的回答: {}", closed.error().text);
    std::vector<db::Provider> providers;
    if (auto listed = db::list_providers(database))
        providers = std::move(*listed);
    (void)db::write_setting(database, "last_version", shell.settings().version);
    (void)db::write_setting(database, "last_build_timestamp", context::build_timestamp());
    context.db = std::make_shared<db::Database>(std::move(database));

    workspace::load_cron_jobs(workspace::new_cron_scheduler(context.db));

    context.gateway = gateway::new_gateway_state();
    // Every later provider change, by whatever command, reaches the gateway and the tools' files.
    gateway::follow_provider_changes(context.gateway, *context.db);
    tools::follow_provider_changes(*context.db);
    // Logged before logging is set up, so the line is dropped, like every record before that step.
    gateway::set_gateway_app_data_dir(*context.gateway, platform::app_data_dir().string());

    context.mcp = mcp::new_mcp_registry();
    mcp::forget_ended_mcp_processes(*context.db);

    TRY(setup_logging(platform::log_dir()));
    // What lies outside the data folder (the tools' folders, the home folder) may be on a mount that
    // does not answer: a task of its own looks there, and the start goes on without it. After
    // logging, so what the switch noted reaches the log as well as the page.
    TaskRuntime::shared().spawn("start-up sweep", [database = context.db](const CancelToken&) -> Result<> {
        tools::sweep_config_temp_files();
        sweep_temporary_siblings_outside();
        tools::switch_tools_again_after_upgrade(*database);
        return {};
    });
    TRY(build_tray(shell, tray_icon));
    gateway::load_gateway_bounds(*context.gateway, *context.db);
    gateway::auto_start_gateway(context.gateway, providers);
    return {};
}

}  // namespace orvane::app
