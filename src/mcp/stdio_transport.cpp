#include "mcp/stdio_transport.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/program_threads.h"
#include "core/task_runtime.h"  // CancelToken
#include "mcp/rpc_message.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace orvane::mcp {

namespace {

constexpr int poll_slice_ms = 100;  // how often a reader looks at its stop flag
// A notification, or the answer to a server's own request (ping), is small: a server that takes
// none of it in this long has stopped reading.
constexpr std::chrono::milliseconds short_write_limit{5'000};
constexpr const char* stalled_input_text = "MCP 服务器不再读取输入";
constexpr std::string_view stderr_log_cut_note = "\n[orvane] 日志超过 8 MiB，其余输出不再记录\n";
constexpr const char* exited_text = "MCP 服务器进程已退出";
constexpr const char* transport_exiting_text = "程序正在退出，不再连接 MCP 服务器";

// Reads what is there, waiting at most one slice. Returns the byte count, 0 for nothing yet,
// -1 at the end of the stream or on an error.
ssize_t read_some(int fd, char* buffer, std::size_t size)
{
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, poll_slice_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if (ready < 0)
        return -1;
    const ssize_t got = ::read(fd, buffer, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    return got <= 0 ? -1 : got;
}

}  // namespace

// One thread at a time reads the child's output. While a request that was written waits for its
// answer, that request's own thread reads, so the answer wakes the thread that waits for it and no
// other; otherwise (between calls: notifications, the server's pings) the reader thread does, and
// it hands over as soon as a waiting request asks through `wake_fd`. Whoever reads takes every
// message: an answer for another request goes to that request, which is told. Whoever reads never
// writes: a reply to the server goes to the replier thread, started with the server's first request.
struct StdioTransport::Impl {
    enum class Reader { None, Thread, Request };

    ChildProcess child;
    std::atomic<bool> stopping = false;
    // Counted with the program's threads, so the exit waits for them as it does for the others.
    program_threads::OwnedThread stdout_reader;
    program_threads::OwnedThread stderr_copier;
    program_threads::OwnedThread replier;  // started under mutex; joined by close
    int wake_fd = -1;  // an eventfd the reader thread watches besides the output; -1 when none

    std::mutex write_mutex;  // one message at a time on the child's input

    std::mutex mutex;
    std::condition_variable changed;      // an answer came, the reading was let go, or the end came
    std::condition_variable reading_free; // no request reads or wants to: for the reader thread
    std::set<std::string> waiting;        // ids of the requests awaiting an answer; guarded by mutex
    std::map<std::string, json> answers;  // by id as text, only for waiting ids; guarded by mutex
    std::optional<std::string> ended;     // why no more answers come; guarded by mutex
    NotificationHandler on_notification;  // guarded by mutex
    EndHandler on_end;                    // guarded by mutex
    std::deque<json> replies;             // to the server's requests, in arrival order; guarded by mutex
    std::condition_variable replies_changed;
    Reader reader = Reader::None;         // who reads now; guarded by mutex
    int requests_reading = 0;             // written requests still waiting; guarded by mutex
    bool wake_sent = false;               // the reader thread was asked to hand over; guarded by mutex
    std::string pending;                  // an unfinished line; only whoever reads touches it

    explicit Impl(ChildProcess process) : child(std::move(process))
    {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Impl()
    {
        if (wake_fd >= 0)
            ::close(wake_fd);
    }

    // Writes one message within `limit`, and no longer than a moment once `stop` is raised. A
    // server that stops reading its input would otherwise hold the caller in the write, past every
    // deadline. A write cut short leaves half a line in the pipe, and one refused with EPIPE means
    // the server no longer reads at all: either way the conversation ends with it, so the next
    // request fails at once instead of waiting out its limit.
    Result<> write_line(const json& message, std::chrono::milliseconds limit, const CancelToken* stop = nullptr)
    {
        std::string line = dump_json(message);
        line += '\n';
        std::lock_guard lock(write_mutex);
        {
            std::lock_guard state(mutex);
            if (ended)
                return fail(*ended);
        }
        auto written = child.write_stdin(line, std::max(limit, std::chrono::milliseconds(0)), stop);
        if (!written) {
            const auto& text = written.error().text;
            finish(text == stdin_write_timed_out_text ? stalled_input_text
                   : text == stdin_write_stopped_text ? wait_cancelled_text
                                                      : exited_text);
        }
        return written;
    }

    // The end of the conversation: every wait returns, and the owner is told unless it closed it.
    void finish(std::string reason)
    {
        EndHandler told;
        {
            std::lock_guard lock(mutex);
            if (!ended) {
                ended = std::move(reason);
                if (!stopping)
                    told = on_end;
            }
            changed.notify_all();
            reading_free.notify_all();
            replies_changed.notify_all();
        }
        if (told)
            told();
    }

    // Writes the queued replies one by one, so the reader that queued them goes on reading while a
    // large request holds the input.
    void write_replies()
    {
        std::unique_lock lock(mutex);
        while (true) {
            replies_changed.wait(lock, [&] { return stopping || ended || !replies.empty(); });
            if (stopping || ended)
                return;
            json reply = std::move(replies.front());
            replies.pop_front();
            lock.unlock();
            (void)write_line(reply, short_write_limit);
            lock.lock();
        }
    }

    void queue_reply(json reply)
    {
        std::lock_guard lock(mutex);
        if (stopping || ended || replies.size() >= max_queued_replies)
            return;
        replies.push_back(std::move(reply));
        if (!replier.joinable())
            (void)replier.start(fmt::format("mcp replier (PID {})", child.pid()), [this] { write_replies(); });
        replies_changed.notify_all();
    }

    void take_message(std::string_view line)
    {
        auto message = parse_rpc_message(line);
        if (!message)
            return;  // a stray line (a server's banner on the wrong stream) is passed over
        switch (rpc_kind(*message)) {
        case RpcKind::Response: {
            // An answer nobody asked for is dropped: kept, a server could grow the map without end,
            // or hand a later request an answer before it was asked. Of two answers to one request
            // the first counts.
            std::string id = dump_json((*message)["id"]);
            {
                std::lock_guard lock(mutex);
                if (!waiting.contains(id))
                    break;
                answers.try_emplace(std::move(id), std::move(*message));
            }
            // Told after the lock is let go, so the waiter that wakes does not wait for it again.
            changed.notify_all();
            break;
        }
        case RpcKind::Request:
            queue_reply(reply_to_server_request(*message));
            break;
        case RpcKind::Notification: {
            NotificationHandler handler;
            {
                std::lock_guard lock(mutex);
                handler = on_notification;
            }
            if (handler)
                handler(*message);
            break;
        }
        case RpcKind::Invalid:
            break;
        }
    }

    // Reads once, waiting at most `timeout_ms` (the reader thread also wakes when asked to hand
    // over), and takes every whole line. False once the output ended or broke the line limit;
    // the conversation is finished then. Only whoever holds `reader` calls it.
    bool read_output(int timeout_ms, bool watch_wake)
    {
        pollfd watched[2] = {{child.stdout_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(watched, watch_wake && wake_fd >= 0 ? 2 : 1, timeout_ms);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return true;
        if (ready < 0) {
            finish(exited_text);
            return false;
        }
        if (watch_wake && watched[1].revents) {
            std::uint64_t asked = 0;
            (void)!::read(wake_fd, &asked, sizeof asked);
        }
        if (!watched[0].revents)
            return true;
        char buffer[8192];
        const ssize_t got = ::read(child.stdout_fd(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (got <= 0) {
            finish(exited_text);
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!line.empty())
                take_message(line);
        }
        pending.erase(0, start);
        if (pending.size() > max_message_bytes) {
            finish("MCP 服务器的消息过大");
            return false;
        }
        return true;
    }

    // The reader thread: reads whenever no written request waits, until the output ends or the
    // transport closes.
    void read_stdout()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (reader != Reader::None || requests_reading > 0) {
                reading_free.wait_for(lock, std::chrono::milliseconds(poll_slice_ms));
                continue;
            }
            reader = Reader::Thread;
            wake_sent = false;
            lock.unlock();
            const bool open = read_output(poll_slice_ms, true);
            lock.lock();
            reader = Reader::None;
            changed.notify_all();
            if (!open)
                return;
        }
    }

    // A written request's wait for the answer of `id`, reading itself whenever nobody else does.
    // Called with `lock` held on mutex.
    Result<json> await_answer(std::unique_lock<std::mutex>& lock, const std::string& id, const WaitLimit& limit)
    {
        ++requests_reading;
        // Held: the reader thread may read again once no request is left.
        const auto stop_reading = [&] {
            if (--requests_reading == 0)
                reading_free.notify_all();
        };
        while (true) {
            if (auto found = answers.find(id); found != answers.end()) {
                json answer = std::move(found->second);
                answers.erase(found);
                waiting.erase(id);  // a second answer to it is dropped
                stop_reading();
                lock.unlock();
                return rpc_response_result(answer);
            }
            std::optional<std::string> failure;
            auto slice = std::chrono::milliseconds(poll_slice_ms);
            if (ended)
                failure = *ended;
            else if (limit.cancel && limit.cancel->requested())
                failure = wait_cancelled_text;
            else if (limit.deadline) {
                const auto now = Clock::now();
                if (now >= *limit.deadline)
                    failure = wait_timed_out_text;
                else
                    slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*limit.deadline - now));
            }
            if (failure) {
                stop_reading();
                return fail(std::move(*failure));
            }
            if (reader == Reader::None) {
                reader = Reader::Request;
                lock.unlock();
                (void)read_output(static_cast<int>(slice.count()), false);
                lock.lock();
                reader = Reader::None;
                changed.notify_all();
                continue;
            }
            if (reader == Reader::Thread && !wake_sent && wake_fd >= 0) {
                wake_sent = true;
                const std::uint64_t one = 1;
                (void)!::write(wake_fd, &one, sizeof one);
            }
            changed.wait_for(lock, slice);
        }
    }

    // Drains every byte, so a server never blocks on a full error pipe; the log keeps the first
    // max_stderr_log_bytes of them, so a chatty server running for days cannot fill the disk.
    void copy_stderr(std::optional<std::filesystem::path> log_path)
    {
        int log_fd = -1;
        if (log_path)
            if (auto opened = open_regular_file_for_writing(*log_path, WriteOpen::Append, 0600))
                log_fd = opened->release();
        std::size_t logged = 0;
        char buffer[8192];
        while (!stopping) {
            const ssize_t got = read_some(child.stderr_fd(), buffer, sizeof buffer);
            if (got < 0)
                break;
            if (got == 0 || log_fd < 0 || logged >= max_stderr_log_bytes)
                continue;
            const auto kept = std::min(static_cast<std::size_t>(got), max_stderr_log_bytes - logged);
            (void)!::write(log_fd, buffer, kept);
            logged += kept;
            if (logged >= max_stderr_log_bytes)
                (void)!::write(log_fd, stderr_log_cut_note.data(), stderr_log_cut_note.size());
        }
        if (log_fd >= 0)
            ::close(log_fd);
    }
};

std::unique_ptr<StdioTransport> StdioTransport::start(ChildProcess child, std::optional<std::filesystem::path> stderr_log)
{
    auto impl = std::make_unique<Impl>(std::move(child));
    Impl* raw = impl.get();
    // Once the exit has begun no thread starts: the conversation is over before it began.
    if (!raw->stdout_reader.start(fmt::format("mcp reader (PID {})", raw->child.pid()), [raw] { raw->read_stdout(); }))
        raw->finish(transport_exiting_text);
    if (raw->child.stderr_fd() >= 0)
        (void)raw->stderr_copier.start(fmt::format("mcp error reader (PID {})", raw->child.pid()),
                                       [raw, log = std::move(stderr_log)] { raw->copy_stderr(log); });
    return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(impl)));
}

