// spdlog set-up: a silent default logger until the log folder is known, then Info and above to
// standard output and a rotating file.
#include "core/logging.h"

#include "core/standard_streams.h"
#include "core/text/system_error_text.h"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <fcntl.h>
#include <vector>

namespace orvane {

namespace {

constexpr std::size_t log_file_bytes = 5 * 1024 * 1024;
constexpr std::size_t log_file_count = 3;
constexpr const char* log_file_name = "orvane.log";
constexpr const char* logger_name = "orvane";

// spdlog's free functions read the default logger through a plain pointer, so replacing it while
// another thread logs is a data race (and a use after free once the old one goes). The program
// therefore installs one logger, once, before any thread starts, and later only switches the sinks
// behind it (under the distributing sink's lock) and its level (atomic). It is never freed:
// threads may log until the process ends.
struct ProgramLogger {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>(logger_name, sinks);
};

ProgramLogger& program_logger()
{
    static auto* const installed = new ProgramLogger;
    // A test may have put a capturing logger in between; in the program this happens once.
    if (spdlog::default_logger_raw() != installed->logger.get())
        spdlog::set_default_logger(installed->logger);
    return *installed;
}

// The console copy of the log, through write_standard_stream: a reader of standard output that
// stalls or goes loses lines instead of holding or ending the thread that logs. On a terminal the
// level's name is coloured as spdlog's own console sink colours it.
class StandardOutputSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        const std::string_view text(formatted.data(), formatted.size());
        if (!m_terminal || message.color_range_end <= message.color_range_start || message.color_range_end > text.size()) {
            write_standard_stream(StandardStream::Output, text);
            return;
        }
        write_standard_stream(StandardStream::Output,
                              fmt::format("{}{}{}\033[m{}", text.substr(0, message.color_range_start), level_colour(message.level),
                                          text.substr(message.color_range_start, message.color_range_end - message.color_range_start),
                                          text.substr(message.color_range_end)));
    }
    void flush_() override {}

private:
    static std::string_view level_colour(spdlog::level::level_enum level)
    {
        switch (level) {
        case spdlog::level::trace: return "\033[37m";
        case spdlog::level::debug: return "\033[36m";
        case spdlog::level::info: return "\033[32m";
        case spdlog::level::warn: return "\033[33m\033[1m";
        case spdlog::level::err: return "\033[31m\033[1m";
        case spdlog::level::critical: return "\033[1m\033[41m";
        default: return "";
        }
    }

    bool m_terminal = standard_stream_is_terminal(StandardStream::Output);
};

}  // namespace

void drop_logs_until_setup()
{
    auto& installed = program_logger();
    installed.logger->set_level(spdlog::level::off);
    installed.sinks->set_sinks({});
}

Result<> setup_logging(const std::filesystem::path& log_folder)
{
    std::error_code error;
    std::filesystem::create_directories(log_folder, error);
    if (error)
        return fail(fmt::format("创建目录失败 {}: {}", log_folder.string(), system_error_text(error)), "log folder");

    std::vector<spdlog::sink_ptr> sinks;
    try {
        sinks.push_back(std::make_shared<StandardOutputSink>());
        // spdlog opens the file without close-on-exec (and again at each rotation): it is marked
        // at once, so no program started later holds the log open for writing.
        spdlog::file_event_handlers events;
        events.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
        };
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (log_folder / log_file_name).string(), log_file_bytes, log_file_count, false, events));
    } catch (const spdlog::spdlog_ex& failure) {
        return fail(fmt::format("无法创建日志文件: {}", failure.what()), (log_folder / log_file_name).string());
    }
    for (auto& sink : sinks)
        sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    auto& installed = program_logger();
    installed.sinks->set_sinks(std::move(sinks));
    installed.logger->set_level(spdlog::level::info);
    // Every record reaches the file at once: the log is read after crashes and by tests.
    installed.logger->flush_on(spdlog::level::info);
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
