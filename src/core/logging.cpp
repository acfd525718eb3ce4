// spdlog set-up: a silent default logger until the log folder is known, then Info and above to
// standard output and a rotating file. Nothing in it waits long for a reader or a disk: the console
// copy goes through the bounded standard-stream writer, the file is written by a thread of its own,
// and the library's failures are reported through the bounded writer too.
#include "core/logging.h"

#include "core/standard_streams.h"
#include "core/text/system_error_text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

namespace {

constexpr std::size_t log_file_bytes = 5 * 1024 * 1024;
constexpr std::size_t log_file_count = 3;
constexpr const char* log_file_name = "orvane.log";
constexpr const char* logger_name = "orvane";
// How long a record waits for the file to take it before the thread that logs goes on; while the
// writer stays stuck after such a wait, records do not wait at all.
constexpr auto file_wait = std::chrono::milliseconds(500);
// What waits for a stuck file at most; later records are dropped and counted.
constexpr std::size_t file_queue_bytes = 8u << 20;
// At most one report of the log's own failures on standard error in this time.
constexpr auto failure_report_gap = std::chrono::seconds(5);

using LogClock = spdlog::log_clock;

// The logger's error handler and the file writer's: a line on standard error through the bounded
// writer, at most one per `failure_report_gap`, never through the log itself. spdlog's own handler
// writes to descriptor 2 blocking under a lock of its own, so a stopped reader of standard error
// would hold every thread that logs.
void report_log_failure(const std::string& message)
{
    static std::atomic<std::int64_t> last_report{0};
    static std::atomic<std::uint64_t> unreported{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    std::int64_t last = last_report.load();
    if (last != 0 && now - last < std::chrono::duration_cast<std::chrono::milliseconds>(failure_report_gap).count()) {
        ++unreported;
        return;
    }
    if (!last_report.compare_exchange_strong(last, now)) {
        ++unreported;
        return;
    }
    const std::uint64_t skipped = unreported.exchange(0);
    write_standard_stream(StandardStream::Error,
                          skipped == 0 ? fmt::format("[log] error: {}\n", message)
                                       : fmt::format("[log] error: {} ({} more since the last report)\n", message, skipped));
}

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
    static auto* const installed = [] {
        auto* logger = new ProgramLogger;
        logger->logger->set_error_handler(report_log_failure);
        return logger;
    }();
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

// The log file, written by a thread of its own: a disk that refuses (full) or a file system that
// stalls (a dead network mount) never holds the thread that logs for longer than `file_wait`.
// Records that never reached the file are named there, by count and time, at the next write that
// succeeds.
class FileSink final : public spdlog::sinks::sink {
public:
    explicit FileSink(std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file)
        : m_writer(std::make_shared<Writer>(std::move(file)))
    {
        std::thread([writer = m_writer] { writer->run(); }).detach();
    }
    ~FileSink() override
    {
        // What is queued still goes out if the file takes it in time; a stuck writer is left to
        // end by itself once its write returns.
        std::unique_lock guard(m_writer->lock);
        m_writer->stopping = true;
        m_writer->work.notify_one();
        if (!m_writer->stalled)
            m_writer->written.wait_for(guard, file_wait, [this] { return m_writer->done == m_writer->queued; });
    }

    void log(const spdlog::details::log_msg& message) override
    {
        const std::lock_guard guard(m_writer->lock);
        if (m_writer->queued_bytes + message.payload.size() > file_queue_bytes) {
            m_writer->note_lost(1, message.time, message.time);
            return;
        }
        m_writer->queued_bytes += message.payload.size();
        m_writer->queue.push_back({message.time, message.level, std::string(message.payload.data(), message.payload.size())});
        ++m_writer->queued;
        m_writer->work.notify_one();
    }
    // Waits for what is queued to be written, up to `file_wait`, and not at all while the writer is
    // stuck from an earlier wait.
    void flush() override
    {
        std::unique_lock guard(m_writer->lock);
        if (m_writer->stalled)
            return;
        const std::uint64_t target = m_writer->queued;
        if (!m_writer->written.wait_for(guard, file_wait, [&] { return m_writer->done >= target; }))
            m_writer->stalled = true;
    }
    void set_pattern(const std::string& pattern) override { m_writer->file->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override { m_writer->file->set_formatter(std::move(formatter)); }

private:
    struct Record {
        LogClock::time_point time;
        spdlog::level::level_enum level;
        std::string text;
    };

    struct Writer {
        explicit Writer(std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file) : file(std::move(file)) {}
        const std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
        std::mutex lock;
        std::condition_variable work, written;
        std::deque<Record> queue;          // guarded by lock, as is everything below
        std::size_t queued_bytes = 0;
        std::uint64_t queued = 0;          // records queued so far
        std::uint64_t done = 0;            // of them, written or lost
        bool stalled = false;              // a wait ran out and no write has ended since
        bool stopping = false;
        std::uint64_t lost = 0;            // records not written since the last write that was
        LogClock::time_point first_lost, last_lost;

        void note_lost(std::uint64_t count, LogClock::time_point first, LogClock::time_point last)
        {
            if (lost == 0 || first < first_lost)
                first_lost = first;
            if (lost == 0 || last > last_lost)
                last_lost = last;
            lost += count;
        }

        void run()
        {
            std::unique_lock guard(lock);
            for (;;) {
                work.wait(guard, [this] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                std::deque<Record> batch;
                batch.swap(queue);
                queued_bytes = 0;
                const std::uint64_t lost_before = std::exchange(lost, 0);
                const auto first_before = first_lost, last_before = last_lost;
                guard.unlock();
                const bool ok = write(batch, lost_before, first_before, last_before);
                guard.lock();
                if (!ok) {
                    if (lost_before > 0)
                        note_lost(lost_before, first_before, last_before);
                    note_lost(batch.size(), batch.front().time, batch.back().time);
                }
                done += batch.size();
                stalled = false;
                written.notify_all();
            }
        }

        bool write(const std::deque<Record>& batch, std::uint64_t lost_before, LogClock::time_point first,
                   LogClock::time_point last)
        {
            try {
                if (lost_before > 0) {
                    const std::string note = fmt::format(
                        "[log] {} records from {:%Y-%m-%d %H:%M:%S} to {:%Y-%m-%d %H:%M:%S} could not be written here and are lost",
                        lost_before, fmt::localtime(LogClock::to_time_t(first)), fmt::localtime(LogClock::to_time_t(last)));
                    file->log(spdlog::details::log_msg(LogClock::now(), {}, logger_name, spdlog::level::warn, note));
                }
                for (const auto& record : batch)
                    file->log(spdlog::details::log_msg(record.time, {}, logger_name, record.level, record.text));
                file->flush();
                return true;
            } catch (const std::exception& failure) {
                report_log_failure(failure.what());
                return false;
            }
        }
    };

    std::shared_ptr<Writer> m_writer;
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
        sinks.push_back(std::make_shared<FileSink>(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (log_folder / log_file_name).string(), log_file_bytes, log_file_count, false, events)));
    } catch (const spdlog::spdlog_ex& failure) {
        return fail(fmt::format("无法创建日志文件: {}", failure.what()), (log_folder / log_file_name).string());
    }
    for (auto& sink : sinks)
        sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    auto& installed = program_logger();
    installed.sinks->set_sinks(std::move(sinks));
    installed.logger->set_level(spdlog::level::info);
    // Every record reaches the file at once, while the file takes it: the log is read after crashes
    // and by tests.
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