StdioTransport::StdioTransport(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

StdioTransport::~StdioTransport()
{
    close();
}

int StdioTransport::pid() const
{
    return m_impl->child.pid();
}

Result<json> StdioTransport::request(const json& request, const WaitLimit& limit, Delivery& delivery)
{
    // Until the whole line is in the child's input, the server cannot have read the request.
    delivery = Delivery::NotSent;
    const std::string id = dump_json(request["id"]);
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->ended)
            return fail(*m_impl->ended);
        m_impl->waiting.insert(id);
    }
    struct StopWaiting {
        Impl& impl;
        const std::string& id;
        ~StopWaiting()
        {
            std::lock_guard lock(impl.mutex);
            impl.waiting.erase(id);
            impl.answers.erase(id);
        }
    } stop_waiting{*m_impl, id};
    auto write_limit = default_stdin_write_limit;
    if (limit.deadline)
        write_limit = std::chrono::ceil<std::chrono::milliseconds>(*limit.deadline - Clock::now());
    if (auto written = m_impl->write_line(request, write_limit, limit.cancel); !written) {
        const auto& text = written.error().text;
        // The deadline passed while the server did not take the request in.
        if (text == stdin_write_timed_out_text)
            return fail(wait_timed_out_text, written.error().detail);
        if (text == stdin_write_stopped_text)
            return fail(wait_cancelled_text, written.error().detail);
        return fail(exited_text, written.error().detail);
    }
    delivery = Delivery::MaybeSent;

    std::unique_lock lock(m_impl->mutex);
    return m_impl->await_answer(lock, id, limit);
}

