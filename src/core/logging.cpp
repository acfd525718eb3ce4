// spdlog set-up: a silent default logger until the log folder is known, then Info and above to
// standard output and a rotating file.
#include "core/logging.h"

#include "core/text/system_error_text.h"

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <vector>

namespace orvane {

namespace {

constexpr std::size_t log_file_bytes = 5 * 1024 * 1024;
constexpr std::size_t log_file_count = 3;
constexpr const char* log_file_name = "orvane.log";
constexpr const char* logger_name = "orvane";

// spdlog's free functions log through a raw pointer to the default logger, so a thread may still
// be inside the old logger while another replaces it. Replaced loggers are kept for the process's
// life instead of being freed under that thread; there are only ever a few.
void replace_default_logger(std::shared_ptr<spdlog::logger> logger)
{
    static std::mutex mutex;
    static std::vector<std::shared_ptr<spdlog::logger>> retired;
    std::lock_guard lock(mutex);
    retired.push_back(spdlog::default_logger());
    spdlog::set_default_logger(std::move(logger));
}

}  // namespace

void drop_logs_until_setup()
{
    auto logger = std::make_shared<spdlog::logger>(logger_name, std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::off);
    replace_default_logger(std::move(logger));
}

Result<> setup_logging(const std::filesystem::path& log_folder)
{
    std::error_code error;
    std::filesystem::create_directories(log_folder, error);
    if (error)
        return fail(fmt::format("创建目录失败 {}: {}", log_folder.string(), system_error_text(error)), "log folder");

    std::shared_ptr<spdlog::logger> logger;
    try {
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_folder / log_file_name).string(),
                                                                           log_file_bytes, log_file_count);
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        logger = std::make_shared<spdlog::logger>(logger_name, spdlog::sinks_init_list{console, file});
    } catch (const spdlog::spdlog_ex& failure) {
        return fail(fmt::format("无法创建日志文件: {}", failure.what()), (log_folder / log_file_name).string());
    }
    logger->set_level(spdlog::level::info);
    // Every record reaches the file at once: the log is read after crashes and by tests.
    logger->flush_on(spdlog::level::info);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    replace_default_logger(std::move(logger));
    return {};
}

std::string mask_secret(std::string_view secret)
{
    // Counted in code points so a cut never splits a UTF-8 sequence; a secret of eight or fewer
    // would be half shown by its first four, so it is hidden whole.
    constexpr std::size_t shown = 4;
    constexpr std::size_t shortest_shown = 9;
    std::size_t code_points = 0;
    std::size_t cut = secret.size();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        if ((static_cast<unsigned char>(secret[i]) & 0xC0) == 0x80)
            continue;
        if (code_points == shown)
            cut = i;
        ++code_points;
    }
    if (code_points < shortest_shown)
        return "***";
    return std::string(secret.substr(0, cut)) + "…";
}

}  // namespace orvane