bool StdioTransport::ended() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->ended.has_value();
}

void StdioTransport::set_notification_handler(NotificationHandler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->on_notification = std::move(handler);
}

void StdioTransport::set_end_handler(EndHandler handler)
{
    bool already = false;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->on_end = handler;
        already = m_impl->ended.has_value() && !m_impl->stopping;
    }
    // An end that came before anyone listened is told now.
    if (already && handler)
        handler();
}

Result<> StdioTransport::notify(const json& notification)
{
    return m_impl->write_line(notification, short_write_limit);
}

void StdioTransport::close()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping.exchange(true))
            return;
        m_impl->replies_changed.notify_all();
    }
    // The whole group goes, so what a runner (npx, a shell) started ends with it. Ended before
    // its input is closed, so a write blocked on a child that stopped reading returns.
    m_impl->child.kill_tree(std::chrono::milliseconds(1000));
    if (m_impl->stdout_reader.joinable())
        m_impl->stdout_reader.join();
    if (m_impl->stderr_copier.joinable())
        m_impl->stderr_copier.join();
    program_threads::OwnedThread replier;
    {
        std::lock_guard lock(m_impl->mutex);
        replier = std::move(m_impl->replier);
    }
    if (replier.joinable())
        replier.join();
    {
        std::lock_guard lock(m_impl->write_mutex);
        m_impl->child.close_stdin();
    }
    m_impl->finish("连接已关闭");
}

}  // namespace orvane::mcp
